// Velocidade do grafo. Os números que importam aparecem como contadores:
//   xTempoReal  — segundos de áudio por segundo de render (offline);
//   cpuPct      — fração de um núcleo usada em tempo real (tempo de render / duração).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "grafo/caso.h"

using namespace velmo::grafo;

namespace {

std::string lerPesado() {
  std::ifstream f(std::string(VELMO_BENCH_GRAFO) + "/pesado.json");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lê e renderiza o caso a cada iteração (como o `velmo grafo`, sem gravar o WAV).
void renderizarCaso(benchmark::State& st, const std::string& txt) {
  double seg = 0;
  for (auto _ : st) {
    auto caso = Caso::ler(txt);
    auto b = caso.renderizar();
    seg = b->duracao();
    benchmark::DoNotOptimize(b->canais[0][1000]);
  }
  st.counters["xTempoReal"] = benchmark::Counter(seg * double(st.iterations()), benchmark::Counter::kIsRate);
}

// A música pesada como o motor a agenda: notas criadas um segundo à frente, em suspensões.
void BM_PesadoAgendado(benchmark::State& st) { renderizarCaso(st, lerPesado()); }
BENCHMARK(BM_PesadoAgendado)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// O que o navegador cronometra: só o render (com as suspensões e as notas que elas
// criam). Ler o JSON, gerar o buffer do reverb e montar o grafo inicial ficam de fora,
// como lá ficam fora de `startRendering`.
// Argumento 0: uma thread só (o render serial, para comparar).
void BM_PesadoSoRender(benchmark::State& st) {
  const std::string txt = lerPesado();
  double seg = 0;
  for (auto _ : st) {
    auto caso = Caso::ler(txt);
    ContextoOffline ctx(caso.canais(), caso.frames(), caso.taxa());
    ctx.definirParalelo(st.range(0) != 0);
    caso.montar(ctx);
    for (size_t i = 0; i < caso.numSuspensoes(); ++i)
      ctx.suspenderEm(caso.tempoSuspensao(i), [&caso, i] { caso.aplicarSuspensao(i); });
    const auto t0 = std::chrono::steady_clock::now();
    auto b = ctx.renderizar();
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    seg = b->duracao();
    benchmark::DoNotOptimize(b->canais[0][1000]);
  }
  st.counters["xTempoReal"] = benchmark::Counter(seg * double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PesadoSoRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// A mesma música com as 2 000 notas criadas antes do render: nós que ainda não
// começaram ou que já terminaram quase não custam.
void BM_PesadoTudoAntes(benchmark::State& st) {
  auto j = nlohmann::json::parse(lerPesado());
  for (auto& s : j["suspend"])
    for (auto& r : s["apply"]["repeat"]) j["repeat"].push_back(r);
  j.erase("suspend");
  renderizarCaso(st, j.dump());
}
BENCHMARK(BM_PesadoTudoAntes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BufferPtr ruidoDecaindo(size_t n, int canais, double taxa, double potencia, uint32_t semente) {
  auto b = std::make_shared<BufferAudio>(size_t(canais), n, taxa);
  for (auto& c : b->canais)
    for (size_t i = 0; i < n; ++i) {
      semente ^= semente << 13;
      semente ^= semente >> 17;
      semente ^= semente << 5;
      c[i] = float((double(semente) / 4294967296.0 * 2 - 1) * std::pow(1 - double(i) / double(n), potencia));
    }
  return b;
}

// Convolução de 2,4 s estéreo em tempo real, quantum a quantum (dispositivo falso de 128).
void BM_ConvolverTempoReal(benchmark::State& st) {
  auto disp = std::make_unique<DispositivoFalso>();
  DispositivoFalso* d = disp.get();
  ContextoTempoReal ctx(std::move(disp), 44100, 2, 128);
  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(ruidoDecaindo(44100, 1, 44100, 0, 7));
  src->definirLoop(true);
  auto cv = ctx.criarConvolver();
  cv->definirBuffer(ruidoDecaindo(size_t(44100 * 2.4), 2, 44100, 3.2, 9));
  src->conectar(*cv);
  cv->conectar(ctx.destino());
  src->iniciar(0);
  std::vector<float> x(256);
  for (int i = 0; i < 2000; ++i) d->bombear(x.data(), 128);  // aquece
  for (auto _ : st) d->bombear(x.data(), 128);
  // Fração do período de um quantum (128/44100 s) gasta em média: veja o tempo por iteração.
}
BENCHMARK(BM_ConvolverTempoReal);

// O grafo do tamanho da demonstração: 5 faixas (entrada, duck, pan, volume, medidor,
// envios), reverb e eco, cadeia mestre (cola, limite, teto, medidor), com uma nota de
// sintetizador tocando em cada faixa. Callback de 128 frames.
void BM_DemoTempoReal128(benchmark::State& st) {
  auto disp = std::make_unique<DispositivoFalso>();
  DispositivoFalso* d = disp.get();
  ContextoTempoReal ctx(std::move(disp), 44100, 2, 128);
  auto mestre = ctx.criarGanho();
  mestre->ganho.definirValor(0.85f);
  auto cola = ctx.criarCompressor();
  cola->limiar.definirValor(-14);
  cola->razao.definirValor(2.5f);
  cola->joelho.definirValor(6);
  auto limite = ctx.criarCompressor();
  limite->limiar.definirValor(-1.5f);
  limite->razao.definirValor(20);
  limite->joelho.definirValor(0);
  auto tetoEnt = ctx.criarGanho();
  tetoEnt->ganho.definirValor(0.5f);
  auto teto = ctx.criarModelador();
  std::vector<float> curva(4096);
  for (int i = 0; i < 4096; ++i) curva[size_t(i)] = float(std::tanh(4.0 * i / 4095 - 2));
  teto->definirCurva(curva);
  auto medidor = ctx.criarAnalisador();
  mestre->conectar(*cola);
  cola->conectar(*limite);
  limite->conectar(*tetoEnt);
  tetoEnt->conectar(*teto);
  teto->conectar(*medidor);
  medidor->conectar(ctx.destino());
  auto reverb = ctx.criarConvolver();
  reverb->definirBuffer(ruidoDecaindo(size_t(44100 * 2.4), 2, 44100, 3.2, 3));
  auto revSai = ctx.criarGanho();
  reverb->conectar(*revSai);
  revSai->conectar(*mestre);
  auto eco = ctx.criarAtraso(2.0);
  eco->tempo.definirValor(0.363f);
  auto ecoLp = ctx.criarBiquad();
  ecoLp->frequencia.definirValor(3200);
  auto ecoVolta = ctx.criarGanho();
  ecoVolta->ganho.definirValor(0.36f);
  auto ecoSai = ctx.criarGanho();
  ecoSai->ganho.definirValor(0.7f);
  eco->conectar(*ecoLp);
  ecoLp->conectar(*ecoVolta);
  ecoVolta->conectar(*eco);
  ecoLp->conectar(*ecoSai);
  ecoSai->conectar(*mestre);
  std::vector<std::shared_ptr<No>> guarda;
  for (int f = 0; f < 5; ++f) {
    auto ent = ctx.criarGanho(), duck = ctx.criarGanho(), vol = ctx.criarGanho(), rev = ctx.criarGanho(),
         ecoEnv = ctx.criarGanho();
    auto pan = ctx.criarPanner();
    auto med = ctx.criarAnalisador();
    ent->conectar(*duck);
    duck->conectar(*pan);
    pan->conectar(*vol);
    vol->conectar(*mestre);
    vol->conectar(*med);
    vol->conectar(*rev);
    vol->conectar(*ecoEnv);
    rev->conectar(*reverb);
    ecoEnv->conectar(*eco);
    rev->ganho.definirValor(0.2f);
    ecoEnv->ganho.definirValor(0.1f);
    auto a = ctx.criarOscilador(), b = ctx.criarOscilador();
    a->definirTipo(Oscilador::Tipo::DenteDeSerra);
    b->definirTipo(Oscilador::Tipo::DenteDeSerra);
    a->frequencia.definirValor(110.0f * float(f + 1));
    b->frequencia.definirValor(110.0f * float(f + 1));
    b->detune.definirValor(9);
    auto lp = ctx.criarBiquad();
    lp->frequencia.definirValor(1200);
    lp->q.definirValor(4);
    auto env = ctx.criarGanho();
    env->ganho.definirValor(0.2f);
    a->conectar(*lp);
    b->conectar(*lp);
    lp->conectar(*env);
    env->conectar(*ent);
    a->iniciar(0);
    b->iniciar(0);
    guarda.insert(guarda.end(), {ent, duck, vol, rev, ecoEnv, pan, med, a, b, lp, env});
  }
  std::vector<float> x(256);
  for (int i = 0; i < 2000; ++i) d->bombear(x.data(), 128);
  double pior = 0;
  auto cpu = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  };
  for (auto _ : st) {
    const double t0 = cpu();
    d->bombear(x.data(), 128);
    pior = std::max(pior, cpu() - t0);
  }
  // Pior callback (tempo de CPU da thread, sem preempção) em % do período de 128 frames.
  st.counters["piorPct"] = 100.0 * pior / (128.0 / 44100.0);
}
BENCHMARK(BM_DemoTempoReal128)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Uma cauda que decai até os denormais custa o mesmo que uma cauda normal, e silêncio
// não custa nada. Argumento: 0 silêncio, 1 cauda normal (impulso 1), 2 cauda ínfima
// (impulso 1e-36: desde o começo na faixa dos denormais). Dezesseis laços de eco
// (delay de 5 ms → ganho 0,995 → delay, com um passa-baixa na saída) renderizados por
// 5 s: sem flush-to-zero a cauda ínfima custava uns 30 % a mais que a normal.
void BM_CaudaDecaindo(benchmark::State& st) {
  const float amplitude = st.range(0) == 0 ? 0.0f : st.range(0) == 1 ? 1.0f : 1e-36f;
  double seg = 0;
  for (auto _ : st) {
    ContextoOffline ctx(2, 5 * 44100, 44100);
    ctx.definirParalelo(false);
    auto imp = std::make_shared<BufferAudio>(1, 64, 44100.0);
    imp->canais[0][0] = amplitude;
    for (int k = 0; k < 16; ++k) {
      auto src = ctx.criarFonteBuffer();
      src->definirBuffer(imp);
      auto atraso = ctx.criarAtraso(0.1);
      atraso->tempo.definirValor(0.005f + 0.0001f * float(k));
      auto filtro = ctx.criarBiquad();
      filtro->frequencia.definirValor(2000);
      auto volta = ctx.criarGanho();
      volta->ganho.definirValor(0.995f);
      src->conectar(*atraso);
      atraso->conectar(*volta);
      volta->conectar(*atraso);
      atraso->conectar(*filtro);
      filtro->conectar(ctx.destino());
      src->iniciar(0);
    }
    auto b = ctx.renderizar();
    seg = b->duracao();
    benchmark::DoNotOptimize(b->canais[0][1000]);
  }
  st.counters["xTempoReal"] = benchmark::Counter(seg * double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaudaDecaindo)->ArgName("silencio0_normal1_infima2")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
