// Armazém em SQLite: uma conexão, serializada por um mutex. As consultas são
// curtas (nada de arquivo passa por aqui), então uma fila só basta.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <ctime>
#include <mutex>
#include <set>

#include "servidor/armazem.h"

namespace velmo::servidor {
namespace {

std::string agoraTexto() {
  // Times are UTC in "YYYY-MM-DD HH:MM:SS", which sorts as text in time order, as projetos relies
  // on.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

class Consulta {
 public:
  // A prepare failure leaves st_ null, and then linha and executar return false.
  Consulta(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Consulta() { sqlite3_finalize(st_); }
  Consulta& ligar(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as agoraTexto() can be
    // bound safely. Indexes start at 1.
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Consulta& ligar(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Consulta& ligar(int i, double v) {
    sqlite3_bind_double(st_, i, v);
    return *this;
  }
  bool linha() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }
  bool executar() {
    if (!st_) return false;
    int r = sqlite3_step(st_);
    // SQLITE_ROW also counts as success, for statements run only for their effect.
    return r == SQLITE_DONE || r == SQLITE_ROW;
  }
  bool nulo(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  int64_t inteiro(int c) const { return sqlite3_column_int64(st_, c); }
  double real(int c) const { return sqlite3_column_double(st_, c); }
  std::string texto(int c) const {
    auto* p = sqlite3_column_text(st_, c);
    // NULL columns read as an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, c)) : "";
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

class ArmazemSqlite final : public Armazem {
 public:
  explicit ArmazemSqlite(sqlite3* db) : db_(db) {}
  ~ArmazemSqlite() override {
    {
      // Setting fim_ under mFim_ waits for any checkpoint in progress, since the thread holds
      // mFim_ while it runs one; the thread is then joined before ponto_ is closed.
      std::lock_guard l(mFim_);
      fim_ = true;
    }
    cvFim_.notify_all();
    if (checkpoints_.joinable()) checkpoints_.join();
    sqlite3_close(ponto_);
    sqlite3_close(db_);
  }

  // O checkpoint do WAL é o único momento em que o SQLite espera o disco
  // (fsync). Feito por uma conexão à parte, num thread próprio, ele não segura
  // o mutex das rotas: uma leva de envios enchendo o disco não trava o login.
  bool ligarCheckpoints(const std::string& caminho) {
    // Opened without CREATE: by now the main connection has already created the file.
    if (sqlite3_open_v2(caminho.c_str(), &ponto_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
      return false;
    sqlite3_busy_timeout(ponto_, 5000);
    // Turns off automatic checkpoints on the main connection so commits made under m_ never stop
    // to sync the disk; the thread below takes over.
    sqlite3_exec(db_, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    checkpoints_ = std::thread([this] {
      std::unique_lock l(mFim_);
      // Wakes each second for a passive checkpoint, which does not wait for readers or writers;
      // the predicate ends the loop once fim_ is set.
      while (!cvFim_.wait_for(l, std::chrono::seconds(1), [this] { return fim_; }))
        sqlite3_wal_checkpoint_v2(ponto_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      // On shutdown a truncating checkpoint moves the rest of the WAL into the database and
      // empties the log.
      sqlite3_wal_checkpoint_v2(ponto_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    });
    return true;
  }

  bool preparar(std::string* erro) {
    const char* esquema = R"(
      PRAGMA journal_mode=WAL;
      PRAGMA synchronous=NORMAL;
      PRAGMA foreign_keys=ON;
      CREATE TABLE IF NOT EXISTS contas(
        id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, nome TEXT NOT NULL,
        senha TEXT NOT NULL, aceite INTEGER NOT NULL, limite INTEGER NOT NULL, criada TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS sessoes(
        hash TEXT PRIMARY KEY, conta INTEGER NOT NULL REFERENCES contas(id), tipo TEXT NOT NULL,
        aparelho TEXT NOT NULL, criada TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS codigos(
        codigo TEXT PRIMARY KEY, segredo TEXT NOT NULL UNIQUE, conta INTEGER, expira INTEGER NOT NULL);
      CREATE TABLE IF NOT EXISTS arquivos(
        conta INTEGER NOT NULL REFERENCES contas(id), sha TEXT NOT NULL, tamanho INTEGER NOT NULL,
        PRIMARY KEY(conta, sha));
      CREATE INDEX IF NOT EXISTS arquivos_sha ON arquivos(sha);
      CREATE TABLE IF NOT EXISTS projetos(
        conta INTEGER NOT NULL REFERENCES contas(id), id TEXT NOT NULL, nome TEXT NOT NULL,
        bpm REAL NOT NULL, projeto TEXT NOT NULL, amostras TEXT NOT NULL, atualizado TEXT NOT NULL,
        bytes INTEGER NOT NULL, PRIMARY KEY(conta, id));
      CREATE TABLE IF NOT EXISTS projeto_arquivos(
        conta INTEGER NOT NULL, projeto TEXT NOT NULL, sha TEXT NOT NULL,
        PRIMARY KEY(conta, projeto, sha));
    )";
    char* msg = nullptr;
    // All statements run in one exec, and IF NOT EXISTS makes it harmless on an existing database.
    // Email uniqueness and lookups ignore case through COLLATE NOCASE.
    if (sqlite3_exec(db_, esquema, nullptr, nullptr, &msg) != SQLITE_OK) {
      if (erro) *erro = msg ? msg : "esquema";
      sqlite3_free(msg);
      return false;
    }
    // When the database is locked, a statement waits up to 5 s before failing.
    sqlite3_busy_timeout(db_, 5000);
    return true;
  }

  std::optional<int64_t> criarConta(const std::string& email, const std::string& nome,
                                    const std::string& senhaHash, bool aceite,
                                    uint64_t limite) override {
    std::lock_guard l(m_);
    Consulta c(db_,
               "INSERT OR IGNORE INTO contas(email, nome, senha, aceite, limite, criada) "
               "VALUES(?,?,?,?,?,?)");
    c.ligar(1, email).ligar(2, nome).ligar(3, senhaHash).ligar(4, int64_t(aceite ? 1 : 0));
    c.ligar(5, static_cast<int64_t>(limite)).ligar(6, agoraTexto());
    // A duplicate email (in any case) is ignored by the insert, leaving changes() at 0, which
    // becomes nullopt. Holding m_ keeps changes() and the rowid tied to this statement.
    if (!c.executar() || sqlite3_changes(db_) == 0) return std::nullopt;
    return sqlite3_last_insert_rowid(db_);
  }

  std::optional<Conta> contaPorEmail(const std::string& email) override {
    std::lock_guard l(m_);
    Consulta c(db_, "SELECT id, email, nome, senha, limite FROM contas WHERE email = ?");
    c.ligar(1, email);
    return lerConta(c);
  }

  std::optional<Conta> contaPorId(int64_t id) override {
    std::lock_guard l(m_);
    Consulta c(db_, "SELECT id, email, nome, senha, limite FROM contas WHERE id = ?");
    c.ligar(1, id);
    return lerConta(c);
  }

  bool guardarSessao(const std::string& hash, int64_t conta, const std::string& tipo,
                     const std::string& aparelho) override {
    std::lock_guard l(m_);
    Consulta c(db_, "INSERT INTO sessoes(hash, conta, tipo, aparelho, criada) VALUES(?,?,?,?,?)");
    c.ligar(1, hash).ligar(2, conta).ligar(3, tipo).ligar(4, aparelho).ligar(5, agoraTexto());
    return c.executar();
  }

  std::optional<int64_t> contaDaSessao(const std::string& hash) override {
    std::lock_guard l(m_);
    Consulta c(db_, "SELECT conta FROM sessoes WHERE hash = ?");
    c.ligar(1, hash);
    if (!c.linha()) return std::nullopt;
    return c.inteiro(0);
  }

  void apagarSessao(const std::string& hash) override {
    std::lock_guard l(m_);
    Consulta(db_, "DELETE FROM sessoes WHERE hash = ?").ligar(1, hash).executar();
  }

  bool guardarCodigo(const std::string& codigo, const std::string& hashSegredo,
                     int64_t expira) override {
    std::lock_guard l(m_);
    // Expired codes are purged by the current clock before each new one is stored.
    Consulta(db_, "DELETE FROM codigos WHERE expira < ?").ligar(1, int64_t(std::time(nullptr))).executar();
    Consulta c(db_, "INSERT INTO codigos(codigo, segredo, conta, expira) VALUES(?,?,NULL,?)");
    c.ligar(1, codigo).ligar(2, hashSegredo).ligar(3, expira);
    // A duplicate code or secret fails the insert through the primary key or the UNIQUE column,
    // giving false.
    return c.executar() && sqlite3_changes(db_) == 1;
  }

  bool autorizarCodigo(const std::string& codigo, int64_t conta, int64_t agora) override {
    std::lock_guard l(m_);
    // The expiry is inclusive: with expira 100 and agora 100 the code is still authorized. An
    // already authorized code gets its account replaced.
    Consulta c(db_, "UPDATE codigos SET conta = ? WHERE codigo = ? AND expira >= ?");
    c.ligar(1, conta).ligar(2, codigo).ligar(3, agora);
    return c.executar() && sqlite3_changes(db_) == 1;
  }

  ResultadoCodigo retirarCodigo(const std::string& hashSegredo, int64_t agora) override {
    std::lock_guard l(m_);
    Consulta c(db_, "SELECT conta, expira FROM codigos WHERE segredo = ?");
    c.ligar(1, hashSegredo);
    // Unknown and expired codes both return naoExiste.
    if (!c.linha() || c.inteiro(1) < agora) return {};
    // Not yet authorized: the row stays, so the device can keep polling.
    if (c.nulo(0)) return {EstadoCodigo::esperando, 0};
    int64_t conta = c.inteiro(0);
    // Deleted on the first successful read, so a second poll returns naoExiste.
    Consulta(db_, "DELETE FROM codigos WHERE segredo = ?").ligar(1, hashSegredo).executar();
    return {EstadoCodigo::autorizado, conta};
  }

  std::vector<std::string> faltam(int64_t conta, const std::vector<std::string>& shas) override {
    std::lock_guard l(m_);
    std::vector<std::string> r;
    for (const auto& s : shas) {
      // Order is kept and repeats are dropped: ["a","b","a"] with neither present gives ["a","b"].
      if (!temSemTrava(conta, s) && std::find(r.begin(), r.end(), s) == r.end()) r.push_back(s);
    }
    return r;
  }

  bool ligarArquivo(int64_t conta, const std::string& sha, uint64_t tamanho) override {
    std::lock_guard l(m_);
    // Linking an already linked hash changes nothing and keeps the first size, yet still returns
    // true.
    Consulta c(db_, "INSERT OR IGNORE INTO arquivos(conta, sha, tamanho) VALUES(?,?,?)");
    c.ligar(1, conta).ligar(2, sha).ligar(3, static_cast<int64_t>(tamanho));
    return c.executar();
  }

  bool temArquivo(int64_t conta, const std::string& sha) override {
    std::lock_guard l(m_);
    return temSemTrava(conta, sha);
  }

  uint64_t usado(int64_t conta) override {
    std::lock_guard l(m_);
    // COALESCE gives 0 for an account with no files instead of NULL.
    Consulta c(db_, "SELECT COALESCE(SUM(tamanho), 0) FROM arquivos WHERE conta = ?");
    c.ligar(1, conta);
    return c.linha() ? static_cast<uint64_t>(c.inteiro(0)) : 0;
  }

  bool arquivoUsadoPorAlguem(const std::string& sha) override {
    std::lock_guard l(m_);
    Consulta c(db_, "SELECT 1 FROM arquivos WHERE sha = ? LIMIT 1");
    c.ligar(1, sha);
    return c.linha();
  }

  std::vector<ProjetoGuardado> projetos(int64_t conta) override {
    std::lock_guard l(m_);
    Consulta c(db_,
               "SELECT id, nome, bpm, projeto, amostras, atualizado, bytes FROM projetos "
               "WHERE conta = ? ORDER BY atualizado DESC, id");
    c.ligar(1, conta);
    std::vector<ProjetoGuardado> r;
    while (c.linha()) r.push_back(lerProjeto(c));
    return r;
  }

  std::optional<ProjetoGuardado> projeto(int64_t conta, const std::string& id) override {
    std::lock_guard l(m_);
    Consulta c(db_,
               "SELECT id, nome, bpm, projeto, amostras, atualizado, bytes FROM projetos "
               "WHERE conta = ? AND id = ?");
    c.ligar(1, conta).ligar(2, id);
    if (!c.linha()) return std::nullopt;
    return lerProjeto(c);
  }

  ResultadoGuardar guardarProjeto(int64_t conta, const ProjetoGuardado& p) override {
    std::lock_guard l(m_);
    ResultadoGuardar r;
    std::set<std::string> novos{p.projetoSha};
    // A set, so the project text and samples sharing a hash are counted once; a sample without
    // "sha" adds "", looked up like any hash.
    for (const auto& a : p.amostras) novos.insert(a.value("sha", ""));
    uint64_t bytes = 0;
    // Size is the sum of distinct files: a 10 KB text plus two samples sharing one 1 MB file gives
    // 10 KB + 1 MB.
    for (const auto& s : novos) {
      Consulta c(db_, "SELECT tamanho FROM arquivos WHERE conta = ? AND sha = ?");
      c.ligar(1, conta).ligar(2, s);
      if (c.linha()) bytes += static_cast<uint64_t>(c.inteiro(0));
      else r.faltam.push_back(s);
    }
    // Nothing is written while any file is missing; the caller gets the list with ok false.
    if (!r.faltam.empty()) return r;
    Transacao t(db_);
    // Old hashes are read inside the transaction, before the links are rewritten.
    auto antigos = shasDoProjeto(conta, p.id);
    Consulta c(db_,
               "INSERT OR REPLACE INTO projetos(conta, id, nome, bpm, projeto, amostras, atualizado, bytes) "
               "VALUES(?,?,?,?,?,?,?,?)");
    c.ligar(1, conta).ligar(2, p.id).ligar(3, p.nome).ligar(4, p.bpm).ligar(5, p.projetoSha);
    c.ligar(6, p.amostras.dump()).ligar(7, agoraTexto()).ligar(8, static_cast<int64_t>(bytes));
    // On failure the Transacao destructor rolls back, and ok stays false.
    if (!c.executar()) return r;
    Consulta(db_, "DELETE FROM projeto_arquivos WHERE conta = ? AND projeto = ?")
        .ligar(1, conta).ligar(2, p.id).executar();
    for (const auto& s : novos) {
      Consulta(db_, "INSERT INTO projeto_arquivos(conta, projeto, sha) VALUES(?,?,?)")
          .ligar(1, conta).ligar(2, p.id).ligar(3, s).executar();
    }
    // Links were rewritten above, so the check sees the new state: a hash still used by this
    // project or another one stays.
    for (const auto& s : antigos)
      if (!novos.count(s)) soltarSeNinguemUsa(conta, s, r.soltos);
    r.ok = t.confirmar();
    // A failed commit undoes the deletions too, so no hash is reported as released.
    if (!r.ok) r.soltos.clear();
    return r;
  }

  std::optional<std::vector<std::string>> apagarProjeto(int64_t conta,
                                                        const std::string& id) override {
    std::lock_guard l(m_);
    Transacao t(db_);
    Consulta c(db_, "DELETE FROM projetos WHERE conta = ? AND id = ?");
    c.ligar(1, conta).ligar(2, id);
    // No row deleted means no such project for this account, and nullopt is returned.
    if (!c.executar() || sqlite3_changes(db_) == 0) return std::nullopt;
    // The project's links are still present here; they are read before being removed.
    auto antigos = shasDoProjeto(conta, id);
    Consulta(db_, "DELETE FROM projeto_arquivos WHERE conta = ? AND projeto = ?")
        .ligar(1, conta).ligar(2, id).executar();
    std::vector<std::string> soltos;
    for (const auto& s : antigos) soltarSeNinguemUsa(conta, s, soltos);
    if (!t.confirmar()) return std::nullopt;
    return soltos;
  }

 private:
  struct Transacao {
    // IMMEDIATE takes the write lock at the start, so nothing else writes between the reads and
    // writes that follow.
    explicit Transacao(sqlite3* db) : db(db) { sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    ~Transacao() {
      // Any exit without a successful commit, early returns included, rolls back.
      if (!feita) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool confirmar() {
      feita = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      return feita;
    }
    sqlite3* db;
    bool feita = false;
  };

  std::optional<Conta> lerConta(Consulta& c) {
    if (!c.linha()) return std::nullopt;
    Conta r;
    r.id = c.inteiro(0);
    r.email = c.texto(1);
    r.nome = c.texto(2);
    r.senhaHash = c.texto(3);
    r.limite = static_cast<uint64_t>(c.inteiro(4));
    return r;
  }

  static ProjetoGuardado lerProjeto(Consulta& c) {
    ProjetoGuardado p;
    p.id = c.texto(0);
    p.nome = c.texto(1);
    p.bpm = c.real(2);
    p.projetoSha = c.texto(3);
    p.amostras = Json::parse(c.texto(4), nullptr, false);
    // A stored list that is not valid JSON or not an array becomes [].
    if (!p.amostras.is_array()) p.amostras = Json::array();
    p.atualizado = c.texto(5);
    p.bytes = static_cast<uint64_t>(c.inteiro(6));
    return p;
  }

  // Callers must already hold m_; used where the lock is taken.
  bool temSemTrava(int64_t conta, const std::string& sha) {
    Consulta c(db_, "SELECT 1 FROM arquivos WHERE conta = ? AND sha = ?");
    c.ligar(1, conta).ligar(2, sha);
    return c.linha();
  }

  std::vector<std::string> shasDoProjeto(int64_t conta, const std::string& id) {
    Consulta c(db_, "SELECT sha FROM projeto_arquivos WHERE conta = ? AND projeto = ?");
    c.ligar(1, conta).ligar(2, id);
    std::vector<std::string> r;
    while (c.linha()) r.push_back(c.texto(0));
    return r;
  }

  // O arquivo sai da conta quando nenhum outro projeto dela o usa.
  void soltarSeNinguemUsa(int64_t conta, const std::string& sha, std::vector<std::string>& soltos) {
    // Runs inside the caller's transaction, so the deletion is undone if that transaction rolls
    // back.
    Consulta u(db_, "SELECT 1 FROM projeto_arquivos WHERE conta = ? AND sha = ? LIMIT 1");
    u.ligar(1, conta).ligar(2, sha);
    if (u.linha()) return;
    // Removing the row lowers what usado reports for the account.
    Consulta(db_, "DELETE FROM arquivos WHERE conta = ? AND sha = ?").ligar(1, conta).ligar(2, sha).executar();
    soltos.push_back(sha);
  }

  sqlite3* db_;
  // Serializes every use of db_; ponto_ is used only by the checkpoint thread.
  std::mutex m_;
  sqlite3* ponto_ = nullptr;
  std::thread checkpoints_;
  // mFim_, cvFim_ and fim_ form the stop signal the destructor sends to the checkpoint thread.
  std::mutex mFim_;
  std::condition_variable cvFim_;
  bool fim_ = false;
};

}  // namespace

std::unique_ptr<Armazem> abrirArmazemSqlite(const std::string& caminho, std::string* erro) {
  sqlite3* db = nullptr;
  // FULLMUTEX allows a connection to be used from any thread, on top of m_.
  if (sqlite3_open_v2(caminho.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still return a handle carrying the message, so it is closed either way;
    // closing a null handle does nothing.
    if (erro) *erro = db ? sqlite3_errmsg(db) : "sem memória";
    sqlite3_close(db);
    return nullptr;
  }
  auto a = std::make_unique<ArmazemSqlite>(db);
  // On failure the unique_ptr destroys the store, which closes db.
  if (!a->preparar(erro)) return nullptr;
  if (!a->ligarCheckpoints(caminho)) {
    if (erro) *erro = "não abri a segunda conexão do banco";
    return nullptr;
  }
  return a;
}

}  // namespace velmo::servidor
