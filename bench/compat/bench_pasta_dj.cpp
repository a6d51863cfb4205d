// A pasta para DJ da demo nos quatro formatos, com o render de verdade: sem master e
// com o master ligado (o render, o núcleo, os quatro codificadores e as coleções).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "compat/audio_dj.h"
#include "compat/renderizacao.h"
#include "motor/render.h"
#include "motor/wav.h"
#include "oficina/pasta_dj.h"
#include "projeto/demo.h"

namespace {

using namespace velmo;

void pastaDaDemo(benchmark::State& s, bool master) {
  Projeto p = projetoDemo();
  p.master = Master{master, AlvoMaster::Pista, Json::object()};
  const oficina::TrabalhoRender render = [&p](const oficina::Progresso&, const std::atomic<bool>&) {
    OpcoesRender o;
    o.semente = 7;
    return renderizar(p, Amostras{}, o);
  };
  std::random_device rd;
  const auto pasta = std::filesystem::temp_directory_path() / ("velmo-bench-dj-" + std::to_string(rd()));
  std::atomic<bool> nunca{false};
  for (auto _ : s)
    benchmark::DoNotOptimize(oficina::escreverPastaDj(
        p, render, {pasta.string(), {FormatoAudio::Aiff, FormatoAudio::Flac, FormatoAudio::Mp3}, ""}, {}, nunca));
  std::filesystem::remove_all(pasta);
}

void BM_PastaDjDemoQuatroFormatos(benchmark::State& s) { pastaDaDemo(s, false); }
BENCHMARK(BM_PastaDjDemoQuatroFormatos)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PastaDjDemoQuatroFormatosMasterizada(benchmark::State& s) { pastaDaDemo(s, true); }
BENCHMARK(BM_PastaDjDemoQuatroFormatosMasterizada)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

// Cada codificador sozinho, sobre o PCM de 16 bits da demo renderizada uma vez.
void BM_CodificarDemo(benchmark::State& s) {
  static const Bytes wav = [] {
    OpcoesRender o;
    o.semente = 7;
    const Projeto p = projetoDemo();
    return velmo::wav(*renderizar(p, Amostras{}, o), duracaoMusica(p));
  }();
  const Pcm16 pcm = pcmDoWav(wav);
  const FaixaDj f = faixaDj(projetoDemo());
  const FormatoAudio formato = FormatoAudio(s.range(0));
  for (auto _ : s) benchmark::DoNotOptimize(codificarFaixa(formato, pcm, f));
  s.SetLabel(extensao(formato));
}
BENCHMARK(BM_CodificarDemo)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RenderDemo(benchmark::State& s) {
  const Projeto p = projetoDemo();
  OpcoesRender o;
  o.semente = 7;
  for (auto _ : s) benchmark::DoNotOptimize(renderizar(p, Amostras{}, o));
}
BENCHMARK(BM_RenderDemo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
