/*
 * Runs the real Servidor on its own thread at a loopback port the OS chooses, with a fresh
 * temporary data folder, and offers HTTP and raw-socket helpers for talking to it. SetUp applies
 * the defaults, lets a subclass change them through configurar, opens the server, reads the port,
 * starts atender on a thread, and polls GET / until it answers. TearDown stops the server before
 * joining that thread and then deletes the folder. The remaining helpers create app accounts,
 * upload files in numbered pieces, and save cloud projects through the service's routes.
 */
#pragma once
// O serviço de verdade num thread do teste, numa porta livre de 127.0.0.1,
// com pasta de dados própria; e um cliente HTTP e um de socket cru.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "servidor/seguranca.h"
#include "servidor/servidor.h"

namespace velmo::servidor::teste {

namespace fs = std::filesystem;
using J = nlohmann::json;

// The pid and a random number in the name keep parallel test processes and repeated calls from
// sharing a folder.
inline fs::path pastaTemporaria(const std::string& nome) {
  auto p = fs::temp_directory_path() / ("velmo-" + nome + "-" + std::to_string(getpid()) + "-" +
                                         std::to_string(std::rand()));
  fs::create_directories(p);
  return p;
}

// Pedido cru por socket: devolve a resposta (até fechar ou `esperaMs` sem dados).
inline std::string bruto(int porta, const std::string& pedido, int esperaMs = 2000) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return "";
  }
  // Turns milliseconds into a timeval, for example 2000 → {2, 0} and 1500 → {1, 500000}, so a
  // silent server ends recv.
  timeval tv{esperaMs / 1000, (esperaMs % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  std::string r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
    // Uma resposta basta: cabeçalhos e o corpo do tamanho anunciado.
    auto fimCab = r.find("\r\n\r\n");
    if (fimCab != std::string::npos) {
      auto cl = r.find("Content-Length: ");
      if (cl != std::string::npos && cl < fimCab) {
        // 16 is the length of "Content-Length: ". Reading stops once the headers and that many
        // body bytes are in. Without the header, reading stops at close or at the timeout.
        size_t tam = std::stoul(r.substr(cl + 16));
        if (r.size() >= fimCab + 4 + tam) break;
      }
    }
  }
  ::close(s);
  return r;
}

inline int statusDe(const std::string& resposta) {
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11. An empty string from a failed
  // connection returns 0.
  if (resposta.size() < 12) return 0;
  return std::atoi(resposta.substr(9, 3).c_str());
}

class ServicoEmTeste : public ::testing::Test {
 protected:
  fs::path dados;
  std::unique_ptr<Servidor> servidor;
  std::thread laco;
  int porta = 0;

  virtual void configurar(Configuracao&) {}

  void SetUp() override {
    dados = pastaTemporaria("servico");
    Configuracao c;
    c.dados = dados;
    // Port 0 lets the OS choose a free port, which porta() reports after abrir.
    c.porta = 0;
    c.linhas = 16;
    // Called after the defaults, so a subclass override wins.
    configurar(c);
    servidor = std::make_unique<Servidor>(c);
    std::string erro;
    ASSERT_TRUE(servidor->abrir(&erro)) << erro;
    porta = servidor->porta();
    laco = std::thread([this] { servidor->atender(); });
    // Espera o laço aceitar conexões.
    for (int i = 0; i < 200; ++i) {
      if (cliente().Get("/")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void TearDown() override {
    // parar has to come before join so that atender returns. The error_code form keeps a failed
    // removal from throwing.
    if (servidor) servidor->parar();
    if (laco.joinable()) laco.join();
    servidor.reset();
    std::error_code ec;
    fs::remove_all(dados, ec);
  }

  httplib::Client cliente() {
    httplib::Client c("127.0.0.1", porta);
    // The read timeout is 20 seconds.
    c.set_read_timeout(20);
    return c;
  }

  static httplib::Headers com(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  httplib::Result postar(const std::string& rota, const J& corpo, const std::string& token = "") {
    return cliente().Post(rota.c_str(), token.empty() ? httplib::Headers{} : com(token), corpo.dump(),
                          "application/json");
  }

  // Gives null when there is no response and a discarded value when the body is not JSON.
  static J json(const httplib::Result& r) { return r ? J::parse(r->body, nullptr, false) : J(); }

  // Conta nova pelo app; devolve o token.
  std::string contaNova(const std::string& email, const std::string& senha = "senha-boa-123") {
    auto r = postar("/api/velmo/app/criar",
                    {{"name", "Pessoa"}, {"email", email}, {"password", senha}, {"consent", true}, {"aparelho", "teste"}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
    // Gives "" when the response has no token.
    return json(r).value("token", "");
  }

  // Envia um arquivo inteiro em pedaços do tamanho que o serviço pede.
  int enviar(const std::string& token, const std::string& bytes, uint64_t pedaco) {
    std::string sha = sha256Hex(bytes);
    // Rounds up, with at least one piece, so an empty file still sends one empty piece. For
    // example, 150 KiB with 64 KiB pieces gives 3. Each PUT carries the index, the total and the
    // full size. The result is 0 for no response, the first non-200 status, or 200.
    uint64_t total = std::max<uint64_t>(1, (bytes.size() + pedaco - 1) / pedaco);
    for (uint64_t i = 0; i < total; ++i) {
      std::string parte = bytes.substr(i * pedaco, pedaco);
      auto r = cliente().Put(("/api/daw/nuvem/pedaco/" + sha + "/" + std::to_string(i) + "?total=" +
                              std::to_string(total) + "&tamanho=" + std::to_string(bytes.size()))
                                 .c_str(),
                             com(token), parte, "application/octet-stream");
      if (!r) return 0;
      if (r->status != 200) return r->status;
    }
    return 200;
  }

  httplib::Result salvarProjeto(const std::string& token, const std::string& id, const std::string& shaProjeto,
                                const std::vector<std::string>& amostras = {}) {
    J a = J::array();
    // The samples are named a0, a1 and so on, in list order, each with its given sha.
    for (size_t i = 0; i < amostras.size(); ++i)
      a.push_back({{"id", "a" + std::to_string(i)}, {"nome", "amostra"}, {"sha", amostras[i]}});
    return cliente().Put(("/api/daw/nuvem/projeto/" + id).c_str(), com(token),
                         J{{"nome", "Música"}, {"bpm", 124}, {"projeto", shaProjeto}, {"amostras", a}}.dump(),
                         "application/json");
  }
};

}  // namespace velmo::servidor::teste
