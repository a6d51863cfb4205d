/*
 * Stores uploaded files under the SHA-256 of their bytes and assembles them from chunks. receber
 * checks the chunk geometry, takes a per-upload mutex and writes the chunk at its offset in a
 * shared partial file. It then creates a marker file for that index. The call that finds every
 * marker present truncates, hashes, syncs and renames the file into arquivos/, running the
 * caller's callback under the per-hash lifecycle mutex. preparar must run before any upload, to
 * create the folders and remove week-old partial pieces.
 */
#include "servidor/cofre.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace velmo::servidor {
namespace fs = std::filesystem;

// Exactly 64 lowercase hex characters, the form hashDoArquivo produces; uppercase letters are
// rejected.
bool shaValido(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

// Syncs the directory so a rename inside it reaches the disk; receber ignores the result.
bool sincronizarPasta(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Closes the descriptor when the scope ends, so every early return in receber releases it.
struct Descritor {
  int fd = -1;
  explicit Descritor(int f) : fd(f) {}
  ~Descritor() {
    if (fd >= 0) ::close(fd);
  }
};

// Lê o arquivo inteiro calculando o SHA-256; nada quando a leitura falha.
std::optional<std::string> hashDoArquivo(int fd, uint64_t tamanho) {
  // Reads with pread in 1 MiB blocks, leaving the shared descriptor's offset untouched. A read
  // returning zero or an error means fewer than tamanho bytes are there, and the function gives
  // nothing.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  uint64_t lido = 0;
  while (lido < tamanho) {
    ssize_t n = ::pread(fd, buf.data(), std::min<uint64_t>(buf.size(), tamanho - lido), static_cast<off_t>(lido));
    if (n <= 0) return std::nullopt;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    lido += static_cast<uint64_t>(n);
  }
  unsigned char d[32];
  unsigned int nd = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &nd);
  // Two lowercase hex digits per byte, 64 in all, so the result compares directly with the
  // requested sha.
  static const char* H = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < nd; ++i) {
    r += H[d[i] >> 4];
    r += H[d[i] & 15];
  }
  return r;
}

}  // namespace

Cofre::Cofre(fs::path raiz) : raiz_(std::move(raiz)) {}

bool Cofre::preparar(std::string* erro) {
  std::error_code ec;
  fs::create_directories(raiz_ / "arquivos", ec);
  if (!ec) fs::create_directories(raiz_ / "partes", ec);
  if (ec) {
    if (erro) *erro = ec.message();
    return false;
  }
  // Envios abandonados há mais de uma semana não voltam: o parcial sai.
  auto limite = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  // Each account has its own subfolder. Every file in it last written more than seven days ago,
  // partial or marker, is removed. Errors are ignored so one bad entry does not stop startup.
  for (auto& conta : fs::directory_iterator(raiz_ / "partes", ec)) {
    std::error_code e2;
    for (auto& parte : fs::directory_iterator(conta.path(), e2))
      if (parte.last_write_time(e2) < limite) fs::remove(parte.path(), e2);
  }
  return true;
}

// The first two hex characters choose a subfolder, so "ab12…" lives in arquivos/ab/ab12…. The hash
// is not validated here; existe and apagar check it first.
fs::path Cofre::caminho(const std::string& sha) const {
  return raiz_ / "arquivos" / sha.substr(0, 2) / sha;
}

bool Cofre::existe(const std::string& sha) const {
  std::error_code ec;
  return shaValido(sha) && fs::is_regular_file(caminho(sha), ec);
}

// The chunk count is the size divided by the chunk size, rounded up, with a minimum of one so an
// empty file has a single 0-byte chunk. With tamanho 10 MiB + 1 and pedaco 4 MiB, total is 3:
// chunks 0 and 1 carry 4 MiB and chunk 2 carries 2 MiB + 1. A client total that differs, or an
// index past it, gives nothing.
std::optional<uint64_t> Cofre::bytesDoPedaco(const PedidoPedaco& p) {
  if (p.pedaco == 0) return std::nullopt;
  uint64_t total = std::max<uint64_t>(1, (p.tamanho + p.pedaco - 1) / p.pedaco);
  if (p.total != total || p.indice >= total) return std::nullopt;
  uint64_t ini = p.indice * p.pedaco;
  return std::min<uint64_t>(p.pedaco, p.tamanho - ini);
}

// The name combines sha, size and chunk size, so an upload sent with a different geometry gets its
// own partial and markers instead of mixing offsets with another.
fs::path Cofre::parcial(const PedidoPedaco& p) const {
  return raiz_ / "partes" / std::to_string(p.conta) /
         (p.sha + "-" + std::to_string(p.tamanho) + "-" + std::to_string(p.pedaco));
}

// Mutexes are created on first use and kept on the heap, so the returned reference stays valid
// after mapa_ is released.
std::mutex& Cofre::travaDoEnvio(const std::string& chave) {
  std::lock_guard l(mapa_);
  auto& m = envios_[chave];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

EstadoPedaco Cofre::receber(const PedidoPedaco& p, const std::function<bool(const Receptor&)>& ler,
                            const std::function<void()>& aoCompletar) {
  // A bad geometry is reported as incompleto before anything on disk is touched.
  auto esperado = bytesDoPedaco(p);
  if (!esperado) return EstadoPedaco::incompleto;
  fs::path base = parcial(p);
  std::error_code ec;
  fs::create_directories(base.parent_path(), ec);
  if (ec) return EstadoPedaco::falhaDisco;

  // Dois envios do mesmo arquivo pela mesma conta escrevem um de cada vez.
  std::lock_guard envio(travaDoEnvio(base.string()));
  fs::path arqParcial = base.string() + ".parte";
  Descritor d(::open(arqParcial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (d.fd < 0) return EstadoPedaco::falhaDisco;

  // The chunk starts at index * chunk size and is written with pwrite, so chunks can arrive in any
  // order and from separate requests.
  uint64_t pos = p.indice * p.pedaco;
  uint64_t recebidos = 0;
  bool falhaEscrita = false;
  // O corpo chega em blocos pequenos; junta 64 KiB antes de cada escrita.
  std::vector<char> acumulado;
  acumulado.reserve(64 * 1024);
  uint64_t escritos = 0;
  auto descarregar = [&] {
    size_t feito = 0;
    while (feito < acumulado.size()) {
      ssize_t w = ::pwrite(d.fd, acumulado.data() + feito, acumulado.size() - feito,
                           static_cast<off_t>(pos + escritos + feito));
      if (w <= 0) return false;
      feito += static_cast<size_t>(w);
    }
    escritos += acumulado.size();
    acumulado.clear();
    return true;
  };
  // Each incoming block is copied into the buffer up to its capacity, and a full buffer is written
  // before more is copied. Receiving more than the chunk's size ends the read with false.
  bool lido = ler([&](const char* dados, size_t n) {
    if (recebidos + n > *esperado) return false;  // mais bytes que o pedaço: corta
    recebidos += n;
    while (n > 0) {
      size_t cabe = std::min(n, acumulado.capacity() - acumulado.size());
      acumulado.insert(acumulado.end(), dados, dados + cabe);
      dados += cabe;
      n -= cabe;
      if (acumulado.size() == acumulado.capacity() && !descarregar()) {
        falhaEscrita = true;
        return false;
      }
    }
    return true;
  });
  // Writes whatever is left after the body ends; a disk failure takes precedence over a short body
  // in the reported state.
  if (!falhaEscrita && !acumulado.empty() && !descarregar()) falhaEscrita = true;
  if (falhaEscrita) return EstadoPedaco::falhaDisco;
  if (!lido || recebidos != *esperado) return EstadoPedaco::incompleto;

  // A marca só aparece depois dos bytes do pedaço estarem no parcial.
  fs::path marca = base.string() + "." + std::to_string(p.indice);
  { Descritor m(::open(marca.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); if (m.fd < 0) return EstadoPedaco::falhaDisco; }
  // A marker must exist for every index; if any is missing, this call reports only its own chunk.
  // Because the upload mutex is held, only one call can see the set complete.
  for (uint64_t i = 0; i < p.total; ++i) {
    if (!fs::exists(base.string() + "." + std::to_string(i), ec)) return EstadoPedaco::recebido;
  }

  // Removes every marker and the partial, used after a hash mismatch and after a successful move.
  auto limparParcial = [&] {
    for (uint64_t i = 0; i < p.total; ++i) fs::remove(base.string() + "." + std::to_string(i), ec);
    fs::remove(arqParcial, ec);
  };
  // The partial is cut to the exact file size before hashing. If this step or any later disk step
  // fails, the markers stay, so resending any chunk runs the completion again.
  if (::ftruncate(d.fd, static_cast<off_t>(p.tamanho)) != 0) return EstadoPedaco::falhaDisco;
  auto h = hashDoArquivo(d.fd, p.tamanho);
  if (!h) return EstadoPedaco::falhaDisco;
  // A hash mismatch discards the partial and every marker, so the next attempt starts from zero.
  if (*h != p.sha) {
    limparParcial();
    return EstadoPedaco::estragado;
  }
  if (::fsync(d.fd) != 0) return EstadoPedaco::falhaDisco;
  fs::path destino = caminho(p.sha);
  fs::create_directories(destino.parent_path(), ec);
  {
    // The rename, the directory sync and aoCompletar all run under the lifecycle mutex that
    // deleters also take, so a file cannot vanish between landing in arquivos/ and being linked.
    std::lock_guard l(travaDoArquivo(p.sha));
    if (::rename(arqParcial.c_str(), destino.c_str()) != 0) return EstadoPedaco::falhaDisco;
    sincronizarPasta(destino.parent_path());
    if (aoCompletar) aoCompletar();
  }
  limparParcial();
  return EstadoPedaco::completo;
}

// One of 256 mutexes, chosen by the first byte of the hash: "ab…" uses index 0xab = 171. An
// invalid hash falls back to index 0.
std::mutex& Cofre::travaDoArquivo(const std::string& sha) {
  size_t i = shaValido(sha) ? std::stoul(sha.substr(0, 2), nullptr, 16) : 0;
  return arquivos_[i];
}

// Invalid hashes are ignored, and a missing file or removal error is dropped silently.
void Cofre::apagar(const std::string& sha) {
  if (!shaValido(sha)) return;
  std::error_code ec;
  fs::remove(caminho(sha), ec);
}

}  // namespace velmo::servidor
