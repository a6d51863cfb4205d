#pragma once
// O armazenamento local: um banco SQLite (WAL) com as tabelas `kv` (chave → valor),
// `local` (ajustes pequenos da máquina) e `amostras_atual` (o áudio do salvamento
// automático, uma linha por amostra, escrita só quando muda). Nada aqui lança:
// escrita que falha devolve false, leitura que falha devolve vazio.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "projeto/amostras.h"
#include "projeto/arquivo.h"

struct sqlite3;

namespace velmo {

struct RegistroAtual {
  std::string projeto;  // o texto JSON do projeto
  std::vector<AmostraLida> amostras;
};

class Armazem {
 public:
  // Pasta de dados do usuário (ou VELMO_DADOS, para testes) + "velmo-daw.sqlite".
  static std::string caminhoPadrao();

  explicit Armazem(std::string caminho = caminhoPadrao());
  ~Armazem();
  Armazem(const Armazem&) = delete;
  Armazem& operator=(const Armazem&) = delete;

  bool aberto() const { return db_ != nullptr; }
  // Aberto só para leitura (o banco não pôde ser aberto para escrita, por exemplo com o
  // disco cheio): o projeto ainda é restaurado; cada escrita tenta reabrir para escrever.
  bool soLeitura() const { return soLeitura_; }
  const std::string& caminho() const { return caminho_; }
  // Por que a última escrita falhou, em português ("disco cheio", ...).
  const std::string& ultimoErro() const { return ultimoErro_; }

  bool guardar(const std::string& chave, const std::string& valor);
  std::optional<std::string> ler(const std::string& chave);
  bool guardarLocal(const std::string& chave, const std::string& valor);
  std::optional<std::string> lerLocal(const std::string& chave);

  // O registro "atual": o projeto e todas as amostras do banco, numa transação.
  // Amostras que já estão gravadas com os mesmos bytes não são reescritas.
  bool guardarAtual(const std::string& textoProjeto, const Amostras& amostras);
  std::optional<RegistroAtual> lerAtual();
  // Marca como já gravadas (depois de restaurar o registro na abertura).
  void jaGravadas(const Amostras& amostras);

  // Uma cópia do banco inteiro ao lado dele, com nome novo (nunca sobrescreve outra),
  // para guardar um registro que não pôde ser lido antes que o salvamento o substitua.
  // O caminho da cópia, ou nada quando não deu para copiar.
  std::optional<std::string> guardarAparte();

 private:
  bool abrir(int modo);
  bool executar(const char* sql);
  bool falhar();
  std::string caminho_;
  sqlite3* db_ = nullptr;
  bool soLeitura_ = false;
  std::string ultimoErro_;
  std::unordered_map<std::string, std::weak_ptr<const Bytes>> gravadas_;
};

}  // namespace velmo
