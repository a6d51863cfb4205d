#pragma once
// Arquivos endereçados pelo conteúdo: arquivos/ab/abcd… (o nome é o SHA-256
// dos bytes). Um envio em pedaços escreve num arquivo parcial em partes/, fora
// do alcance das rotas, com uma marca por pedaço recebido; só quando todos
// chegam e o hash confere o arquivo entra em arquivos/ por um rename atômico.
// Um kill -9 no meio deixa no máximo um parcial, que o próximo envio retoma.
#include <cstdint>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>

namespace velmo::servidor {

bool shaValido(const std::string& s);

struct PedidoPedaco {
  int64_t conta = 0;
  std::string sha;
  uint64_t indice = 0;
  uint64_t total = 0;
  uint64_t tamanho = 0;  // do arquivo inteiro
  uint64_t pedaco = 0;   // tamanho de pedaço em vigor
};

enum class EstadoPedaco { recebido, completo, estragado, incompleto, falhaDisco };

class Cofre {
 public:
  explicit Cofre(std::filesystem::path raiz);
  bool preparar(std::string* erro);

  std::filesystem::path caminho(const std::string& sha) const;
  bool existe(const std::string& sha) const;

  // Bytes esperados do pedaço, ou nada quando índice/total/tamanho não batem.
  static std::optional<uint64_t> bytesDoPedaco(const PedidoPedaco& p);

  // `ler` entrega o corpo aos poucos a quem recebe (falso do receptor corta).
  using Receptor = std::function<bool(const char*, size_t)>;
  // `aoCompletar` roda sob a trava de arquivos logo depois do rename, para a
  // ligação à conta não perder a corrida com um apagar de outra conta.
  EstadoPedaco receber(const PedidoPedaco& p, const std::function<bool(const Receptor&)>& ler,
                       const std::function<void()>& aoCompletar);

  // Apaga o arquivo do disco (quem chama garante que ninguém mais o usa).
  void apagar(const std::string& sha);

  // Trava do ciclo de vida de um arquivo: entrar em arquivos/ + ligar à conta
  // de um lado, conferir que ninguém usa + apagar do outro. Uma por faixa de
  // hash, para o fsync de um arquivo não segurar os outros.
  std::mutex& travaDoArquivo(const std::string& sha);

 private:
  std::filesystem::path parcial(const PedidoPedaco& p) const;
  std::mutex& travaDoEnvio(const std::string& chave);

  std::filesystem::path raiz_;
  std::array<std::mutex, 256> arquivos_;
  std::mutex mapa_;
  std::map<std::string, std::unique_ptr<std::mutex>> envios_;
};

}  // namespace velmo::servidor
