// O processo do serviço morto com kill -9 no meio de envios: nenhum arquivo
// completo se perde, nenhum arquivo pela metade fica visível, e o serviço
// reiniciado retoma o envio de onde parou.
#include <signal.h>
#include <sys/wait.h>

#include "ajuda.h"

namespace velmo::servidor::teste {
namespace {

// The chunk size is passed to the service with --pedaco, and every upload below is cut at this
// size.
constexpr uint64_t PEDACO = 65536;

struct Processo {
  pid_t pid = -1;
  int porta = 0;

  // Forks and execs the service on port 0, with the child's stdout redirected into a pipe. The
  // parent reads the first line, which must be a JSON object naming the chosen "porta". It returns
  // false if the pipe fails, the line is not an object, or the port is not positive.
  bool iniciar(const fs::path& dados) {
    int tubo[2];
    if (pipe(tubo) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(tubo[1], 1);
      close(tubo[0]);
      execl(VELMO_EXE, VELMO_EXE, "servico", "--dados", dados.c_str(), "--porta", "0", "--pedaco",
            std::to_string(PEDACO).c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit ends the child without running exit handlers or
      // flushing buffers copied from the test process.
      _exit(127);
    }
    close(tubo[1]);
    std::string linha;
    char c;
    while (read(tubo[0], &c, 1) == 1 && c != '\n') linha += c;
    close(tubo[0]);
    auto j = J::parse(linha, nullptr, false);
    if (!j.is_object()) return false;
    porta = j["porta"];
    return porta > 0;
  }

  // SIGKILL lets the service run no cleanup at all. waitpid reaps the child before the same data
  // folder is reopened.
  void matar() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  // The destructor also kills the child when an ASSERT returns early, so no service outlives a
  // failed test.
  ~Processo() { matar(); }
};

// Deterministic pseudo-random bytes: one linear congruential step per byte, keeping its top 8
// bits. Different seeds give different contents, and so different SHA-256 names.
std::string bytes(size_t n, int semente) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(semente) * 2654435761u + 1;
  for (auto& ch : s) {
    x = x * 1664525u + 1013904223u;
    ch = static_cast<char>(x >> 24);
  }
  return s;
}

std::string rotaPedaco(const std::string& sha, int i, int total, size_t tamanho) {
  return "/api/daw/nuvem/pedaco/" + sha + "/" + std::to_string(i) + "?total=" + std::to_string(total) +
         "&tamanho=" + std::to_string(tamanho);
}

TEST(Duravel, KillNoMeioDoEnvioNaoDeixaMeioArquivoEORecomecoRetoma) {
  fs::path dados = pastaTemporaria("duravel");
  Processo p;
  ASSERT_TRUE(p.iniciar(dados));
  httplib::Client c("127.0.0.1", p.porta);
  auto criada = c.Post("/api/velmo/app/criar",
                       J{{"name", "D"}, {"email", "d@exemplo.com"}, {"password", "senha-boa-123"}, {"consent", true}}.dump(),
                       "application/json");
  ASSERT_TRUE(criada);
  std::string token = J::parse(criada->body)["token"];
  httplib::Headers h = {{"Authorization", "Bearer " + token}};

  // inteiro is exactly two chunks (131072 bytes). partido is two chunks plus 1000 bytes, so it
  // needs a third chunk.
  std::string inteiro = bytes(PEDACO * 2, 1), partido = bytes(PEDACO * 2 + 1000, 2);
  std::string shaI = sha256Hex(inteiro), shaP = sha256Hex(partido);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(c.Put(rotaPedaco(shaI, i, 2, inteiro.size()).c_str(), h, inteiro.substr(i * PEDACO, PEDACO),
                    "application/octet-stream")->status, 200);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(c.Put(rotaPedaco(shaP, i, 3, partido.size()).c_str(), h, partido.substr(i * PEDACO, PEDACO),
                    "application/octet-stream")->status, 200);

  // O último pedaço começa a chegar e o processo morre no meio dele.
  std::string ultimo = partido.substr(2 * PEDACO);
  // A raw socket lets the request stop in the middle of its body, which the HTTP client cannot do.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p.porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The header announces 1000 body bytes, but only the first 500 are sent.
  std::string cab = "PUT " + rotaPedaco(shaP, 2, 3, partido.size()) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                    token + "\r\nContent-Length: " + std::to_string(ultimo.size()) + "\r\n\r\n" + ultimo.substr(0, 500);
  ::send(s, cab.data(), cab.size(), MSG_NOSIGNAL);
  // The pause gives the service time to start reading the partial chunk before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.matar();
  ::close(s);

  // Em arquivos/ só o que chegou inteiro, com os bytes certos.
  std::vector<fs::path> visiveis;
  for (auto& e : fs::recursive_directory_iterator(dados / "arquivos"))
    if (e.is_regular_file()) visiveis.push_back(e.path());
  // Only the complete file is visible; the two stored chunks of partido and its half-received
  // third are not.
  ASSERT_EQ(visiveis.size(), 1u);
  EXPECT_EQ(visiveis[0].filename(), shaI);

  // A new process on the same data folder must find what the killed one stored.
  Processo de_novo;
  ASSERT_TRUE(de_novo.iniciar(dados));
  httplib::Client c2("127.0.0.1", de_novo.porta);
  auto r = c2.Get(("/api/daw/nuvem/arquivo/" + shaI).c_str(), h);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, inteiro);
  // partido is not complete, so it is still 404 and is the only hash listed as missing.
  EXPECT_EQ(c2.Get(("/api/daw/nuvem/arquivo/" + shaP).c_str(), h)->status, 404);
  auto f = J::parse(c2.Post("/api/daw/nuvem/faltam", h, J{{"shas", {shaI, shaP}}}.dump(), "application/json")->body);
  EXPECT_EQ(f["faltam"], J({shaP}));

  // Só o pedaço que faltava: os dois primeiros sobreviveram ao kill.
  r = c2.Put(rotaPedaco(shaP, 2, 3, partido.size()).c_str(), h, ultimo, "application/octet-stream");
  ASSERT_EQ(r->status, 200) << r->body;
  // Sending only the third chunk completes the file, which proves the first two chunks survived
  // the kill.
  EXPECT_EQ(J::parse(r->body)["completo"], true);
  r = c2.Get(("/api/daw/nuvem/arquivo/" + shaP).c_str(), h);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, partido);
  de_novo.matar();
  fs::remove_all(dados);
}

TEST(Duravel, KillDuranteMuitosEnviosAoMesmoTempoSoDeixaArquivosInteiros) {
  fs::path dados = pastaTemporaria("duravel-muitos");
  Processo p;
  ASSERT_TRUE(p.iniciar(dados));
  httplib::Client c("127.0.0.1", p.porta);
  auto criada = c.Post("/api/velmo/app/criar",
                       J{{"name", "E"}, {"email", "e@exemplo.com"}, {"password", "senha-boa-123"}, {"consent", true}}.dump(),
                       "application/json");
  std::string token = J::parse(criada->body)["token"];
  httplib::Headers h = {{"Authorization", "Bearer " + token}};

  std::atomic<bool> parar{false};
  std::vector<std::thread> envios;
  // Four threads each upload up to 1000 files of 3 chunks + 17 bytes, which is four chunks. The
  // seeds t × 1000 + k, with k < 1000, never collide between threads.
  for (int t = 0; t < 4; ++t)
    envios.emplace_back([&, t] {
      httplib::Client cli("127.0.0.1", p.porta);
      for (int k = 0; !parar && k < 1000; ++k) {
        std::string b = bytes(PEDACO * 3 + 17, t * 1000 + k);
        std::string sha = sha256Hex(b);
        for (int i = 0; i < 4 && !parar; ++i)
          cli.Put(rotaPedaco(sha, i, 4, b.size()).c_str(), h, b.substr(i * PEDACO, PEDACO), "application/octet-stream");
      }
    });
  // Mata depois que algum arquivo terminou, com os outros envios no meio.
  auto arquivosProntos = [&] {
    size_t n = 0;
    std::error_code ec;
    // The error_code overload is used because arquivos may not exist until the first upload
    // completes.
    for (auto& e : fs::recursive_directory_iterator(dados / "arquivos", ec))
      if (e.is_regular_file()) ++n;
    return n;
  };
  // Waits up to 600 × 50 ms = 30 s for two finished files, then 150 ms more so that other uploads
  // are in flight at the kill.
  for (int i = 0; i < 600 && arquivosProntos() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  p.matar();
  // parar is set only after the kill, so the threads keep sending until the process is gone. Their
  // remaining requests then fail and the loops stop.
  parar = true;
  for (auto& e : envios) e.join();

  // Todo arquivo visível tem exatamente os bytes do seu nome.
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dados / "arquivos")) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::string conteudo((std::istreambuf_iterator<char>(f)), {});
    // Every file's name must be the SHA-256 of its own contents.
    EXPECT_EQ(sha256Hex(conteudo), e.path().filename().string());
    ++n;
  }
  EXPECT_GT(n, 0u) << "nenhum envio terminou antes do kill; o teste não viu nada";
  fs::remove_all(dados);
}

}  // namespace
}  // namespace velmo::servidor::teste
