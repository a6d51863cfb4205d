#include "projeto/armazem.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

namespace velmo {

namespace {

struct Consulta {
  sqlite3_stmt* st = nullptr;
  Consulta(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  ~Consulta() { sqlite3_finalize(st); }
  explicit operator bool() const { return st != nullptr; }
  void texto(int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT); }
  void blob(int i, const void* d, size_t n) { sqlite3_bind_blob64(st, i, d, n, SQLITE_STATIC); }
  int passo() { return sqlite3_step(st); }
  std::string coluna(int i) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
    int n = sqlite3_column_bytes(st, i);
    return p ? std::string(p, size_t(n)) : std::string();
  }
};

void criarPastas(const std::string& caminho) {
  for (size_t i = 1; i < caminho.size(); ++i)
    if (caminho[i] == '/') mkdir(caminho.substr(0, i).c_str(), 0755);
}

}  // namespace

std::string Armazem::caminhoPadrao() {
  if (const char* d = std::getenv("VELMO_DADOS"); d && *d) return std::string(d) + "/velmo-daw.sqlite";
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.local/share";
  else
    base = "/tmp";
  return base + "/Velmo/Velmo DAW/velmo-daw.sqlite";
}

namespace {
enum Modo { ESCRITA, LEITURA, IMUTAVEL };

std::string textoDoErro(sqlite3* db) {
  switch (db ? sqlite3_errcode(db) : SQLITE_CANTOPEN) {
    case SQLITE_FULL: return "disco cheio";
    case SQLITE_IOERR: return "erro de escrita no disco (disco cheio?)";
    case SQLITE_READONLY: return "o banco está só para leitura";
    case SQLITE_CANTOPEN: return "não consegui abrir o banco";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "o banco está corrompido";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "o banco está ocupado por outro programa";
    default: return "erro do banco local";
  }
}
}  // namespace

Armazem::Armazem(std::string caminho) : caminho_(std::move(caminho)) {
  criarPastas(caminho_);
  // Com o disco cheio a abertura para escrita falha (o WAL precisa criar arquivos), mas
  // o projeto do usuário ainda está lá: lê-se sem escrever, e por último sem travas
  // (imutável, que ignora um WAL que não foi consolidado).
  for (int modo : {ESCRITA, LEITURA, IMUTAVEL})
    if (abrir(modo)) break;
}

bool Armazem::abrir(int modo) {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  sqlite3* db = nullptr;
  int r;
  if (modo == ESCRITA) {
    r = sqlite3_open_v2(caminho_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  } else {
    std::string uri = "file:";
    for (unsigned char c : caminho_) {
      // O caminho vira URI: só os caracteres com significado nela são escapados.
      if (c == '%' || c == '?' || c == '#') {
        char b[4];
        std::snprintf(b, sizeof b, "%%%02X", c);
        uri += b;
      } else {
        uri += char(c);
      }
    }
    uri += modo == IMUTAVEL ? "?immutable=1" : "";
    r = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  }
  if (r != SQLITE_OK) {
    ultimoErro_ = textoDoErro(db);
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, 2000);
  bool ok;
  if (modo == ESCRITA) {
    executar("PRAGMA journal_mode=WAL");
    executar("PRAGMA synchronous=NORMAL");
    ok = executar("CREATE TABLE IF NOT EXISTS kv (chave TEXT PRIMARY KEY, valor BLOB)") &&
         executar("CREATE TABLE IF NOT EXISTS local (chave TEXT PRIMARY KEY, valor TEXT)") &&
         executar("CREATE TABLE IF NOT EXISTS amostras_atual (id TEXT PRIMARY KEY, ordem INTEGER, nome TEXT)") &&
         executar("CREATE TABLE IF NOT EXISTS amostras_dados (id TEXT PRIMARY KEY, bytes BLOB)");
  } else {
    ok = executar("SELECT count(*) FROM kv");
  }
  if (!ok) {
    ultimoErro_ = textoDoErro(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  soLeitura_ = modo != ESCRITA;
  return true;
}

bool Armazem::falhar() {
  ultimoErro_ = textoDoErro(db_);
  return false;
}

Armazem::~Armazem() {
  if (db_) sqlite3_close(db_);
}

bool Armazem::executar(const char* sql) {
  return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Armazem::guardar(const std::string& chave, const std::string& valor) {
  if (!db_) return false;
  Consulta c(db_, "INSERT OR REPLACE INTO kv (chave, valor) VALUES (?, ?)");
  if (!c) return false;
  c.texto(1, chave);
  c.blob(2, valor.data(), valor.size());
  return c.passo() == SQLITE_DONE || falhar();
}

std::optional<std::string> Armazem::ler(const std::string& chave) {
  if (!db_) return std::nullopt;
  Consulta c(db_, "SELECT valor FROM kv WHERE chave = ?");
  if (!c) return std::nullopt;
  c.texto(1, chave);
  if (c.passo() != SQLITE_ROW) return std::nullopt;
  return c.coluna(0);
}

bool Armazem::guardarLocal(const std::string& chave, const std::string& valor) {
  if (!db_) return false;
  Consulta c(db_, "INSERT OR REPLACE INTO local (chave, valor) VALUES (?, ?)");
  if (!c) return false;
  c.texto(1, chave);
  c.texto(2, valor);
  return c.passo() == SQLITE_DONE || falhar();
}

std::optional<std::string> Armazem::lerLocal(const std::string& chave) {
  if (!db_) return std::nullopt;
  Consulta c(db_, "SELECT valor FROM local WHERE chave = ?");
  if (!c) return std::nullopt;
  c.texto(1, chave);
  if (c.passo() != SQLITE_ROW) return std::nullopt;
  return c.coluna(0);
}

bool Armazem::guardarAtual(const std::string& textoProjeto, const Amostras& amostras) {
  if (soLeitura_) {
    // Talvez o disco já tenha espaço: tenta voltar a escrever; senão segue lendo.
    if (!abrir(ESCRITA)) {
      const std::string motivo = ultimoErro_;
      if (!abrir(LEITURA)) abrir(IMUTAVEL);
      ultimoErro_ = motivo;
      return false;
    }
    gravadas_.clear();
  }
  if (!db_) return false;
  if (!executar("BEGIN IMMEDIATE")) return falhar();
  auto desistir = [&] {
    ultimoErro_ = textoDoErro(db_);
    executar("ROLLBACK");
    return false;
  };
  {
    Consulta c(db_, "INSERT OR REPLACE INTO kv (chave, valor) VALUES ('atual', ?)");
    if (!c) return desistir();
    c.blob(1, textoProjeto.data(), textoProjeto.size());
    if (c.passo() != SQLITE_DONE) return desistir();
  }
  std::unordered_map<std::string, std::weak_ptr<const Bytes>> novas;
  int ordem = 0;
  // Os bytes ficam numa tabela à parte: reescrever a linha da ordem ou do nome
  // não copia o áudio.
  Consulta meta(db_, "INSERT OR REPLACE INTO amostras_atual (id, ordem, nome) VALUES (?1, ?2, ?3)");
  Consulta dados(db_, "INSERT OR REPLACE INTO amostras_dados (id, bytes) VALUES (?1, ?2)");
  if (!meta || !dados) return desistir();
  for (auto& a : amostras) {
    if (!a->bytes) continue;
    ++ordem;
    auto it = gravadas_.find(a->id);
    bool igual = it != gravadas_.end() && it->second.lock() == a->bytes;
    novas[a->id] = a->bytes;
    sqlite3_reset(meta.st);
    meta.texto(1, a->id);
    sqlite3_bind_int(meta.st, 2, ordem);
    meta.texto(3, a->nome);
    if (meta.passo() != SQLITE_DONE) return desistir();
    if (igual) continue;
    sqlite3_reset(dados.st);
    dados.texto(1, a->id);
    dados.blob(2, a->bytes->data(), a->bytes->size());
    if (dados.passo() != SQLITE_DONE) return desistir();
  }
  // Amostras que saíram do banco (troca de projeto) saem do disco; na primeira
  // escrita deste processo não sabemos o que há lá, então limpamos pela lista.
  Json ids = Json::array();
  for (auto& [id, _] : novas) ids.push_back(id);
  std::string lista = ids.dump();
  bool sobrou = gravadas_.empty();
  for (auto& [id, _] : gravadas_) sobrou = sobrou || !novas.count(id);
  if (sobrou)
    for (const char* sql : {"DELETE FROM amostras_atual WHERE id NOT IN (SELECT value FROM json_each(?))",
                            "DELETE FROM amostras_dados WHERE id NOT IN (SELECT value FROM json_each(?))"}) {
      Consulta c(db_, sql);
      if (!c) return desistir();
      c.texto(1, lista);
      if (c.passo() != SQLITE_DONE) return desistir();
    }
  if (!executar("COMMIT")) return desistir();
  gravadas_ = std::move(novas);
  return true;
}

std::optional<RegistroAtual> Armazem::lerAtual() {
  auto texto = ler("atual");
  if (!texto) return std::nullopt;
  RegistroAtual r;
  r.projeto = std::move(*texto);
  Consulta c(db_,
             "SELECT m.id, m.nome, d.bytes FROM amostras_atual m JOIN amostras_dados d ON d.id = m.id ORDER BY m.ordem");
  if (!c) return r;
  while (c.passo() == SQLITE_ROW) {
    AmostraLida a;
    a.id = c.coluna(0);
    a.nome = c.coluna(1);
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(c.st, 2));
    int n = sqlite3_column_bytes(c.st, 2);
    a.bytes = std::make_shared<const Bytes>(p, p + n);
    r.amostras.push_back(std::move(a));
  }
  return r;
}

std::optional<std::string> Armazem::guardarAparte() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(caminho_, ec)) return std::nullopt;
  // velmo-daw.sqlite → velmo-daw-ilegivel-20261213-064500.sqlite (-2, -3... se já existe)
  const fs::path original(caminho_);
  char data[32];
  const std::time_t agora = std::time(nullptr);
  std::tm tm{};
  localtime_r(&agora, &tm);
  std::strftime(data, sizeof data, "%Y%m%d-%H%M%S", &tm);
  const std::string base = (original.parent_path() / (original.stem().string() + "-ilegivel-" + data)).string();
  std::string destino = base + original.extension().string();
  for (int i = 2; fs::exists(destino, ec) && i < 1000; ++i)
    destino = base + "-" + std::to_string(i) + original.extension().string();
  if (fs::exists(destino, ec)) return std::nullopt;
  // VACUUM INTO dá um arquivo só, já consolidado; num banco que nem isso lê, cópia crua.
  if (db_) {
    Consulta c(db_, "VACUUM INTO ?");
    if (c) {
      c.texto(1, destino);
      if (c.passo() == SQLITE_DONE) return destino;
    }
    fs::remove(destino, ec);
  }
  if (fs::copy_file(caminho_, destino, ec)) {
    const fs::path wal(caminho_ + "-wal");
    if (!fs::exists(wal, ec) || fs::copy_file(wal, destino + "-wal", ec)) return destino;
  }
  fs::remove(destino, ec);
  fs::remove(destino + "-wal", ec);
  return std::nullopt;
}

void Armazem::jaGravadas(const Amostras& amostras) {
  gravadas_.clear();
  for (auto& a : amostras)
    if (a->bytes) gravadas_[a->id] = a->bytes;
}

}  // namespace velmo
