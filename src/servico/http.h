#pragma once
// O transporte HTTP do cliente do serviço, atrás de uma interface pequena. Cada
// pedido bloqueia a thread que chama (uma thread de trabalho, nunca a da interface),
// não segue redirecionamentos, tem prazo e pode ser cancelado a qualquer momento.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmo::servico {

struct Pedido {
  std::string metodo = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;
  bool temCorpo = false;
  long prazoMs = 30000;          // do começo ao fim do pedido
  long conexaoMs = 10000;        // só para conectar
  uint64_t maxResposta = 64u << 20;  // corpo maior que isso é recusado
  const std::atomic<bool>* cancelar = nullptr;
};

enum class FalhaRede { Nenhuma, Conexao, Prazo, Cancelado, Grande };

struct Resposta {
  int status = 0;  // 0: não houve resposta
  std::string tipo;  // content-type
  std::string corpo;
  FalhaRede falha = FalhaRede::Nenhuma;
  bool ok() const { return falha == FalhaRede::Nenhuma && status >= 200 && status < 300; }
};

class Http {
 public:
  virtual ~Http() = default;
  virtual Resposta executar(const Pedido& p) = 0;
};

// libcurl: só http e https, sem redirecionamentos, sem cookies.
std::unique_ptr<Http> httpCurl();

}  // namespace velmo::servico
