// mudar na demo: foto para desfazer, aquecimento, mistura e agendamento do
// salvamento automático, sem o redesenho (a vista é muda).
#include <benchmark/benchmark.h>

#include "motor/warp.h"
#include "oficina/falsos.h"
#include "oficina/arquivos.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"

using namespace velmo;
using namespace velmo::oficina;

static void BM_MudarNaDemo(benchmark::State& st) {
  RelogioFalso relogio;
  VistaMuda vista;
  Audio a;
  a.criarMotor = [](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
    return std::make_unique<MotorFalso>();
  };
  // A demo não tem clipes de áudio esticados: a procura por eles entra na conta, nenhum trabalho sai.
  a.esticar.preparar = [](const Amostra&, ModoWarp, double, double, double) { return TrabalhoEsticar{}; };
  a.esticar.guardar = [](Amostra&, ModoWarp, double, double, double, velmo::grafo::BufferPtr) {};
  Oficina of(vista, relogio, a, nullptr);
  of.iniciar();
  of.garantirAudio();
  double v = 0;
  for (auto _ : st) {
    of.mudar([&](Projeto& p) { p.faixas[0].vol = v; }, true, Sujas::nenhuma());
    v = v > 0.9 ? 0 : v + 0.01;
  }
  benchmark::DoNotOptimize(of.est.p.faixas[0].vol);
}
BENCHMARK(BM_MudarNaDemo)->Unit(benchmark::kMicrosecond);

static void BM_DesfazerNaDemo(benchmark::State& st) {
  RelogioFalso relogio;
  VistaMuda vista;
  Oficina of(vista, relogio, {}, nullptr);
  of.iniciar();
  for (int i = 0; i < 120; ++i) of.mudar([i](Projeto& p) { p.bpm = 100 + i % 50; }, true, Sujas::nenhuma());
  bool refazer = false;
  for (auto _ : st) {
    of.desfazer(refazer);
    refazer = !refazer;
  }
}
BENCHMARK(BM_DesfazerNaDemo)->Unit(benchmark::kMicrosecond);
