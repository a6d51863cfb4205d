// O callback de entrada da gravação: copiar um bloco de 128 frames estéreo para o anel.
// Meta: menos de 1 % do período do bloco (128 / 44100 s ≈ 2,9 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "controle/gravador.h"

namespace {

void BM_CallbackEntrada(benchmark::State& st) {
  const int frames = int(st.range(0));
  velmo::Gravador g(44100, 30.0);
  std::vector<float> x(size_t(frames) * 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = float(i % 200) / 100.0f - 1.0f;
  g.iniciar();
  int64_t quadro = 0;
  int blocos = 0;
  for (auto _ : st) {
    g.entrada(x.data(), frames, 2, quadro);
    quadro += frames;
    if (++blocos == 4096) {  // a interface drena de tempos em tempos (fora da medida)
      st.PauseTiming();
      g.drenar();
      blocos = 0;
      st.ResumeTiming();
    }
  }
  // tempo por bloco / período, em %: o contador inverte (tempo / (iterações × período/100)).
  st.counters["pct_do_periodo"] = benchmark::Counter(
      frames / 44100.0 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallbackEntrada)->Arg(128)->Arg(512);

}  // namespace
