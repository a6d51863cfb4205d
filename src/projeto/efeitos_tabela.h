#pragma once
// A tabela de efeitos: tipos, parâmetros (ordem do painel e da automação) e padrões.
#include <string>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

struct ParamEfeito {
  std::string nome;
  bool escolha = false;
  // numérico
  double padrao = 0, min = 0, max = 1, passo = 0.01;
  std::string unidade;  // "Hz", "dB", "ms", ":1", "s" ou ""
  // escolha
  std::string padraoTexto;
  std::vector<std::string> opcoes;
};

struct TipoEfeito {
  std::string tipo;
  std::string nome;
  std::string ableton;
  std::vector<ParamEfeito> p;
};

extern const std::vector<TipoEfeito> EFEITOS;

const TipoEfeito* tipoEfeito(const std::string& tipo);
const ParamEfeito* paramEfeito(const std::string& tipo, const std::string& nome);
// Cada parâmetro do tipo com seu padrão, na ordem da tabela (vazio se o tipo não existe).
Params valorPadrao(const std::string& tipo);
// Instância nova: id novo, ligada, parâmetros padrão.
Efeito efeitoNovo(const std::string& tipo);

}  // namespace velmo
