// Stems e set do Ableton da demo pelo motor: o tempo deve ser a soma dos
// renders das faixas (stems) e menos de 2× essa soma (Ableton). E a memória
// dos stems de uma música longa: o arquivo, não o arquivo mais os WAVs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "compat/ableton.h"
#include "sistema/motor_ligado.h"
#include "compat/stems.h"
#include "projeto/demo.h"

namespace {

using namespace velmo;

void BM_RendersDasFaixasDemo(benchmark::State& s) {
  const Projeto p = projetoDemo();
  const Renderizador r = *renderizadorDoMotor(7);
  for (auto _ : s)
    for (size_t k : faixasDosStems(p)) benchmark::DoNotOptimize(r.renderizar(copiaSolo(p, k), Amostras{}));
}
BENCHMARK(BM_RendersDasFaixasDemo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_StemsDemo(benchmark::State& s) {
  const Projeto p = projetoDemo();
  const Renderizador r = *renderizadorDoMotor(7);
  for (auto _ : s) benchmark::DoNotOptimize(stems(p, Amostras{}, r));
}
BENCHMARK(BM_StemsDemo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_AbletonDemo(benchmark::State& s) {
  const Projeto p = projetoDemo();
  const Renderizador r = *renderizadorDoMotor(7);
  for (auto _ : s) benchmark::DoNotOptimize(exportarAls(p, Amostras{}, r));
}
BENCHMARK(BM_AbletonDemo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Render instantâneo (buffer de zeros do tamanho certo) para medir só o que os
// stems fazem com a memória: 6 faixas de 10 minutos. Rode sozinho
// (--benchmark_filter=Memoria): o pico de RSS é do processo.
void BM_StemsMemoriaMusicaLonga(benchmark::State& s) {
  Projeto p = projetoDemo();
  p.bpm = 120;
  p.compassos = 300;  // 10 min
  while (p.faixas.size() < 6) p.faixas.push_back(p.faixas.back());
  Renderizador r;
  r.renderizar = [](const Projeto& q, const Amostras&) {
    return std::make_shared<const grafo::BufferAudio>(2, size_t(std::ceil((duracaoMusica(q) + 2) * 44100)), 44100.0);
  };
  r.wav = renderizadorDoMotor(1)->wav;
  size_t tam = 0;
  for (auto _ : s) tam = stems(p, Amostras{}, r).size();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  s.counters["zip_MB"] = double(tam) / 1e6;
  s.counters["pico_RSS_MB"] = double(u.ru_maxrss) / 1e3;
}
BENCHMARK(BM_StemsMemoriaMusicaLonga)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
