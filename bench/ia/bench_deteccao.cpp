// Os três detectores sobre uma música de 3 minutos, estéreo, 44,1 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "ia/deteccao.h"

using namespace velmo;

namespace {

// Bumbo e chimbal em 124 BPM sobre acordes de lá menor e um pouco de ruído.
const grafo::BufferAudio& musica() {
  static const grafo::BufferAudio b = [] {
    const double sr = 44100, segundos = 180;
    grafo::BufferAudio m(2, size_t(sr * segundos), sr);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(-1, 1);
    const double batida = 60 / 124.0;
    const int acordes[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    for (size_t i = 0; i < m.frames(); ++i) {
      const double t = double(i) / sr;
      const double fase = std::fmod(t, batida);
      const int acorde = int(t / (4 * batida)) % 4;
      double v = 0.6 * std::exp(-fase / 0.05) * std::sin(2 * std::numbers::pi * 55 * fase);
      v += 0.1 * std::exp(-std::fmod(t + batida / 2, batida) / 0.01) * u(g);
      for (int n : acordes[acorde]) v += 0.05 * std::sin(2 * std::numbers::pi * 440 * std::pow(2, (n - 69) / 12.0) * t);
      m.canais[0][i] = float(v);
      m.canais[1][i] = float(v * 0.9);
    }
    return m;
  }();
  return b;
}

void BM_TresDetectores(benchmark::State& s) {
  const auto& m = musica();
  for (auto _ : s) {
    benchmark::DoNotOptimize(ia::detectarBpm(m));
    benchmark::DoNotOptimize(ia::detectarTom(m));
    benchmark::DoNotOptimize(ia::detectarNota(m));
  }
}
void BM_DetectarBpm(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ia::detectarBpm(musica()));
}
void BM_DetectarTom(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ia::detectarTom(musica()));
}
void BM_DetectarNota(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ia::detectarNota(musica()));
}

}  // namespace

BENCHMARK(BM_TresDetectores)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectarBpm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectarTom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectarNota)->Unit(benchmark::kMillisecond);
