// Custo do núcleo. Metas: a chamada inteira sobre 3 minutos estéreo a 44,1 kHz
// abaixo de 3 s também no pior caso (BM_Masterizar3min), Medidor +
// DetectorPico sobre 3 minutos abaixo de 50 ms (BM_MedidorEPico3min); e o custo
// por quadro de cada estágio da cadeia (BM_Estagio_*, em quadros por segundo:
// os quadro a quadro e os em bloco, que são os que a masterização roda).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "musica_sintetica.h"
#include "master/nucleo/blocos.h"
#include "master/nucleo/cadeia.h"
#include "master/nucleo/masterizacao.h"
#include "master/nucleo/medidor.h"
#include "master/nucleo/velmom.h"

using namespace velmo::master;

namespace {

constexpr double kFs = 44100.0;

const std::vector<float>& musicaL() {
  static std::vector<float> l, r;
  if (l.empty()) bench::musicaSintetica(180.0, kFs, l, r);
  return l;
}
const std::vector<float>& musicaR() {
  musicaL();
  static std::vector<float> l, r;
  if (r.empty()) bench::musicaSintetica(180.0, kFs, l, r);
  return r;
}

// Um pedaço de 10 s em double para os estágios.
struct Pedaco {
  std::vector<double> l, r;
  Pedaco() {
    const auto& L = musicaL();
    const auto& R = musicaR();
    const size_t n = static_cast<size_t>(10 * kFs);
    l.assign(L.begin() + n, L.begin() + 2 * n);
    r.assign(R.begin() + n, R.begin() + 2 * n);
  }
};
const Pedaco& pedaco() {
  static Pedaco p;
  return p;
}

// A chamada inteira pela entrada em C; argumento: o alvo em centésimos de LUFS.
// O rótulo diz quantas tentativas a procura fez e quantos passes da cadeia rodaram.
void BM_Masterizar3min(benchmark::State& st) {
  const auto& L = musicaL();
  const auto& R = musicaR();
  const double alvo = double(st.range(0)) / 100.0;
  std::vector<float> l, r;
  for (auto _ : st) {
    st.PauseTiming();
    l = L;
    r = R;
    st.ResumeTiming();
    const char* txt = velmom_masterizar(l.data(), r.data(), int32_t(l.size()), kFs, alvo, -1.0);
    benchmark::DoNotOptimize(txt);
  }
  l = L;
  r = R;
  ResultadoBusca busca;
  masterizar(l.data(), r.data(), int32_t(l.size()), kFs, alvo, -1.0, &busca);
  st.SetLabel(std::to_string(busca.tentativas) + " tentativas" + (busca.renderFinal ? " + render final" : "") +
              ", " + std::to_string(busca.passes) + " passes");
}
// O pior caso: um alvo logo acima do que o limitador deixa alcançar (esta
// música para em torno de −7,7 LUFS) faz seis tentativas com seis empurrões
// diferentes, todas com o limitador trabalhando em quase todo quadro: −7,5
// LUFS (a melhor é a última) e −7,25 LUFS (seis tentativas e o render final da
// melhor, que reaproveita o passe guardado). Mais acima o empurrão se repete
// no limite de 18 dB e os passes repetidos são reaproveitados (0 LUFS: seis
// tentativas e o render final em dois passes); em −30 o empurrão para em −6 dB
// logo na primeira.
BENCHMARK(BM_Masterizar3min)
    ->ArgName("alvoCentesimos")
    ->Arg(-750)
    ->Arg(-725)
    ->Arg(0)
    ->Arg(-800)
    ->Arg(-1400)
    ->Arg(-3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_MedidorEPico3min(benchmark::State& st) {
  const auto& L = musicaL();
  const auto& R = musicaR();
  std::vector<double> l(L.begin(), L.end()), r(R.begin(), R.end());
  for (auto _ : st) {
    Medidor m;
    m.preparar(kFs);
    DetectorPico d;
    alimentarMedidores(m, d, l.data(), r.data(), l.size());  // como a análise faz
    benchmark::DoNotOptimize(m.integrado());
    benchmark::DoNotOptimize(m.faixaDinamica());
    benchmark::DoNotOptimize(d.picoDb());
  }
}
BENCHMARK(BM_MedidorEPico3min)->Unit(benchmark::kMillisecond);

void BM_Analise3min(benchmark::State& st) {
  const auto& L = musicaL();
  const auto& R = musicaR();
  std::vector<double> l(L.begin(), L.end()), r(R.begin(), R.end());
  for (auto _ : st) benchmark::DoNotOptimize(analisar(l.data(), r.data(), l.size(), kFs));
}
BENCHMARK(BM_Analise3min)->Unit(benchmark::kMillisecond);

// --- custo por quadro de cada estágio (ns por quadro estéreo) ---

template <typename F>
void porQuadro(benchmark::State& st, F&& f) {
  const auto& p = pedaco();
  for (auto _ : st) {
    for (size_t i = 0; i < p.l.size(); ++i) {
      double l = p.l[i], r = p.r[i];
      f(l, r);
      benchmark::DoNotOptimize(l);
      benchmark::DoNotOptimize(r);
    }
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}

// Os estágios como a cadeia os roda: os dois canais num Par.
void BM_Estagio_Biquad(benchmark::State& st) {
  SecaoBiquad s;
  s.sino(350, 0.9, 2, kFs);
  porQuadro(st, [&](double& l, double& r) {
    const Par y = s.processar(Par{l, r});
    l = y[0], r = y[1];
  });
}
BENCHMARK(BM_Estagio_Biquad);

void BM_Estagio_EQ3(benchmark::State& st) {
  SecaoBiquad a, b, c;
  a.prateleiraGrave(90, 2, kFs);
  b.sino(350, 0.9, -1, kFs);
  c.prateleiraAguda(9000, 1.5, kFs);
  porQuadro(st, [&](double& l, double& r) {
    const Par y = c.processar(b.processar(a.processar(Par{l, r})));
    l = y[0], r = y[1];
  });
}
BENCHMARK(BM_Estagio_EQ3);

void BM_Estagio_Crossover3Faixas(benchmark::State& st) {
  FiltroLR4 gb, ga, mb, aa, pb, pa;
  gb.passaBaixas(120, kFs), ga.passaAltas(120, kFs);
  mb.passaBaixas(4000, kFs), aa.passaAltas(4000, kFs);
  pb.passaBaixas(4000, kFs), pa.passaAltas(4000, kFs);
  porQuadro(st, [&](double& l, double& r) {
    const Par x = {l, r};
    const Par g = gb.processar(x), resto = ga.processar(x);
    const Par m = mb.processar(resto), a = aa.processar(resto);
    const Par y = pb.processar(g) + pa.processar(g) + m + a;
    l = y[0], r = y[1];
  });
}
BENCHMARK(BM_Estagio_Crossover3Faixas);

// Quadro a quadro (o caminho de processar); a cadeia usa o em blocos abaixo.
void BM_Estagio_Compressor3(benchmark::State& st) {
  CompressorBanda a, b, c;
  a.preparar(-12, 1.8, 6, 30, 160, 0.4, kFs);
  b.preparar(-14, 1.7, 6, 15, 120, 0.3, kFs);
  c.preparar(-16, 1.6, 6, 5, 90, 0.25, kFs);
  porQuadro(st, [&](double& l, double& r) {
    const double g = a.ganho(l, r) * b.ganho(l * 0.5, r * 0.5) * c.ganho(l * 0.2, r * 0.2);
    l *= g;
    r *= g;
  });
}
BENCHMARK(BM_Estagio_Compressor3);

// Os três compressores como a cadeia os roda: redução e ganho em vetores,
// só os envelopes quadro a quadro (blocos de 512 quadros).
void BM_Estagio_Compressor3EmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  CompressorBanda c[3];
  c[0].preparar(-12, 1.8, 6, 30, 160, 0.4, kFs);
  c[1].preparar(-14, 1.7, 6, 15, 120, 0.3, kFs);
  c[2].preparar(-16, 1.6, 6, 5, 90, 0.25, kFs);
  const double escala[3] = {1.0, 0.5, 0.2};
  std::vector<double> faixas[3][2];
  for (int b = 0; b < 3; ++b)
    for (int k = 0; k < 2; ++k) {
      faixas[b][k] = k ? p.r : p.l;
      for (double& v : faixas[b][k]) v *= escala[b];
    }
  constexpr size_t B = 512;
  double e[3][B];
  for (auto _ : st) {
    for (size_t i0 = 0; i0 < p.l.size(); i0 += B) {
      const size_t m = std::min(B, p.l.size() - i0);
      for (int b = 0; b < 3; ++b)
        reducoesCompressor(faixas[b][0].data() + i0, faixas[b][1].data() + i0, m, c[b].parametros(), e[b]);
      for (size_t j = 0; j < m; ++j)
        for (int b = 0; b < 3; ++b) e[b][j] = c[b].seguir(e[b][j]);
      for (int b = 0; b < 3; ++b) ganhosCompressor(e[b], m, c[b].parametros());
      benchmark::DoNotOptimize(e);
    }
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}
BENCHMARK(BM_Estagio_Compressor3EmBlocos);

void BM_Estagio_GraveMono(benchmark::State& st) {
  FiltroLR4 b, a;
  b.passaBaixas(120, kFs), a.passaAltas(120, kFs);
  porQuadro(st, [&](double& l, double& r) {
    const Par baixo = b.processar(Par{l, r}), alto = a.processar(Par{l, r});
    const Par y = (baixo[0] + baixo[1]) / 2 + alto;
    l = y[0], r = y[1];
  });
}
BENCHMARK(BM_Estagio_GraveMono);



void BM_Estagio_Limitador(benchmark::State& st) {
  LimitadorPico lim;
  lim.teto = -6.0;
  lim.preparar(kFs);
  porQuadro(st, [&](double& l, double& r) { lim.processar(l, r); });
}
BENCHMARK(BM_Estagio_Limitador);

void BM_Estagio_DetectorPico(benchmark::State& st) {
  DetectorPico d;
  porQuadro(st, [&](double& l, double& r) { l = d.alimentar(l, r); });
}
BENCHMARK(BM_Estagio_DetectorPico);

void BM_Estagio_DetectorPicoSoMaximo(benchmark::State& st) {
  DetectorPico d;
  porQuadro(st, [&](double& l, double& r) { d.alimentarMaximo(l, r); });
}
BENCHMARK(BM_Estagio_DetectorPicoSoMaximo);

void BM_Estagio_DetectorPicoSoMaximoEmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  for (auto _ : st) {
    DetectorPico d;
    d.alimentarMaximo(p.l.data(), p.r.data(), p.l.size());
    benchmark::DoNotOptimize(d.maximo());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}
BENCHMARK(BM_Estagio_DetectorPicoSoMaximoEmBlocos);

// Os laços em bloco da parte depois do empurrão (a largura de vetor da CPU).
// Argumento: a largura de vetor pedida (0 = a da CPU).
void BM_Estagio_PicoEmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  std::vector<double> v(p.l.size());
  forcarLarguraVetor(int(st.range(0)));
  for (auto _ : st) {
    valoresPico(p.l.data() + 11, p.r.data() + 11, p.l.size() - 11, v.data());
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size() - 11));
  st.SetLabel("largura " + std::to_string(larguraVetor()));
  forcarLarguraVetor(0);
}
BENCHMARK(BM_Estagio_PicoEmBlocos)->ArgName("largura")->Arg(0)->Arg(2)->Arg(4);

void BM_Estagio_SaturacaoEmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  std::vector<double> l, r;
  forcarLarguraVetor(int(st.range(0)));
  st.SetLabel("largura " + std::to_string(larguraVetor()));
  for (auto _ : st) {
    st.PauseTiming();
    l = p.l, r = p.r;
    for (size_t i = 0; i < l.size(); ++i) l[i] *= 3.0, r[i] *= 3.0;  // empurrada, como na cadeia
    st.ResumeTiming();
    saturar(l.data(), l.size(), 0.225, 1.45);
    saturar(r.data(), r.size(), 0.225, 1.45);
    benchmark::DoNotOptimize(l.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
  forcarLarguraVetor(0);
}
BENCHMARK(BM_Estagio_SaturacaoEmBlocos)->ArgName("largura")->Arg(0)->Arg(2)->Arg(4);

// O laço do limitador em bloco (fila do mínimo, ganho, média, atraso) sobre o
// sinal empurrado 12 dB, com ou sem o medidor da saída no mesmo laço (argumento).
void BM_Estagio_LimitadorEmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  LimitadorPico lim;
  lim.preparar(kFs);
  const size_t H = size_t(lim.antecipacao()) + 6, n = p.l.size();
  const size_t A = size_t(lim.antecipacao());
  std::vector<double> l(H + n, 0.0), r(H + n, 0.0), q(A + n, 1.0), sl(n), sr(n);
  for (size_t i = 0; i < n; ++i) l[H + i] = 4.0 * p.l[i], r[H + i] = 4.0 * p.r[i];
  ganhosPedidos(l.data() + H, r.data() + H, n, lim.limiar(), q.data() + A);
  Medidor m;
  m.preparar(kFs);
  for (auto _ : st) {
    lim.reiniciar();
    lim.processarBloco(q.data() + A, l.data() + H, r.data() + H, sl.data(), sr.data(), n,
                       st.range(0) ? &m : nullptr);
    benchmark::DoNotOptimize(sl.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(n));
}
BENCHMARK(BM_Estagio_LimitadorEmBlocos)->ArgName("comMedidor")->Arg(0)->Arg(1);

void BM_Estagio_Medidor(benchmark::State& st) {
  Medidor m;
  m.preparar(kFs);
  porQuadro(st, [&](double& l, double& r) { m.alimentar(l, r); });
}
BENCHMARK(BM_Estagio_Medidor);

void BM_Estagio_MedidorEmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  Medidor m;
  m.preparar(kFs);
  for (auto _ : st) {
    m.alimentar(p.l.data(), p.r.data(), p.l.size());
    benchmark::DoNotOptimize(m.blocos100().size());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}
BENCHMARK(BM_Estagio_MedidorEmBlocos);

void BM_CadeiaAteOEmpurrao(benchmark::State& st) {
  const auto& p = pedaco();
  Cadeia c;
  c.ajustes.graveDb = 1.5;
  c.ajustes.largura = 1.05;
  std::vector<double> l, r, cl, cr;
  for (auto _ : st) {
    l = p.l;
    r = p.r;
    c.renderizarAntes(l.data(), r.data(), l.size(), kFs, cl, cr);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}
BENCHMARK(BM_CadeiaAteOEmpurrao);

// O que cada tentativa da procura roda. Argumentos: saturação × 100 (a
// diferença entre 0 e 15 é o custo da saturação) e o empurrão em dB (com 18 o
// limitador e os detectores trabalham em quase todo quadro: o passe mais caro).
void BM_CadeiaDepoisDoEmpurrao(benchmark::State& st) {
  const auto& p = pedaco();
  Cadeia c;
  c.ajustes.empurraoDb = double(st.range(1));
  c.ajustes.saturacao = double(st.range(0)) / 100.0;
  std::vector<double> l = p.l, r = p.r, cl, cr;
  std::vector<float> sl(l.size()), sr(l.size());
  c.renderizarAntes(l.data(), r.data(), l.size(), kFs, cl, cr);
  for (auto _ : st) c.renderizarDepois(l.data(), r.data(), cl, cr, sl.data(), sr.data(), l.size());
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}
BENCHMARK(BM_CadeiaDepoisDoEmpurrao)
    ->ArgNames({"saturacao", "empurrao"})
    ->Args({0, 8})
    ->Args({15, 8})
    ->Args({15, 18});

// Ajustes de uma masterização típica, os mesmos nos benchmarks da cadeia inteira.
void ajustesTipicos(Cadeia& c) {
  c.ajustes.entradaDb = 2;
  c.ajustes.empurraoDb = 6;
  c.ajustes.graveDb = 1.5;
  c.ajustes.medioDb = -1;
  c.ajustes.agudoDb = 1;
  c.ajustes.largura = 1.05;
}

// A cadeia inteira como a masterização a roda: a parte antes do empurrão e um passe.
void BM_CadeiaInteiraEmBlocos(benchmark::State& st) {
  const auto& p = pedaco();
  Cadeia c;
  ajustesTipicos(c);
  std::vector<double> l, r, cl, cr;
  std::vector<float> sl(p.l.size()), sr(p.l.size());
  for (auto _ : st) {
    l = p.l;
    r = p.r;
    c.renderizarAntes(l.data(), r.data(), l.size(), kFs, cl, cr);
    c.renderizarDepois(l.data(), r.data(), cl, cr, sl.data(), sr.data(), l.size());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(p.l.size()));
}
BENCHMARK(BM_CadeiaInteiraEmBlocos);

// Quadro a quadro pela Cadeia::processar (a referência; a masterização usa o em blocos).
void BM_CadeiaInteira(benchmark::State& st) {
  Cadeia c;
  ajustesTipicos(c);
  c.preparar(kFs);
  porQuadro(st, [&](double& l, double& r) { c.processar(l, r); });
}
BENCHMARK(BM_CadeiaInteira);

}  // namespace
