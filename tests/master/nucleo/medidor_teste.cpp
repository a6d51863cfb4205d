// Medidores contra os sinais de conformidade EBU (Tech 3341 e 3342),
// sintetizados aqui a partir das definições publicadas, e os casos de borda.
#include <gtest/gtest.h>

#include <complex>

#include <cmath>

#include "master/nucleo/blocos.h"
#include "master/nucleo/medidor.h"
#include "sinais.h"

using namespace velmo::master;
using namespace velmo::master::teste;

namespace {

struct Leitura {
  double integrado, lra, picoDb;
};

Leitura medir(const Estereo& s, double fs) {
  Medidor m;
  m.preparar(fs);
  DetectorPico d;
  for (size_t i = 0; i < s.n(); ++i) {
    m.alimentar(s.l[i], s.r[i]);
    d.alimentar(s.l[i], s.r[i]);
  }
  return {m.integrado(), m.faixaDinamica(), d.picoDb()};
}

}  // namespace

// Tech 3341, casos 1 a 5: senoide de 1 kHz em estéreo, níveis em dBFS de pico.
TEST(Medidor, ConformidadeTech3341Integrado) {
  struct Caso {
    const char* nome;
    std::initializer_list<Trecho> trechos;
    double esperado;
  };
  const Caso casos[] = {
      {"1", {{-23, 20}}, -23.0},
      {"2", {{-33, 20}}, -33.0},
      {"3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
      {"4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
      {"5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
  };
  for (double fs : {48000.0, 44100.0}) {
    for (const Caso& c : casos) {
      const Leitura r = medir(senoTrechos(1000.0, fs, c.trechos), fs);
      EXPECT_NEAR(r.integrado, c.esperado, 0.1) << "caso " << c.nome << " a " << fs;
    }
  }
}

// Tech 3342, casos 1 a 4: trechos de 20 s de senoide de 1 kHz.
TEST(Medidor, ConformidadeTech3342FaixaDinamica) {
  struct Caso {
    const char* nome;
    std::initializer_list<Trecho> trechos;
    double esperado;
  };
  const Caso casos[] = {
      {"1", {{-20, 20}, {-30, 20}}, 10.0},
      {"2", {{-20, 20}, {-15, 20}}, 5.0},
      {"3", {{-40, 20}, {-20, 20}}, 20.0},
      {"4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0},
  };
  for (double fs : {48000.0, 44100.0}) {
    for (const Caso& c : casos) {
      const Leitura r = medir(senoTrechos(1000.0, fs, c.trechos), fs);
      EXPECT_NEAR(r.lra, c.esperado, 1.0) << "caso " << c.nome << " a " << fs;
    }
  }
}

// Tech 3341, casos 15 a 19 (48 kHz): senoides de fs/4, fs/6 e fs/8 com fases
// que escondem o pico entre as amostras. Tolerância +0,2 / −0,4 dB.
TEST(DetectorPico, ConformidadeTech3341PicoReal) {
  struct Caso {
    const char* nome;
    double freq, amplitude, fase, esperado;
  };
  const double fs = 48000.0;
  const Caso casos[] = {
      {"15", fs / 4, 0.5, 0.0, -6.0},  {"16", fs / 4, 0.5, 45.0, -6.0},
      {"17", fs / 6, 0.5, 60.0, -6.0}, {"18", fs / 8, 0.5, 67.5, -6.0},
      {"19", fs / 4, 1.41, 45.0, 3.0},
  };
  for (const Caso& c : casos) {
    // Entrada em rampa de 20 ms: um começo abrupto é um degrau, e o pico do
    // degrau interpolado (Gibbs) não faz parte do sinal definido.
    Estereo s = senoFase(c.freq, fs, c.amplitude, c.fase, 1.0);
    for (size_t i = 0; i < 960; ++i) {
      const double g = 0.5 - 0.5 * std::cos(kPi * double(i) / 960.0);
      s.l[i] *= g;
      s.r[i] *= g;
    }
    const Leitura r = medir(s, fs);
    EXPECT_LE(r.picoDb, c.esperado + 0.2) << "caso " << c.nome;
    EXPECT_GE(r.picoDb, c.esperado - 0.4) << "caso " << c.nome;
  }
}

// 997 Hz em fundo de escala nos dois canais lê 0,00 LUFS (±0,01) e LRA 0 a
// 44,1 e 48 kHz. Nas outras taxas o projeto bilinear com as constantes fixas
// desvia um pouco (−0,03 LU a 192 kHz): 0,05 de folga ali.
TEST(Medidor, Seno997FundoDeEscalaLeZero) {
  for (double fs : {44100.0, 48000.0, 8000.0, 96000.0, 192000.0}) {
    const Leitura r = medir(senoTrechos(997.0, fs, {{0.0, 5.0}}), fs);
    const double tol = (fs == 44100.0 || fs == 48000.0) ? 0.01 : 0.05;
    EXPECT_NEAR(r.integrado, 0.0, tol) << fs;
    EXPECT_NEAR(r.lra, 0.0, 1e-9) << fs;
  }
}

TEST(Medidor, QuadrosPorSubBloco) {
  Medidor m;
  for (auto [fs, q] : {std::pair{44100.0, 4410}, {48000.0, 4800}, {8000.0, 800}, {44105.0, 4411}, {1.0, 1}}) {
    m.preparar(fs);
    EXPECT_EQ(m.quadrosPorBloco(), q) << fs;
  }
}

TEST(Medidor, SilencioDigital) {
  const Leitura r = medir(senoTrechos(1000.0, 44100.0, {{-400.0, 10.0}}), 44100.0);
  EXPECT_EQ(r.integrado, -70.0);
  EXPECT_EQ(r.lra, 0.0);
  Estereo zeros;
  zeros.l.assign(44100, 0.0);
  zeros.r.assign(44100, 0.0);
  const Leitura z = medir(zeros, 44100.0);
  EXPECT_EQ(z.integrado, -70.0);
  EXPECT_EQ(z.lra, 0.0);
  EXPECT_DOUBLE_EQ(z.picoDb, -240.0);
}

// Menos de 400 ms: nenhum bloco de 400 ms. Menos de 3 s: nenhum bloco curto.
// O sub-bloco aberto no fim nunca conta.
TEST(Medidor, SinaisCurtos) {
  const double fs = 44100.0;
  Medidor m;
  m.preparar(fs);
  for (int i = 0; i < 4 * 4410 - 1; ++i) m.alimentar(0.5, -0.5);
  EXPECT_EQ(m.blocos100().size(), 3u);
  EXPECT_EQ(m.integrado(), -70.0);
  m.alimentar(0.5, -0.5);
  ASSERT_EQ(m.blocos400().size(), 1u);
  EXPECT_GT(m.integrado(), -70.0);

  const Leitura r = medir(senoTrechos(1000.0, fs, {{-20, 2.9}}), fs);
  EXPECT_NEAR(r.integrado, -20.0, 0.05);
  EXPECT_EQ(r.lra, 0.0);
  // Exatamente um bloco curto (3,0 s) sobrevive: LRA 0.
  Medidor um;
  um.preparar(fs);
  const Estereo s = senoTrechos(1000.0, fs, {{-20, 3.0}});
  for (size_t i = 0; i < s.n(); ++i) um.alimentar(s.l[i], s.r[i]);
  EXPECT_EQ(um.blocos3s().size(), 1u);
  EXPECT_EQ(um.faixaDinamica(), 0.0);
}

// As portas são estritas: um bloco de exatamente −70 LUFS é descartado, e um
// bloco exatamente no limiar relativo também.
TEST(Medidor, PortasEstritas) {
  double e70 = std::pow(10.0, (-70.0 + 0.691) / 10.0);
  for (int i = 0; i < 64 && loudnessDe(e70) != -70.0; ++i)
    e70 = loudnessDe(e70) < -70.0 ? std::nextafter(e70, 1.0) : std::nextafter(e70, 0.0);
  ASSERT_EQ(loudnessDe(e70), -70.0);
  EXPECT_EQ(Medidor::integradoDe({e70, e70, e70}), -70.0);
  EXPECT_EQ(Medidor::faixaDinamicaDe({e70, e70, e70}), 0.0);
  const double acima = e70 * (1 + 1e-12);
  EXPECT_GT(Medidor::integradoDe({e70, acima}), -70.0);

  // Porta relativa: blocos 10 LU abaixo da média dos que passam na absoluta
  // ficam fora; só os fortes contam.
  const double forte = std::pow(10.0, (-20.0 + 0.691) / 10.0);
  const double fraco = std::pow(10.0, (-45.0 + 0.691) / 10.0);
  EXPECT_NEAR(Medidor::integradoDe({forte, forte, fraco, fraco}), -20.0, 1e-9);
  // LRA: percentis 10 e 95 com arredondamento metade-para-longe-do-zero.
  std::vector<double> escada;
  for (int k = 0; k < 21; ++k) escada.push_back(std::pow(10.0, (-30.0 + k + 0.691) / 10.0));
  // n = 21: i10 = round(2.0) = 2, i95 = round(19.0) = 19 → 17 LU.
  EXPECT_NEAR(Medidor::faixaDinamicaDe(escada), 17.0, 1e-9);
  escada.pop_back();  // n = 20: i10 = round(1.9) = 2, i95 = round(18.05) = 18 → 16 LU
  EXPECT_NEAR(Medidor::faixaDinamicaDe(escada), 16.0, 1e-9);
  EXPECT_EQ(Medidor::faixaDinamicaDe({forte}), 0.0);
}

// Um impulso de fundo de escala depois de silêncio: nos kTaps quadros seguintes
// cada quadro lê o maior peso das quatro fases naquela posição, e `maximo` fica
// com o maior deles. A amostra entra na medida (fase 0): o impulso lê 1,0, não
// os 0,9727 de um filtro que só olhava entre as amostras.
TEST(DetectorPico, ImpulsoDepoisDeSilencio) {
  DetectorPico d;
  for (int i = 0; i < 40; ++i) d.alimentar(0, 0);
  double maior = 0;
  for (int j = 0; j < DetectorPico::kTaps; ++j) {
    const double v = d.alimentar(j == 0 ? 1.0 : 0.0, 0.0);
    double esperado = 0;
    for (int k = 0; k < 4; ++k) esperado = std::max(esperado, std::fabs(DetectorPico::coeficiente(k, j)));
    EXPECT_DOUBLE_EQ(v, esperado) << j;
    maior = std::max(maior, v);
  }
  EXPECT_EQ(maior, 1.0);
  EXPECT_EQ(d.maximo(), 1.0);
  // Depois que o impulso sai da história, o quadro volta a 0.
  EXPECT_EQ(d.alimentar(0, 0), 0.0);
}

// As fases: a 0 é a própria amostra; as três entre amostras são espelhos (1 e 3) e,
// até 20 kHz, têm módulo a 0,1 dB de 1 e atraso kAtraso − k/4 (erro complexo pequeno),
// a 44,1 e a 48 kHz. O filtro antigo perdia 2 a 5 dB nas fases do meio perto de 18–20 kHz.
TEST(DetectorPico, FasesPlanasAte20kHz) {
  constexpr int N = DetectorPico::kTaps, A = DetectorPico::kAtraso;
  for (int j = 0; j < N; ++j) {
    EXPECT_EQ(DetectorPico::coeficiente(0, j), j == A ? 1.0 : 0.0);
    EXPECT_DOUBLE_EQ(DetectorPico::coeficiente(1, j), DetectorPico::coeficiente(3, N - 1 - j));
  }
  for (double fs : {44100.0, 48000.0}) {
    for (int k = 1; k <= 3; ++k) {
      double piorDb = 0, piorErro = 0, somaAbs = 0;
      for (int j = 0; j < N; ++j) somaAbs += std::fabs(DetectorPico::coeficiente(k, j));
      EXPECT_LE(somaAbs, DetectorPico::kCota) << "a cota cobre a fase " << k;
      for (double f = 0; f <= 20000; f += 250) {
        const double w = 2 * kPi * f / fs;
        std::complex<double> h = 0;
        for (int j = 0; j < N; ++j) h += DetectorPico::coeficiente(k, j) * std::polar(1.0, -w * j);
        piorDb = std::max(piorDb, std::fabs(20 * std::log10(std::abs(h))));
        piorErro = std::max(piorErro, std::abs(h - std::polar(1.0, -w * (A - k * 0.25))));
      }
      EXPECT_LT(piorDb, 0.1) << fs << " fase " << k;
      EXPECT_LT(piorErro, 0.012) << fs << " fase " << k;
    }
  }
}

// O canal direito é medido tanto quanto o esquerdo.
TEST(DetectorPico, OsDoisCanais) {
  DetectorPico d;
  for (int i = 0; i < 60; ++i) d.alimentar(0.1, i == 20 ? -0.8 : 0.0);
  EXPECT_NEAR(d.maximo(), 0.8, 1e-12);
}

// Os atalhos dão exatamente o mesmo: `alimentarMaximo` chega ao mesmo máximo e
// `alimentarAcimaDe` devolve o valor exato sempre que ele passa do limiar.
TEST(DetectorPico, AtalhosIguaisAoCalculoCompleto) {
  for (double ganho : {0.05, 0.5, 1.3}) {
    const Estereo m = musica(3.0, 44100.0, ganho, 7);
    DetectorPico cheio, soMax, acima;
    const double limiar = 0.6 * ganho;
    for (size_t i = 0; i < m.n(); ++i) {
      const double v = cheio.alimentar(m.l[i], m.r[i]);
      soMax.alimentarMaximo(m.l[i], m.r[i]);
      const double a = acima.alimentarAcimaDe(m.l[i], m.r[i], limiar);
      if (v > limiar) {
        ASSERT_EQ(a, v) << i;
      } else {
        ASSERT_LE(a, limiar) << i;
      }
    }
    EXPECT_EQ(soMax.maximo(), cheio.maximo()) << ganho;
  }
}

// Cada quadro vale max |Σ_j c(k, j)·x[n − j]| nas quatro fases e nos dois
// canais, somado da amostra mais antiga para a mais nova.
TEST(DetectorPico, ValorDoQuadroPelaFormula) {
  const Estereo m = musica(0.2, 44100.0, 0.9, 9);
  DetectorPico d;
  for (size_t n = 0; n < m.n(); ++n) {
    const double v = d.alimentar(m.l[n], m.r[n]);
    double ref = 0;
    for (const auto* x : {&m.l, &m.r}) {
      for (int k = 0; k < 4; ++k) {
        double y = 0;
        for (int j = DetectorPico::kTaps - 1; j >= 0; --j)
          y += DetectorPico::coeficiente(k, j) * (n >= size_t(j) ? (*x)[n - size_t(j)] : 0.0);
        if (k == 0) y = n >= size_t(DetectorPico::kAtraso) ? (*x)[n - DetectorPico::kAtraso] : 0.0;
        ref = std::max(ref, std::fabs(y));
      }
    }
    ASSERT_EQ(v, ref) << n;
  }
}

// Em blocos, o mesmo máximo; e a história fica exata: depois de um bloco,
// os valores quadro a quadro seguem iguais aos de quem foi alimentado quadro a quadro.
TEST(DetectorPico, BlocoIgualAQuadroAQuadro) {
  for (double ganho : {0.02, 0.6, 1.4}) {
    const Estereo m = musica(2.0, 44100.0, ganho, 13);
    DetectorPico quadro, bloco;
    size_t i = 0;
    for (size_t tam : {size_t(1), size_t(7), size_t(12), size_t(13), size_t(64), size_t(65), size_t(1000), size_t(30000)}) {
      for (size_t j = i; j < i + tam; ++j) quadro.alimentar(m.l[j], m.r[j]);
      bloco.alimentarMaximo(m.l.data() + i, m.r.data() + i, tam);
      i += tam;
      ASSERT_EQ(bloco.maximo(), quadro.maximo()) << ganho << " " << i;
      // Um quadro avulso depois do bloco: mesmo valor.
      ASSERT_EQ(bloco.alimentar(m.l[i], m.r[i]), quadro.alimentar(m.l[i], m.r[i])) << ganho << " " << i;
      ++i;
    }
    bloco.alimentarMaximo(m.l.data() + i, m.r.data() + i, m.n() - i);
    for (; i < m.n(); ++i) quadro.alimentar(m.l[i], m.r[i]);
    EXPECT_EQ(bloco.maximo(), quadro.maximo()) << ganho;
  }
}

TEST(Medidor, AlimentarMedidoresIgualAQuadroAQuadro) {
  const Estereo m = musica(5.0, 48000.0, 0.8, 21);
  Medidor a, b;
  a.preparar(48000.0);
  b.preparar(48000.0);
  DetectorPico da, db;
  for (size_t i = 0; i < m.n(); ++i) {
    a.alimentar(m.l[i], m.r[i]);
    da.alimentar(m.l[i], m.r[i]);
  }
  alimentarMedidores(b, db, m.l.data(), m.r.data(), m.n());
  EXPECT_EQ(a.blocos100(), b.blocos100());
  EXPECT_EQ(a.integrado(), b.integrado());
  EXPECT_EQ(a.faixaDinamica(), b.faixaDinamica());
  EXPECT_EQ(da.maximo(), db.maximo());
}

// Os laços em bloco dão os valores do detector quadro a quadro em toda largura
// de vetor da CPU: o maior valor (com os atalhos pela cota) e o ganho pedido
// ao limitador. A senoide que cresce devagar e os impulsos batem um máximo
// novo a cada trecho, o caso em que um atalho errado perderia o pico.
TEST(DetectorPico, LacosEmBlocoIguaisAoQuadroAQuadro) {
  const double fs = 44100.0;
  Estereo crescente;
  for (size_t i = 0; i < 20000; ++i) {
    const double a = 0.05 + 0.9 * double(i) / 20000.0;
    crescente.l.push_back(a * std::sin(0.37 * double(i)));
    crescente.r.push_back(0.8 * a * std::cos(0.21 * double(i)));
  }
  // Impulsos isolados e cada vez maiores, em todas as posições dentro de um
  // trecho de vetor: o valor máximo vem quadros depois do impulso, só pela história.
  Estereo impulsos;
  impulsos.l.assign(40 * 33, 0.0);
  impulsos.r.assign(40 * 33, 0.0);
  for (size_t k = 0; k < 40; ++k) (k % 2 ? impulsos.r : impulsos.l)[k * 33] = 0.1 + 0.02 * double(k);
  const Estereo sinais[] = {musica(1.0, fs, 0.9, 5), musica(1.0, fs, 0.05, 6), crescente, impulsos};
  for (const Estereo& s : sinais) {
    // kTaps − 1 quadros de silêncio antes: a história que o detector começa zerada.
    constexpr size_t H = DetectorPico::kTaps - 1;
    std::vector<double> l(H, 0.0), r(H, 0.0);
    l.insert(l.end(), s.l.begin(), s.l.end());
    r.insert(r.end(), s.r.begin(), s.r.end());
    const size_t n = s.n();
    DetectorPico d;
    std::vector<double> valores(n);
    for (size_t i = 0; i < n; ++i) valores[i] = d.alimentar(s.l[i], s.r[i]);
    const double limiar = 0.5 * d.maximo();
    for (int w : {2, 4, 8}) {
      forcarLarguraVetor(w);
      if (larguraVetor() != w) continue;  // a CPU não tem essa largura
      EXPECT_EQ(maximoPico(l.data() + H, r.data() + H, n, 0.0), d.maximo()) << w;
      std::vector<double> v(n), q(n);
      valoresPico(l.data() + H, r.data() + H, n, v.data());
      ganhosPedidos(l.data() + H, r.data() + H, n, limiar, q.data());
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(v[i], valores[i]) << w << " " << i;
        ASSERT_EQ(q[i], valores[i] > limiar ? limiar / valores[i] : 1.0) << w << " " << i;
      }
    }
    forcarLarguraVetor(0);
  }
}
