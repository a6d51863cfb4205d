// Warp de uma música de 3 minutos, estéreo, 44,1 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "motor/warp.h"

using namespace velmo;

namespace {

const grafo::BufferAudio& musica() {
  static const grafo::BufferAudio b = [] {
    const double sr = 44100;
    grafo::BufferAudio m(2, size_t(sr * 180), sr);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (size_t i = 0; i < m.frames(); ++i) {
      const double t = double(i) / sr;
      const double fase = std::fmod(t, 60 / 124.0);
      const double v = 0.5 * std::exp(-fase / 0.05) * std::sin(2 * std::numbers::pi * 55 * fase) +
                       0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.02 * u(g);
      m.canais[0][i] = float(v);
      m.canais[1][i] = float(0.8 * v + 0.01 * u(g));
    }
    return m;
  }();
  return b;
}

// A razão vem em milésimos no argumento.
void BM_Completo(benchmark::State& s) {
  const double r = double(s.range(0)) / 1000;
  for (auto _ : s) benchmark::DoNotOptimize(motor::esticarCompleto(musica(), r));
}
void BM_Batidas(benchmark::State& s) {
  const double r = double(s.range(0)) / 1000;
  for (auto _ : s) benchmark::DoNotOptimize(motor::esticarBatidas(musica(), r, 124, 0.01));
}

}  // namespace

BENCHMARK(BM_Completo)->Arg(1250)->Arg(1033)->Arg(800)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batidas)->Arg(1250)->Arg(1033)->Arg(800)->Arg(500)->Unit(benchmark::kMillisecond);
