#pragma once
// O assistente: um pedido em português e o resumo do projeto entram, um texto
// e uma lista de ações (o vocabulário que o cliente aplica) saem. A interface
// deixa um modelo de linguagem entrar no lugar das regras sem mexer nas rotas.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace velmo::servidor {

struct RespostaAssistente {
  std::string texto;
  nlohmann::json acoes = nlohmann::json::array();
};

class Assistente {
 public:
  virtual ~Assistente() = default;
  virtual RespostaAssistente responder(const std::string& pedido, const nlohmann::json& projeto) = 0;
};

// Regras fixas: o mesmo pedido sobre o mesmo projeto dá sempre a mesma resposta.
std::unique_ptr<Assistente> assistenteDeRegras();

// Minúsculas, sem acentos, espaços simples: a forma em que as regras leem o texto.
std::string normalizar(const std::string& texto);

}  // namespace velmo::servidor
