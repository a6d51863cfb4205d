#pragma once
// O que o serviço guarda além dos arquivos: contas, sessões, códigos de
// aparelho, projetos e quais arquivos cada conta tem. Uma interface pequena
// para que outro banco possa entrar no lugar do SQLite embutido.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::servidor {

using Json = nlohmann::json;

struct Conta {
  int64_t id = 0;
  std::string email;
  std::string nome;
  std::string senhaHash;
  uint64_t limite = 0;
};

struct ProjetoGuardado {
  std::string id;
  std::string nome;
  double bpm = 0;
  std::string projetoSha;
  Json amostras = Json::array();  // [{id, nome, sha}]
  std::string atualizado;         // "AAAA-MM-DD HH:MM:SS" em UTC
  uint64_t bytes = 0;             // soma dos arquivos distintos do projeto
};

enum class EstadoCodigo { naoExiste, esperando, autorizado };

struct ResultadoCodigo {
  EstadoCodigo estado = EstadoCodigo::naoExiste;
  int64_t conta = 0;
};

struct ResultadoGuardar {
  bool ok = false;
  std::vector<std::string> faltam;    // arquivos que a conta ainda não tem
  std::vector<std::string> soltos;    // arquivos que a conta deixou de usar
};

class Armazem {
 public:
  virtual ~Armazem() = default;

  // Nada quando o e-mail já tem conta.
  virtual std::optional<int64_t> criarConta(const std::string& email, const std::string& nome,
                                            const std::string& senhaHash, bool aceite,
                                            uint64_t limite) = 0;
  virtual std::optional<Conta> contaPorEmail(const std::string& email) = 0;
  virtual std::optional<Conta> contaPorId(int64_t id) = 0;

  // Sessões pelo hash do token (o token mesmo nunca é guardado).
  virtual bool guardarSessao(const std::string& hashToken, int64_t conta, const std::string& tipo,
                             const std::string& aparelho) = 0;
  virtual std::optional<int64_t> contaDaSessao(const std::string& hashToken) = 0;
  virtual void apagarSessao(const std::string& hashToken) = 0;

  // Códigos de aparelho (entrada pelo navegador). Tempos em segundos Unix.
  virtual bool guardarCodigo(const std::string& codigo, const std::string& hashSegredo,
                             int64_t expira) = 0;
  virtual bool autorizarCodigo(const std::string& codigo, int64_t conta, int64_t agora) = 0;
  // Um código autorizado é consumido na leitura: o token sai uma vez só.
  virtual ResultadoCodigo retirarCodigo(const std::string& hashSegredo, int64_t agora) = 0;

  // Arquivos de cada conta (o conteúdo fica no cofre, por SHA-256).
  virtual std::vector<std::string> faltam(int64_t conta, const std::vector<std::string>& shas) = 0;
  virtual bool ligarArquivo(int64_t conta, const std::string& sha, uint64_t tamanho) = 0;
  virtual bool temArquivo(int64_t conta, const std::string& sha) = 0;
  virtual uint64_t usado(int64_t conta) = 0;
  virtual bool arquivoUsadoPorAlguem(const std::string& sha) = 0;

  virtual std::vector<ProjetoGuardado> projetos(int64_t conta) = 0;
  virtual std::optional<ProjetoGuardado> projeto(int64_t conta, const std::string& id) = 0;
  // Só guarda quando a conta tem todos os arquivos; devolve os que ficaram soltos.
  virtual ResultadoGuardar guardarProjeto(int64_t conta, const ProjetoGuardado& p) = 0;
  // Nada quando o projeto não é da conta.
  virtual std::optional<std::vector<std::string>> apagarProjeto(int64_t conta,
                                                                const std::string& id) = 0;
};

// O padrão: um arquivo SQLite (WAL). Nada e `erro` preenchido quando não abre.
std::unique_ptr<Armazem> abrirArmazemSqlite(const std::string& caminho, std::string* erro);

}  // namespace velmo::servidor
