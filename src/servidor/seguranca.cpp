/*
 * Wraps libsodium for password hashing, random tokens and SHA-256, and keeps per-key failure
 * windows that throttle logins. Hashing and checking a password each hold one of two process-wide
 * slots while Argon2id runs, and release it on return.
 */
#include "servidor/seguranca.h"

#include <sodium.h>

#include <semaphore>

namespace velmo::servidor {
namespace {

// Parâmetros de Argon2id: 2 passadas, 19 MiB, um fio.
constexpr unsigned long long OPS = 2;
constexpr size_t MEMORIA = 19u * 1024u * 1024u;

// Created on the first call; a function-local static is initialized exactly once, even when
// several threads arrive together.
std::counting_semaphore<2>& vagas() {
  static std::counting_semaphore<2> s(2);
  return s;
}

struct Vaga {
  Vaga() { vagas().acquire(); }
  ~Vaga() { vagas().release(); }
};

// sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte that is popped
// afterwards: 32 bytes give 64 characters.
std::string hex(const unsigned char* p, size_t n) {
  std::string r(n * 2 + 1, '\0');
  sodium_bin2hex(r.data(), r.size(), p, n);
  r.pop_back();
  return r;
}

}  // namespace

bool iniciarCripto() { return sodium_init() >= 0; }

// Returns an empty string when hashing fails; criar treats that as failure, and conferirSenha
// rejects an empty hash without taking a slot.
std::string hashSenha(const std::string& senha) {
  Vaga v;
  char saida[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(saida, senha.data(), senha.size(), OPS, MEMORIA, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return "";
  return saida;
}

bool conferirSenha(const std::string& hash, const std::string& senha) {
  if (hash.empty()) return false;
  Vaga v;
  return crypto_pwhash_str_verify(hash.c_str(), senha.data(), senha.size()) == 0;
}

void conferirSenhaFalsa(const std::string& senha) {
  // The dummy hash is computed once, on the first call, which therefore costs two Argon2id runs.
  static const std::string falsa = hashSenha("velmo-senha-que-ninguem-tem");
  conferirSenha(falsa, senha);
}

std::string tokenNovo() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  return hex(b, sizeof b);
}

std::string sha256Hex(const std::string& dados) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
  return hex(d, sizeof d);
}

// Failures are appended with the current time, so the oldest sit at the front and trimming stops
// at the first one still inside the window.
void Freio::limpar(std::deque<Monotono::time_point>& d, Monotono::time_point agora) {
  while (!d.empty() && agora - d.front() > janela_) d.pop_front();
}

// With maxFalhas 5 and a 300 s window, the fifth failure within 300 s blocks the key until the
// oldest of those five is more than 300 s old. An entry emptied by trimming is erased.
bool Freio::bloqueado(const std::string& chave, Monotono::time_point agora) {
  std::lock_guard l(m_);
  auto it = falhas_.find(chave);
  if (it == falhas_.end()) return false;
  limpar(it->second, agora);
  if (it->second.empty()) {
    falhas_.erase(it);
    return false;
  }
  return static_cast<int>(it->second.size()) >= max_;
}

void Freio::falhou(const std::string& chave, Monotono::time_point agora) {
  std::lock_guard l(m_);
  auto& d = falhas_[chave];
  limpar(d, agora);
  d.push_back(agora);
  // Memória limitada mesmo sob ataque de muitos endereços.
  if (falhas_.size() > 100000) falhas_.clear();
}

// A success forgets every failure recorded for that key.
void Freio::acertou(const std::string& chave) {
  std::lock_guard l(m_);
  falhas_.erase(chave);
}

}  // namespace velmo::servidor
