#pragma once
// O assistente: o resumo do projeto que vai ao serviço com o pedido, e as ações da
// resposta aplicadas aqui, com cada valor preso às faixas do modelo. O que não cabe
// é pulado e listado; o resto vale. `enviarPedido` faz tudo num `mudar` só.
#include <string>
#include <vector>

#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

Json resumo(const Projeto& p, const Amostras& amostras);

struct ResultadoAcoes {
  std::vector<std::string> feitas, puladas;
};
ResultadoAcoes aplicarAcoes(Projeto& p, const Json& acoes);

// As ideias do painel vazio.
extern const std::vector<std::string> IDEIAS_ASSISTENTE;

}  // namespace velmo::oficina
