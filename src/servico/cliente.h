#pragma once
// O cliente do serviço da Velmo: a base (`velmodaw-api` na tabela local, senão a
// base padrão), a chave de acesso (`velmodaw-chave`), os pedidos JSON e crus com as
// regras de erro, e a conta. Tudo aqui bloqueia: roda numa thread de trabalho (a
// oficina entrega o fim na interface) ou direto na linha de comando.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "projeto/projeto.h"
#include "servico/http.h"

namespace velmo {
class Armazem;
}

namespace velmo::servico {

inline constexpr const char* BASE_PADRAO = "https://velmo.app";
inline constexpr const char* LOCAL_API = "velmodaw-api";
inline constexpr const char* LOCAL_CHAVE = "velmodaw-chave";

// Erro de um pedido: a mensagem para o usuário e o que a resposta disse.
struct ErroCliente : std::runtime_error {
  explicit ErroCliente(const std::string& m) : std::runtime_error(m) {}
  int status = 0;  // 0: não houve resposta
  std::string precisa;
  Json faltam;
  bool semServidor = false;
  FalhaRede rede = FalhaRede::Nenhuma;
};

// Os ajustes pequenos da máquina (a tabela `local`); vazio lê como ausente.
class Local {
 public:
  virtual ~Local() = default;
  virtual std::optional<std::string> ler(const std::string& chave) = 0;
  virtual void guardar(const std::string& chave, const std::optional<std::string>& valor) = 0;
};

class LocalDoArmazem : public Local {
 public:
  explicit LocalDoArmazem(Armazem& a) : a_(a) {}
  std::optional<std::string> ler(const std::string& chave) override;
  void guardar(const std::string& chave, const std::optional<std::string>& valor) override;

 private:
  Armazem& a_;
};

class LocalNaMemoria : public Local {
 public:
  std::optional<std::string> ler(const std::string& chave) override;
  void guardar(const std::string& chave, const std::optional<std::string>& valor) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> v_;
};

struct Opcoes {
  std::string metodo = "GET";
  std::optional<Json> corpo;         // JSON
  std::optional<std::string> bruto;  // bytes crus (application/octet-stream)
  bool comChave = true;              // a biblioteca de sons vai sem a chave
  long prazoMs = 0;  // 0: o prazo do cliente
  uint64_t maxResposta = 16u << 20;
  const std::atomic<bool>* cancelar = nullptr;
};

class Cliente {
 public:
  explicit Cliente(Local& local, std::unique_ptr<Http> http = httpCurl());

  // `velmodaw-api` quando guardado, senão a base padrão; sem a barra final.
  std::string base();
  void definirBase(const std::optional<std::string>& base);
  std::optional<std::string> chave();
  void definirChave(const std::optional<std::string>& chave);
  // Nome do aparelho mandado ao entrar.
  std::string aparelho = "linux";
  // Prazo de um pedido comum, do começo ao fim.
  long prazoMs = 30000;

  // Pedido JSON: a resposta lida, ou ErroCliente ("sem servidor", o `error` da
  // resposta, "erro {status}").
  Json chamar(const std::string& url, Opcoes o = {});
  Json postar(const std::string& url, const Json& corpo = Json::object(), const std::atomic<bool>* cancelar = nullptr);
  // Pedido cru: a resposta sem verificação nenhuma (falhas de rede em `falha`).
  Resposta pedirApi(const std::string& url, const Opcoes& o = {});

  // A conta. `lerConta` nunca lança: {modo "ok", app, ...} ou {modo "offline", app, logado}.
  Json lerConta();
  Json entrarComSenha(const std::string& email, const std::string& senha);
  Json criarConta(const std::string& nome, const std::string& email, const std::string& senha, bool aceite);
  // Código de aparelho: abre `google` fora (aoAbrir) e espera o navegador terminar,
  // `tentativas` perguntas de `intervaloMs` em `intervaloMs`.
  Json entrarComGoogle(const std::function<void(const std::string& google, const std::string& codigo)>& aoAbrir,
                       const std::atomic<bool>* cancelar = nullptr, int intervaloMs = 2000, int tentativas = 300);
  void sair();
  bool googleLigado();

 private:
  Pedido montar(const std::string& url, const Opcoes& o);
  Local& local_;
  std::unique_ptr<Http> http_;
  std::mutex mu_;
};

// A mensagem de uma falha de rede (sem resposta).
std::string textoFalha(FalhaRede f);
// Lança o erro de um pedido JSON que falhou; devolve a resposta lida quando deu certo.
Json lerResposta(const Resposta& r);

}  // namespace velmo::servico
