#pragma once
// Senhas (Argon2id), tokens de sessão e o freio de tentativas de senha.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace velmo::servidor {

// Inicia a libsodium; falso quando ela não sobe (o serviço não deve abrir).
bool iniciarCripto();

// Argon2id com os custos recomendados para logins interativos. No máximo dois
// hashes correm ao mesmo tempo (cada um usa 19 MiB), para uma leva de logins
// não esgotar a memória.
std::string hashSenha(const std::string& senha);
bool conferirSenha(const std::string& hash, const std::string& senha);
// Gasta o mesmo tempo de uma conferência, para um e-mail sem conta não se
// distinguir de uma senha errada pelo relógio.
void conferirSenhaFalsa(const std::string& senha);

// 256 bits aleatórios em hexadecimal.
std::string tokenNovo();
// SHA-256 em hexadecimal minúsculo.
std::string sha256Hex(const std::string& dados);

// Janela deslizante de falhas por chave (e-mail ou endereço).
class Freio {
 public:
  using Monotono = std::chrono::steady_clock;
  Freio(int maxFalhas, std::chrono::seconds janela) : max_(maxFalhas), janela_(janela) {}
  bool bloqueado(const std::string& chave, Monotono::time_point agora = Monotono::now());
  void falhou(const std::string& chave, Monotono::time_point agora = Monotono::now());
  void acertou(const std::string& chave);

 private:
  void limpar(std::deque<Monotono::time_point>& d, Monotono::time_point agora);
  int max_;
  std::chrono::seconds janela_;
  std::mutex m_;
  std::map<std::string, std::deque<Monotono::time_point>> falhas_;
};

}  // namespace velmo::servidor
