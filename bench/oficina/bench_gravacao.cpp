// Parar uma tomada de 10 minutos em estéreo: quanto até o clipe aparecer e o maior tempo
// que a thread da interface fica presa de uma vez (o parar e cada entrega de trabalho).
// Metas: clipe em menos de 500 ms; nenhum bloqueio acima de 16 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "oficina/falsos.h"
#include "oficina/gravacao.h"
#include "oficina/oficina.h"

namespace velmo::oficina {
namespace {

using Relogio_ = std::chrono::steady_clock;
double ms(Relogio_::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_PararTomada10Min(benchmark::State& st) {
  double maxBloqueio = 0, soma = 0;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    RelogioFalso relogio;
    VistaMuda vista;
    MotorFalso* motor = nullptr;
    Audio a;
    a.criarMotor = [&](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
      auto m = std::make_unique<MotorFalso>();
      motor = m.get();
      return m;
    };
    Oficina of(vista, relogio, std::move(a), nullptr);
    of.iniciar();
    Projeto p = projetoVazio();
    Faixa f = faixaNova("audio", 1);
    f.armada = true;
    p.faixas.push_back(f);
    of.trocarProjeto(p, "");
    of.garantirAudio();
    of.est.midi.gravando = true;
    motor->relogio.primeiroPasso = 0.1;
    tocar(of, 0);
    const int64_t total = int64_t(600 * 44100);
    std::vector<float> x(4096 * 2, 0.25f);
    for (int64_t q = 0; q < total; q += 4096) {
      motor->entrada->entrada(x.data(), 4096, 2, q);
      motor->relogio.quadro = q + 4096;
      if ((q / 4096) % 10 == 0) relogio.avancar(50);
    }
    st.ResumeTiming();

    const auto ini = Relogio_::now();
    parar(of);
    double maior = ms(Relogio_::now() - ini);
    while (!of.gravacao.montando.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto e = Relogio_::now();
      relogio.avancar(1);  // a fila da interface: a entrega do trabalho roda aqui
      maior = std::max(maior, ms(Relogio_::now() - e));
    }
    const double clipe = ms(Relogio_::now() - ini);
    st.PauseTiming();
    if (of.est.p.faixas.back().clipes.empty()) st.SkipWithError("sem clipe");
    maxBloqueio = std::max(maxBloqueio, maior);
    soma += clipe;
    ++n;
    st.ResumeTiming();
  }
  st.counters["ms_ate_o_clipe"] = soma / n;
  st.counters["ms_maior_bloqueio"] = maxBloqueio;
}
BENCHMARK(BM_PararTomada10Min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace velmo::oficina
