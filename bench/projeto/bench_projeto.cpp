// Arquivo de projeto com 100 MB de áudio, salvamento automático e marca de desfazer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "projeto/armazem.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"
#include "projeto/historia.h"

using namespace velmo;
namespace fs = std::filesystem;

namespace {

constexpr size_t MB = 1 << 20;

// Quatro amostras de 25 MB usadas pelo projeto demo.
struct Cenario {
  Projeto p = projetoDemo();
  Amostras am;
  Cenario() {
    for (int i = 0; i < 4; ++i) {
      auto a = std::make_shared<Amostra>();
      a->id = "a" + std::to_string(i);
      a->nome = "loop " + std::to_string(i);
      Bytes b(25 * MB);
      uint32_t x = 12345 + i;
      for (auto& v : b) v = uint8_t((x = x * 1664525 + 1013904223) >> 24);
      a->bytes = std::make_shared<const Bytes>(std::move(b));
      am.inserir(a);
      Clipe c = clipeNovo(p.faixas[4], i * 4, 4);
      c.amostra = a->id;
      p.faixas[4].clipes.push_back(c);
    }
  }
};

Cenario& cenario() {
  static Cenario c;
  return c;
}

// O pico de memória de uma leitura é medido num processo novo (a própria
// bench relançada), que não herda o cenário já na memória deste.
const bool filhoLeitor = [] {
  const char* f = std::getenv("VELMO_BENCH_LER");
  if (!f) return false;
  auto t = lerArquivo(f);
  auto l = lerArquivoProjeto(*t);
  benchmark::DoNotOptimize(l.amostras.data());
  _exit(0);
}();

double picoLeituraMB(const std::string& caminho) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VELMO_BENCH_LER", caminho.c_str(), 1);
    execl("/proc/self/exe", "bench_projeto", nullptr);
    _exit(1);
  }
  int st;
  rusage r{};
  wait4(pid, &st, 0, &r);
  return double(r.ru_maxrss) / 1024.0;
}

void BM_EscreverArquivo100MB(benchmark::State& st) {
  auto& c = cenario();
  size_t tam = 0;
  for (auto _ : st) {
    std::string s = arquivoProjeto(c.p, c.am);
    tam = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  st.counters["arquivoMB"] = double(tam) / MB;
}

void BM_LerArquivo100MB(benchmark::State& st) {
  auto& c = cenario();
  std::string texto = arquivoProjeto(c.p, c.am);
  for (auto _ : st) {
    ArquivoLido l = lerArquivoProjeto(texto);
    benchmark::DoNotOptimize(l.amostras.data());
  }
  // Do disco à memória, num processo à parte para medir o pico sozinho.
  fs::path f = fs::temp_directory_path() / "velmo-bench.velmodaw";
  escreverArquivoAtomico(f.string(), texto);
  double pico = picoLeituraMB(f.string());
  fs::remove(f);
  st.counters["arquivoMB"] = double(texto.size()) / MB;
  st.counters["picoLeituraMB"] = pico;
  st.counters["picoSobreArquivo"] = pico / (double(texto.size()) / MB);
}

void BM_SalvamentoAutomaticoSemAudioNovo(benchmark::State& st) {
  auto& c = cenario();
  fs::path pasta = fs::temp_directory_path() / ("velmo-bench-" + std::to_string(getpid()));
  Armazem a((pasta / "db.sqlite").string());
  a.guardarAtual(textoProjeto(c.p), c.am);  // primeira escrita grava o áudio
  Projeto p = c.p;
  for (auto _ : st) {
    p.bpm = p.bpm == 124 ? 125 : 124;  // uma edição
    if (!a.guardarAtual(textoProjeto(p), c.am)) st.SkipWithError("falhou");
  }
  fs::remove_all(pasta);
}

void BM_MarcaDesfazerDemo(benchmark::State& st) {
  Projeto p = projetoDemo();
  Historia h;
  for (auto _ : st) h.marcar(p);
}

}  // namespace

BENCHMARK(BM_EscreverArquivo100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LerArquivo100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SalvamentoAutomaticoSemAudioNovo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarcaDesfazerDemo)->Unit(benchmark::kMicrosecond);
