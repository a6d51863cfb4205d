// `velmo gravar` num dispositivo de verdade: um servidor PulseAudio em modo usuário com
// uma saída nula cujo monitor é a entrada padrão. O programa toca a demo pela saída, mede a
// ida e volta com um clique e grava o monitor como entrada: o que foi gravado é o que se
// ouviu, e a tomada tem de cair na linha do tempo a até 2 ms do render da própria música.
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
#include "projeto/arquivo.h"

extern char** environ;

using namespace velmo;
namespace fs = std::filesystem;

namespace {

pid_t lancar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

class ServidorPulse {
 public:
  bool subir(std::string& motivo) {
    char modelo[] = "/tmp/velmo-pulse-XXXXXX";
    if (!mkdtemp(modelo)) {
      motivo = "sem pasta temporária";
      return false;
    }
    dir_ = modelo;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir_ / "pulse").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (dir_ / "pulse" / "native").string()).c_str(), 1);
    setenv("VELMO_DADOS", dir_.c_str(), 1);
    std::ofstream(dir_ / "null.pa") << "load-module module-native-protocol-unix auth-anonymous=1\n"
                                       "load-module module-null-sink sink_name=velmo_nulo rate=44100 channels=2\n"
                                       "set-default-sink velmo_nulo\n"
                                       "set-default-source velmo_nulo.monitor\n";
    pid_t p = lancar({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "-F", (dir_ / "null.pa").string(),
                      "--log-target=file:" + (dir_ / "log.txt").string()});
    if (p < 0) {
      motivo = "não foi possível executar pulseaudio";
      return false;
    }
    waitpid(p, nullptr, 0);
    for (int i = 0; i < 50 && pid_ <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (fs::exists(dir_ / "pulse" / "pid") && fs::exists(dir_ / "pulse" / "native")) {
        std::ifstream f(dir_ / "pulse" / "pid");
        long v = -1;
        f >> v;
        pid_ = pid_t(v);
      }
    }
    if (pid_ <= 0) motivo = "o servidor PulseAudio não subiu";
    return pid_ > 0;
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

int rodar(const std::string& args, std::string& out) {
  const std::string cmd = std::string(VELMO_EXE) + " " + args + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return WEXITSTATUS(pclose(f));
}

std::vector<float> mono(const grafo::BufferAudio& b) {
  std::vector<float> m(b.frames());
  for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (b.canais[0][i] + b.canais[1][i]);
  return m;
}

// O deslocamento (em frames) que melhor alinha `x` com `ref`, em ±`max`.
long melhorAtraso(const std::vector<float>& ref, const std::vector<float>& x, long max) {
  long melhor = 0;
  double maior = -1e300;
  const long n = long(std::min(ref.size(), x.size())) - max;
  for (long d = -max; d <= max; ++d) {
    double s = 0;
    for (long i = max; i < n; ++i) s += double(ref[size_t(i)]) * x[size_t(i + d)];
    if (s > maior) {
      maior = s;
      melhor = d;
    }
  }
  return melhor;
}

}  // namespace

TEST(GravarPulse, ATomadaCaiOndeAMusicaSoa) {
  ServidorPulse srv;
  std::string motivo;
  ASSERT_TRUE(srv.subir(motivo)) << motivo;
  const fs::path dir = srv.dir();
  std::string out;
  // Compassos 4 e 5 da demo (124 BPM): bumbo, baixo e acordes.
  ASSERT_EQ(rodar("gravar demo --desde 4 --compassos 2 --api pulse --medir -o " + (dir / "tomada.velmodaw").string(), out), 0)
      << out;
  std::string ref;
  ASSERT_EQ(rodar("renderizar demo --ini 4 --fim 6 -o " + (dir / "ref.wav").string(), ref), 0) << ref;

  const auto texto = lerArquivo((dir / "tomada.velmodaw").string());
  ASSERT_TRUE(texto);
  ArquivoLido lido = lerArquivoProjeto(*texto);
  const Faixa* faixa = nullptr;
  for (const auto& f : lido.projeto.faixas)
    if (f.tipo == TipoFaixa::Audio && !f.clipes.empty() && f.nome == "Gravação") faixa = &f;
  ASSERT_TRUE(faixa) << out;
  const Clipe& c = faixa->clipes.back();
  EXPECT_EQ(c.ini, 4);
  EXPECT_EQ(c.comp, 2);
  BytesPtr bytes;
  for (const auto& a : lido.amostras)
    if (a.id == *c.amostra) bytes = a.bytes;
  ASSERT_TRUE(bytes);
  auto tomada = grafo::decodificar(*bytes);
  ASSERT_TRUE(tomada.ok()) << tomada.erro;
  const auto rb = lerArquivo((dir / "ref.wav").string());
  auto render = grafo::decodificar(Bytes(rb->begin(), rb->end()));
  ASSERT_TRUE(render.ok());
  const auto x = mono(*tomada.buffer), r = mono(*render.buffer);
  // Tem som de verdade (não silêncio alinhado por acaso).
  double e = 0;
  for (float v : x) e += double(v) * v;
  ASSERT_GT(std::sqrt(e / double(x.size())), 0.01) << out;
  const long d = melhorAtraso(r, x, 4410);  // procura em ±100 ms
  EXPECT_LE(std::abs(d), 88) << "a tomada está " << d << " frames fora do lugar\n" << out;
}
