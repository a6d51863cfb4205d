// A cadeia de masterização: passa-tudo com ajustes neutros, latência,
// limitador, saturação, grave em mono e entradas de borda.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "master/nucleo/blocos.h"
#include "master/nucleo/cadeia.h"
#include "master/nucleo/vetores.h"
#include "sinais.h"

using namespace velmo::master;
using namespace velmo::master::teste;

namespace {

Ajustes neutros() {
  Ajustes a;
  a.forca = 0.0;
  a.largura = 1.0;
  a.graveMono = false;
  a.saturacao = 0.0;
  return a;
}

Estereo passar(Cadeia& c, const Estereo& e, double fs) {
  Estereo s;
  s.l.resize(e.n());
  s.r.resize(e.n());
  c.processarTudo(e.l.data(), e.r.data(), s.l.data(), s.r.data(), e.n(), fs);
  return s;
}

double energia(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return s;
}

}  // namespace

// Com tudo neutro os cruzamentos somam passa-tudos: o espectro de magnitude da
// resposta ao impulso é 1 em toda frequência, e a energia se conserva.
TEST(Cadeia, NeutraEhPassaTudo) {
  for (double fs : {44100.0, 48000.0}) {
    Cadeia c;
    c.ajustes = neutros();
    Estereo imp;
    imp.l.assign(size_t(fs), 0.0);
    imp.r.assign(size_t(fs), 0.0);
    imp.l[100] = 0.5;  // pico interpolado abaixo do limiar: o limitador não age
    imp.r[100] = -0.25;
    const Estereo s = passar(c, imp, fs);
    EXPECT_NEAR(energia(s.l), 0.25, 1e-9);
    EXPECT_NEAR(energia(s.r), 0.0625, 1e-9);
    for (double f : {20.0, 60.0, 120.0, 350.0, 1000.0, 4000.0, 9000.0, 16000.0}) {
      std::complex<double> H = 0;
      for (size_t i = 0; i < s.l.size(); ++i)
        H += s.l[i] * std::polar(1.0, -2 * kPi * f * double(i) / fs);
      EXPECT_NEAR(std::abs(H) / 0.5, 1.0, 1e-6) << f << " Hz a " << fs;
    }
  }
}

// O atraso da cadeia é o do limitador: antecipação + o atraso do detector de pico (16).
TEST(Cadeia, Latencia) {
  for (auto [fs, L] : {std::pair{44100.0, 237}, {48000.0, 256}, {8000.0, 56}, {192000.0, 976}}) {
    Cadeia c;
    c.ajustes = neutros();
    c.preparar(fs);
    EXPECT_EQ(c.latencia(), L) << fs;
    // Quadro a quadro, a primeira saída não nula aparece depois de exatamente L quadros.
    int primeiro = -1;
    for (int i = 0; i < L + 5 && primeiro < 0; ++i) {
      double l = i == 0 ? 0.5 : 0.0, r = 0.0;
      c.processar(l, r);
      if (l != 0.0) primeiro = i;
    }
    EXPECT_EQ(primeiro, L) << fs;
  }
}

// processarTudo compensa a latência: a saída é a passagem quadro a quadro
// adiantada L quadros, e funciona no lugar.
TEST(Cadeia, ProcessarTudoAlinhaESePodeNoLugar) {
  const double fs = 44100.0;
  const Estereo m = musica(1.0, fs);
  Cadeia c;
  c.ajustes.empurraoDb = 4;
  const Estereo s = passar(c, m, fs);
  c.preparar(fs);
  const size_t L = size_t(c.latencia());
  for (size_t i = 0; i < m.n() + L; ++i) {
    double l = i < m.n() ? m.l[i] : 0.0, r = i < m.n() ? m.r[i] : 0.0;
    c.processar(l, r);
    if (i >= L) {
      ASSERT_EQ(l, s.l[i - L]) << i;
      ASSERT_EQ(r, s.r[i - L]) << i;
    }
  }
  Estereo noLugar = m;
  c.processarTudo(noLugar.l.data(), noLugar.r.data(), noLugar.l.data(), noLugar.r.data(), m.n(), fs);
  EXPECT_EQ(noLugar.l, s.l);
  EXPECT_EQ(noLugar.r, s.r);
}

// Cada passada prepara do zero: mesma saída e mesmas leituras.
TEST(Cadeia, PassadasRepetidasSaoIguais) {
  const double fs = 44100.0;
  const Estereo m = musica(4.0, fs);
  Cadeia c;
  c.ajustes.empurraoDb = 6;
  const Estereo a = passar(c, m, fs);
  const double la = c.medidorSaida().integrado(), pa = c.detectorSaida().picoDb();
  const Estereo b = passar(c, m, fs);
  EXPECT_EQ(a.l, b.l);
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(la, c.medidorSaida().integrado());
  EXPECT_EQ(pa, c.detectorSaida().picoDb());
}

TEST(Cadeia, ForcaForaDeZeroAUmVaiAoLimite) {
  const double fs = 44100.0;
  const Estereo m = musica(1.5, fs, 2.0);
  auto com = [&](double forca) {
    Cadeia c;
    c.ajustes.forca = forca;
    return passar(c, m, fs).l;
  };
  EXPECT_EQ(com(1.7), com(1.0));
  EXPECT_EQ(com(-0.5), com(0.0));
  EXPECT_NE(com(0.5), com(0.0));
}

// O pico interpolado da saída fica no teto menos 0,15 dB: um impulso isolado,
// e uma música empurrada 14 dB para dentro do limitador. O ganho varia dentro
// da janela do interpolador, então a leitura da saída pode passar o limiar por
// uma fração mínima (medido: 0,0001 dB); a margem de 0,15 dB existe para isso
// e o teto em si nunca é alcançado.
TEST(Cadeia, LimitadorSeguraOPicoReal) {
  const double fs = 44100.0;
  for (double teto : {-1.0, -0.3, -6.0}) {
    const double limiar = std::pow(10.0, (teto - 0.15 + 0.001) / 20.0);
    Cadeia c;
    c.ajustes = neutros();
    c.ajustes.teto = teto;
    Estereo imp;
    imp.l.assign(20000, 0.0);
    imp.r.assign(20000, 0.0);
    imp.l[5000] = 1.0;
    passar(c, imp, fs);
    EXPECT_LE(c.detectorSaida().maximo(), limiar * (1 + 1e-12)) << teto;

    Cadeia d;
    d.ajustes.teto = teto;
    d.ajustes.entradaDb = 6;
    d.ajustes.empurraoDb = 8;
    const Estereo s = passar(d, musica(6.0, fs), fs);
    EXPECT_LE(d.detectorSaida().maximo(), limiar * (1 + 1e-12)) << teto;
    // Conferido por um detector novo sobre a saída alinhada.
    DetectorPico novo;
    for (size_t i = 0; i < s.n(); ++i) novo.alimentar(s.l[i], s.r[i]);
    EXPECT_LE(novo.maximo(), limiar * (1 + 1e-12)) << teto;
  }
}

// O ganho desce em rampa durante a antecipação antes do pico sair do atraso e
// volta com a soltura de 80 ms depois.
TEST(LimitadorPico, RampaAntesESolturaDepois) {
  const double fs = 44100.0;
  LimitadorPico lim;
  lim.teto = -1.0;
  lim.preparar(fs);
  const int A = lim.antecipacao();
  ASSERT_EQ(A, 221);
  const int pico = 3000, n = 3000 + int(0.5 * fs);
  std::vector<double> g(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double l = i == pico ? 1.0 : 0.25, r = 0.25;
    lim.processar(l, r);
    g[size_t(i)] = r / 0.25;  // o canal direito é constante: revela o ganho aplicado
  }
  const int sai = pico + A + DetectorPico::kAtraso;  // quadro em que o pico deixa o atraso
  EXPECT_EQ(g[size_t(sai - A - 40)], 1.0);
  for (int i = sai - A + DetectorPico::kAtraso; i < sai; ++i) EXPECT_LE(g[size_t(i + 1)], g[size_t(i)] + 1e-15) << i;
  // O detector lê o impulso isolado pela própria amostra (1,0): o ganho na saída do
  // pico leva a amostra ao limiar.
  const double limiar = std::pow(10.0, -1.15 / 20.0);
  EXPECT_LT(g[size_t(sai)], 0.95);
  EXPECT_LE(g[size_t(sai)] * 1.0, limiar + 1e-12);
  // Soltura: 80 ms depois recuperou mais de metade do caminho, e sobe sempre.
  const int depois = sai + int(0.08 * fs) + A;
  EXPECT_GT(g[size_t(depois)], 1.0 - (1.0 - g[size_t(sai)]) * 0.5);
  EXPECT_LT(g[size_t(depois)], 1.0);
  for (int i = sai + 20; i < n - 1; ++i) EXPECT_GE(g[size_t(i + 1)] + 1e-15, g[size_t(i)]) << i;
}

// Sinais pequenos passam pela saturação com ganho unitário: tanh(kx)/k ≈ x.
TEST(Cadeia, SaturacaoTransparenteEmSinalPequeno) {
  const double fs = 44100.0;
  const Estereo m = musica(1.0, fs, 1e-3);
  Cadeia a, b;
  a.ajustes = neutros();
  b.ajustes = neutros();
  b.ajustes.saturacao = 0.15;
  const Estereo sa = passar(a, m, fs), sb = passar(b, m, fs);
  for (size_t i = 0; i < m.n(); i += 7) ASSERT_NEAR(sb.l[i], sa.l[i], 1e-8) << i;
  // Em nível alto ela comprime: o pico cai.
  const Estereo alto = musica(1.0, fs, 1.0);
  Cadeia c, d;
  c.ajustes = neutros(), d.ajustes = neutros();
  c.ajustes.teto = d.ajustes.teto = 20.0;  // tira o limitador do caminho
  d.ajustes.saturacao = 0.15;
  passar(c, alto, fs);
  passar(d, alto, fs);
  EXPECT_LT(d.detectorSaida().maximo(), c.detectorSaida().maximo() * 0.95);
}

// O grave em mono some com o grave em antifase e mantém o grave em fase;
// a largura mexe só no lado das faixas de cima.
TEST(Cadeia, GraveMonoELargura) {
  const double fs = 44100.0;
  Estereo fase = senoTrechos(50.0, fs, {{-12, 3.0}}), anti = fase;
  for (double& v : anti.r) v = -v;
  auto energiaSaida = [&](const Estereo& e, bool mono) {
    Cadeia c;
    c.ajustes = neutros();
    c.ajustes.graveMono = mono;
    const Estereo s = passar(c, e, fs);
    return energia(s.l) + energia(s.r);
  };
  const double e0 = energia(fase.l) + energia(fase.r);
  EXPECT_NEAR(10 * std::log10(energiaSaida(fase, true) / e0), 0.0, 0.1);
  EXPECT_LT(10 * std::log10(energiaSaida(anti, true) / e0), -25.0);
  EXPECT_NEAR(10 * std::log10(energiaSaida(anti, false) / e0), 0.0, 0.1);

  // Mono (L = R) com largura 1,05: o lado é silêncio, nada muda.
  const Estereo mono = musica(1.0, fs);
  Estereo igual = mono;
  igual.r = igual.l;
  Cadeia c;
  c.ajustes.largura = 1.05;
  const Estereo s = passar(c, igual, fs);
  EXPECT_EQ(s.l, s.r);
}

// n = 0: saída vazia; os medidores da saída viram só os L quadros de silêncio.
TEST(Cadeia, SinalVazio) {
  Cadeia c;
  c.processarTudo(nullptr, nullptr, nullptr, nullptr, 0, 44100.0);
  EXPECT_EQ(c.medidorSaida().integrado(), -70.0);
  EXPECT_EQ(c.medidorSaida().faixaDinamica(), 0.0);
  EXPECT_DOUBLE_EQ(c.detectorSaida().picoDb(), -240.0);
}

// Frequências na Nyquist ou acima viram o limite do filtro, nunca um filtro instável.
TEST(SecaoBiquad, FrequenciaAcimaDaNyquist) {
  SecaoBiquad lp, hp, pg, pa, sn;
  lp.passaBaixas(6000, 8000);
  hp.passaAltas(4000, 8000);
  pg.prateleiraGrave(5000, 6.0, 8000);
  pa.prateleiraAguda(9000, 3.0, 8000);
  sn.sino(4000, 0.9, 3.0, 8000);
  for (double x : {1.0, -0.5, 0.25}) {
    EXPECT_EQ(lp.processar(x, 0), x);
    EXPECT_EQ(hp.processar(x, 0), 0.0);
    EXPECT_NEAR(pg.processar(x, 0), x * std::pow(10.0, 6.0 / 20.0), 1e-12);
    EXPECT_EQ(pa.processar(x, 0), x);
    EXPECT_EQ(sn.processar(x, 0), x);
  }
  // A 8 kHz a cadeia padrão inteira continua estável e finita.
  const double fs = 8000.0;
  const Estereo m = musica(3.0, fs, 2.0);
  Cadeia c;
  c.ajustes.entradaDb = 12;
  c.ajustes.agudoDb = 3.5;
  const Estereo s = passar(c, m, fs);
  for (size_t i = 0; i < s.n(); ++i) ASSERT_TRUE(std::isfinite(s.l[i]) && std::fabs(s.l[i]) < 1.0) << i;
}

// A forma direta II transposta, conferida contra a equação de diferenças.
TEST(SecaoBiquad, FormaDiretaIITransposta) {
  SecaoBiquad s;
  s.sino(1000, 0.9, 4.0, 44100);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 200; ++i) {
    const double x = std::sin(i * 0.3) + (i == 3 ? 1.0 : 0.0);
    const double y = s.processar(x, 1);
    const double ref = s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
    ASSERT_NEAR(y, ref, 1e-12) << i;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
  }
}

// A procura renderiza a parte antes do empurrão uma vez só: o par
// renderizarAntes/renderizarDepois dá, bit a bit, o que processarTudo dá, para
// qualquer empurrão e também para n = 0.
TEST(Cadeia, RenderEmDuasPartesIgualAoInteiro) {
  const double fs = 44100.0;
  for (size_t n : {size_t(0), size_t(100), size_t(3 * 44100)}) {
    const Estereo m = musica(double(n) / fs + 1e-9, fs, 0.8, 5);
    Cadeia inteira, partes;
    for (Cadeia* c : {&inteira, &partes}) {
      c->ajustes.entradaDb = 2;
      c->ajustes.graveDb = 1.5;
      c->ajustes.agudoDb = -2;
      c->ajustes.largura = 1.05;
      c->ajustes.forca = 0.7;
    }
    Estereo antes = m;
    std::vector<double> caudaL, caudaR;
    partes.renderizarAntes(antes.l.data(), antes.r.data(), n, fs, caudaL, caudaR);
    EXPECT_EQ(caudaL.size(), size_t(partes.latencia()));
    for (double push : {-6.0, 0.0, 7.5, 18.0}) {
      inteira.ajustes.empurraoDb = partes.ajustes.empurraoDb = push;
      Estereo a, b;
      a.l.resize(n), a.r.resize(n), b.l.resize(n), b.r.resize(n);
      inteira.processarTudo(m.l.data(), m.r.data(), a.l.data(), a.r.data(), n, fs);
      partes.renderizarDepois(antes.l.data(), antes.r.data(), caudaL, caudaR, b.l.data(), b.r.data(), n);
      ASSERT_EQ(a.l, b.l) << n << " " << push;
      ASSERT_EQ(a.r, b.r) << n << " " << push;
      EXPECT_EQ(inteira.medidorSaida().integrado(), partes.medidorSaida().integrado());
      EXPECT_EQ(inteira.medidorSaida().faixaDinamica(), partes.medidorSaida().faixaDinamica());
      EXPECT_EQ(inteira.detectorSaida().maximo(), partes.detectorSaida().maximo());
    }
  }
}

// O caminho em bloco (antes e depois do empurrão) vale o quadro a quadro em
// qualquer largura de vetor que a CPU tenha, com o limitador trabalhando muito
// (empurrão de 18 dB), um tamanho que não é múltiplo de bloco nem de vetor, e
// também com a saída em float.
TEST(Cadeia, RenderEmBlocosIgualEmQualquerLargura) {
  const double fs = 44100.0;
  const size_t n = 2 * 44100 + 5;
  const Estereo m = musica(double(n) / fs + 1e-9, fs, 0.9, 3);
  auto ajustar = [](Cadeia& c) {
    c.ajustes.entradaDb = 3;
    c.ajustes.graveDb = 2;
    c.ajustes.largura = 1.05;
    c.ajustes.empurraoDb = 18;
    c.ajustes.saturacao = 0.15;
  };
  Cadeia inteira;
  ajustar(inteira);
  Estereo a;
  a.l.resize(n), a.r.resize(n);
  inteira.processarTudo(m.l.data(), m.r.data(), a.l.data(), a.r.data(), n, fs);
  for (int w : {2, 4, 8}) {
    forcarLarguraVetor(w);
    if (larguraVetor() != w) continue;  // a CPU não tem essa largura
    Cadeia partes;
    ajustar(partes);
    Estereo antes = m;
    std::vector<double> caudaL, caudaR;
    partes.renderizarAntes(antes.l.data(), antes.r.data(), n, fs, caudaL, caudaR);
    Estereo b;
    b.l.resize(n), b.r.resize(n);
    partes.renderizarDepois(antes.l.data(), antes.r.data(), caudaL, caudaR, b.l.data(), b.r.data(), n);
    EXPECT_EQ(a.l, b.l) << w;
    EXPECT_EQ(a.r, b.r) << w;
    EXPECT_EQ(inteira.medidorSaida().integrado(), partes.medidorSaida().integrado()) << w;
    EXPECT_EQ(inteira.detectorSaida().maximo(), partes.detectorSaida().maximo()) << w;
    std::vector<float> fl(n), fr(n);
    partes.renderizarDepois(antes.l.data(), antes.r.data(), caudaL, caudaR, fl.data(), fr.data(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(fl[i], static_cast<float>(a.l[i])) << w << " " << i;
      ASSERT_EQ(fr[i], static_cast<float>(a.r[i])) << w << " " << i;
    }
  }
  forcarLarguraVetor(0);
}

// A tanh da saturação (sem desvios, para rodar em vetores) fica a poucos ulp
// da tanh da biblioteca em toda a faixa, é ímpar e satura em ±1.
TEST(Saturacao, TanhPertoDaBiblioteca) {
  const double xs[] = {0.0,  1e-300, 1e-12, 1e-6, 0.001, 0.03, 0.1,  0.3466, 0.5, 0.55,
                       0.7,  1.0,    1.5,   2.0,  3.0,   5.0,  10.0, 19.99,  20.0, 20.5, 300.0};
  for (double x : xs) {
    for (double s : {1.0, -1.0}) {
      const double y = s * x;
      const Par v = vet::tanhV<2>(Par{y, -y});
      const double ref = std::tanh(y);
      const double ulp = std::fabs(std::nextafter(ref, 2.0) - ref);
      EXPECT_LE(std::fabs(v[0] - ref), 4 * ulp + 1e-320) << y;
      EXPECT_EQ(v[1], -v[0]) << y;
      EXPECT_LE(std::fabs(v[0]), 1.0) << y;
    }
  }
  EXPECT_EQ(vet::tanhV<2>(Par{25.0, -25.0})[0], 1.0);
  EXPECT_EQ(vet::tanhV<2>(Par{25.0, -25.0})[1], -1.0);
}
