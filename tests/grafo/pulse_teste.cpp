// Dispositivo real: um servidor PulseAudio em modo usuário com uma saída nula, num
// XDG_RUNTIME_DIR temporário. O contexto em tempo real toca um seno de 440 Hz pela API
// Pulse do RtAudio; `parecord` grava o monitor da saída nula; a gravação tem de conter o
// seno. Sem pulseaudio/parecord, ou se o servidor não sobe, o teste é pulado.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "grafo/grafo.h"
#include "util_teste.h"

extern char** environ;

namespace velmo::grafo {
namespace {

namespace fs = std::filesystem;

bool existe(const char* prog) {
  const std::string cmd = std::string("command -v ") + prog + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

pid_t lancar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

pid_t lerPid(const fs::path& arquivo) {
  std::ifstream f(arquivo);
  long p = -1;
  f >> p;
  return pid_t(p);
}

class ServidorPulse {
 public:
  bool subir(std::string& motivo) {
    char modelo[] = "/tmp/velmo-pulse-XXXXXX";
    if (!mkdtemp(modelo)) { motivo = "não foi possível criar a pasta temporária"; return false; }
    dir_ = modelo;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir_ / "pulse").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (dir_ / "pulse" / "native").string()).c_str(), 1);
    std::ofstream(dir_ / "null.pa") << "load-module module-native-protocol-unix auth-anonymous=1\n"
                                       "load-module module-null-sink sink_name=velmo_nulo rate=44100 channels=2\n"
                                       "set-default-sink velmo_nulo\n";
    pid_t p = lancar({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "-F", (dir_ / "null.pa").string(),
                      "--log-target=file:" + (dir_ / "log.txt").string()});
    if (p < 0) { motivo = "não foi possível executar pulseaudio"; return false; }
    int st = 0;
    waitpid(p, &st, 0);
    for (int i = 0; i < 50 && pid_ <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (fs::exists(dir_ / "pulse" / "pid") && fs::exists(dir_ / "pulse" / "native")) pid_ = lerPid(dir_ / "pulse" / "pid");
    }
    if (pid_ <= 0) { motivo = "o servidor PulseAudio não subiu (veja " + (dir_ / "log.txt").string() + ")"; return false; }
    return true;
  }
  ~ServidorPulse() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 30 && kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST(Pulse, TocaPelaSaidaNulaEAGravacaoTemOSinal) {
  if (!existe("pulseaudio") || !existe("parecord")) GTEST_SKIP() << "pulseaudio/parecord ausentes";
  ServidorPulse srv;
  std::string motivo;
  if (!srv.subir(motivo)) GTEST_SKIP() << motivo;

  const fs::path wav = srv.dir() / "gravado.wav";
  // O gravador começa antes, para passar da partida lenta da saída nula.
  pid_t rec = lancar({"parecord", "--device=velmo_nulo.monitor", "--file-format=wav", "--format=float32le",
                      "--rate=44100", "--channels=2", wav.string()});
  ASSERT_GT(rec, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  double latencia = -1;
  {
    std::unique_ptr<ContextoTempoReal> ctx;
    try {
      ctx = std::make_unique<ContextoTempoReal>(dispositivoRtAudio("pulse"), 44100, 2, 512);
    } catch (const ErroGrafo& e) {
      kill(rec, SIGINT);
      waitpid(rec, nullptr, 0);
      GTEST_SKIP() << e.what();
    }
    auto o = ctx->criarOscilador();
    auto g = ctx->criarGanho();
    g->ganho.definirValor(0.5f);
    o->conectar(*g);
    g->conectar(ctx->destino());
    o->iniciar(0);
    std::string erro;
    ASSERT_TRUE(ctx->iniciar(erro)) << erro;
    // Toca até 1 s de áudio (máquina carregada pode atrasar; desiste em 8 s).
    for (int i = 0; i < 80 && ctx->agora() < 1.0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ctx->processarPendentes();
    }
    latencia = ctx->latenciaSaida();
    EXPECT_GT(ctx->agora(), 0.5);
    ctx->parar();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(rec, SIGINT);
  waitpid(rec, nullptr, 0);

  BufferAudio b = teste::lerWav(wav.string());
  ASSERT_GT(b.frames(), 44100u) << "gravação curta demais";
  // Blocos de 10 ms com sinal: frequência pelos cruzamentos por zero dentro deles
  // (numa máquina carregada pode haver falhas entre blocos).
  const auto& x = b.canais[0];
  size_t cruz = 0, blocosAtivos = 0;
  double soma = 0;
  for (size_t ini = 441; ini + 441 <= x.size(); ini += 441) {
    double e = 0;
    for (size_t i = ini; i < ini + 441; ++i) e += double(x[i]) * x[i];
    if (std::sqrt(e / 441) < 0.03) continue;
    ++blocosAtivos;
    soma += e;
    for (size_t i = ini; i < ini + 441; ++i)
      if (x[i - 1] < 0 && x[i] >= 0) ++cruz;
  }
  const double seg = double(blocosAtivos) * 0.01;
  ASSERT_GE(seg, 0.3) << "sinal gravado curto demais";
  EXPECT_NEAR(double(cruz) / seg, 440, 15);
  // O nível passa pelos volumes do Pulse (fluxo e saída); basta um sinal claro.
  EXPECT_GT(std::sqrt(soma / (seg * 44100)), 0.05);
  EXPECT_GE(latencia, 0.0);
}

}  // namespace
}  // namespace velmo::grafo
