#include "ia/deteccao.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "projeto/musica.h"
#include "sinais.h"

using namespace velmo;
using namespace velmo::ia;
using namespace velmo::teste;

TEST(Mono, MediaDosCanaisLimitadaEmSegundosENaoFinitosComoZero) {
  grafo::BufferAudio b(3, 100, 10.0);
  for (size_t i = 0; i < 100; ++i) {
    b.canais[0][i] = 3.0f;
    b.canais[1][i] = float(i);
    b.canais[2][i] = i == 5 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
  }
  const auto m = mono(b, 2.55);  // floor(25.5) = 25 amostras
  ASSERT_EQ(m.size(), 25u);
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  EXPECT_FLOAT_EQ(m[6], 3.0f);
  EXPECT_FLOAT_EQ(m[5], (3.0f + 5.0f) / 3.0f);
  EXPECT_EQ(mono(b, 100).size(), 100u);
  EXPECT_TRUE(mono(grafo::BufferAudio(), 10).empty());
}

TEST(Fft, IgualADftDiretaENaoMexeEmTamanhoQueNaoEPotenciaDeDois) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (size_t n : {2u, 16u, 256u}) {
    std::vector<double> re(n), im(n);
    for (size_t i = 0; i < n; ++i) re[i] = u(g), im[i] = u(g);
    auto r2 = re, i2 = im;
    fft(r2, i2);
    for (size_t k = 0; k < n; ++k) {
      double sr = 0, si = 0;
      for (size_t t = 0; t < n; ++t) {
        const double a = -2 * std::numbers::pi * double(k * t) / double(n);
        sr += re[t] * std::cos(a) - im[t] * std::sin(a);
        si += re[t] * std::sin(a) + im[t] * std::cos(a);
      }
      EXPECT_NEAR(r2[k], sr, 1e-9) << n << " " << k;
      EXPECT_NEAR(i2[k], si, 1e-9) << n << " " << k;
    }
  }
  std::vector<double> re{1, 2, 3}, im{0, 0, 0};
  fft(re, im);
  EXPECT_EQ(re, (std::vector<double>{1, 2, 3}));
}

TEST(Pearson, CasosConhecidos) {
  std::vector<double> a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, b(12), c(12, 4.0);
  for (int i = 0; i < 12; ++i) b[size_t(i)] = -2.0 * a[size_t(i)] + 1;
  EXPECT_NEAR(pearson(a, a), 1.0, 1e-12);
  EXPECT_NEAR(pearson(a, b), -1.0, 1e-12);
  EXPECT_EQ(pearson(a, c), 0.0);  // variância nula: divide por 1
}

TEST(Silencio, NenhumDetectorAcha) {
  const grafo::BufferAudio b(2, size_t(20 * SR), SR);
  EXPECT_FALSE(detectarBpm(b));
  EXPECT_FALSE(detectarTom(b));
  EXPECT_FALSE(detectarNota(b));
}

TEST(DetectarBpm, MetronomoExatoDevolveInteiro) {
  for (double bpm : {128.0, 70.0, 97.0, 120.0, 140.0}) {
    const auto r = detectarBpm(metronomo(bpm, 30));
    ASSERT_TRUE(r) << bpm;
    EXPECT_EQ(*r, bpm);
  }
  // Acima de ~150 BPM o período do estalo cai entre quadros de 128 amostras e
  // a autocorrelação puxa para o atraso inteiro: erro de até ~0,3 BPM.
  for (double bpm : {150.0, 160.0, 174.0, 180.0}) {
    const auto r = detectarBpm(metronomo(bpm, 30));
    ASSERT_TRUE(r) << bpm;
    EXPECT_NEAR(*r, bpm, 0.35);
  }
}

TEST(DetectarBpm, AndamentoFracionarioComDuasCasas) {
  const auto r = detectarBpm(metronomo(123.87, 40));
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r, 123.87, 0.15);
  EXPECT_NEAR(std::round(*r * 100), *r * 100, 1e-9);  // duas casas, no máximo
  EXPECT_NE(std::round(*r), *r);
}

TEST(DetectarBpm, MinimoDe400Quadros) {
  // 400 quadros de 128 com janela de 256: 51 456 amostras.
  EXPECT_FALSE(detectarBpm(metronomo(128, 51455 / SR)));
  EXPECT_TRUE(detectarBpm(metronomo(128, 51456 / SR)));
}

TEST(DetectarBpm, PulaAIntroELeNoMaximo45Segundos) {
  // 60 s: pula 9 s. Estalos só antes disso, ou só depois de 9 + 45 s, não contam.
  EXPECT_FALSE(detectarBpm(metronomo(128, 60, 0, 8.99)));
  EXPECT_FALSE(detectarBpm(metronomo(128, 60, 54.01)));
  EXPECT_EQ(detectarBpm(metronomo(128, 60, 9.0, 54)).value_or(0), 128);
  // 140 s ou mais: pula 20 s.
  EXPECT_FALSE(detectarBpm(metronomo(128, 150, 0, 19.99)));
  EXPECT_EQ(detectarBpm(metronomo(128, 150, 20.0, 65)).value_or(0), 128);
}

TEST(DetectarBpm, SomContinuoNaoTemAndamento) {
  // Tons puros parados: só as ondulações da janela, nenhum ataque. (Dois tons
  // juntos batem na diferença das frequências, e isso a envoltória vê como ataques.)
  EXPECT_FALSE(detectarBpm(seno(440, 10)));
  EXPECT_FALSE(detectarBpm(seno(1000, 10, 0.001)));
  // Um tom que liga e desliga em 120 BPM tem.
  auto pulsos = seno(440, 10);
  for (size_t i = 0; i < pulsos.frames(); ++i)
    if (std::fmod(double(i) / SR, 0.5) >= 0.25) pulsos.canais[0][i] = 0;
  EXPECT_EQ(detectarBpm(pulsos).value_or(0), 120);
}

TEST(DetectarBpm, CanaisETaxaNaoMudamOResultado) {
  EXPECT_EQ(detectarBpm(metronomo(128, 30, 0, 1e9, 8)).value_or(0), 128);
  // 48 kHz: hop de 140 amostras
  grafo::BufferAudio b(1, size_t(30 * 48000), 48000);
  for (int k = 0; k * 60.0 / 128 < 30; ++k) estalo(b, k * 60.0 / 128);
  EXPECT_EQ(detectarBpm(b).value_or(0), 128);
}

namespace {
// Acordes de `harmonicos` senos por nota, cada um por `segundosCada`.
grafo::BufferAudio acordes(const std::vector<std::vector<int>>& seq, double segundosCada,
                           int harmonicos = 1) {
  const size_t porAcorde = size_t(segundosCada * SR);
  grafo::BufferAudio b(1, porAcorde * seq.size(), SR);
  for (size_t a = 0; a < seq.size(); ++a)
    for (int m : seq[a]) {
      const double f = 440 * std::pow(2.0, (m - 69) / 12.0);
      for (size_t i = 0; i < porAcorde; ++i) {
        const double t = double(i) / SR;
        double v = 0;
        for (int h = 1; h <= harmonicos; ++h) v += std::sin(2 * std::numbers::pi * f * h * t) / h;
        b.canais[0][a * porAcorde + i] += float(0.1 * v);
      }
    }
  return b;
}
}  // namespace

TEST(DetectarTom, ProgressoesSinteticas) {
  // lá menor: Am Dm Em Am, com harmônicos
  auto am = detectarTom(acordes({{57, 60, 64}, {50, 53, 57}, {52, 55, 59}, {57, 60, 64}}, 2, 3));
  ASSERT_TRUE(am);
  EXPECT_EQ(am->raiz, 9);
  EXPECT_EQ(am->modo, ModoEscala::Menor);
  EXPECT_GT(am->certeza, 0.5);
  EXPECT_LE(am->certeza, 1.0);
  // ré maior: D G A D
  auto d = detectarTom(acordes({{62, 66, 69}, {55, 59, 62}, {57, 61, 64}, {62, 66, 69}}, 2));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->raiz, 2);
  EXPECT_EQ(d->modo, ModoEscala::Maior);
  // a escala de mi bemol maior subindo, tom por tom
  auto eb = detectarTom(acordes({{63}, {65}, {67}, {68}, {70}, {72}, {74}, {75}, {63, 67, 70}}, 0.5));
  ASSERT_TRUE(eb);
  EXPECT_EQ(eb->raiz, 3);
  EXPECT_EQ(eb->modo, ModoEscala::Maior);
}

TEST(DetectarTom, PrecisaDeMaisDe8192Amostras) {
  EXPECT_FALSE(detectarTom(seno(440, 8192 / SR)));
  EXPECT_TRUE(detectarTom(seno(440, 8193 / SR)));
}

TEST(DetectarNota, SenosEHarmonicos) {
  EXPECT_EQ(detectarNota(seno(440, 1)).value_or(-1), 69);
  struct Caso {
    double hz;
    int nota;
  };
  for (auto [hz, nota] : {Caso{55, 33}, Caso{261.63, 60}, Caso{1000, 83}, Caso{43.65, 29}, Caso{1174.66, 86}}) {
    EXPECT_EQ(detectarNota(seno(hz, 1)).value_or(-1), nota) << hz;
  }
  // Dente de serra de 110 Hz, com ataque e queda: a fundamental, não um harmônico.
  grafo::BufferAudio b(2, size_t(SR), SR);
  for (auto& c : b.canais)
    for (size_t i = 0; i < c.size(); ++i) {
      const double t = double(i) / SR;
      const double fase = std::fmod(110 * t, 1.0);
      c[i] = float(0.5 * std::exp(-t * 3) * (2 * fase - 1));
    }
  EXPECT_EQ(detectarNota(b).value_or(-1), 45);
}

TEST(DetectarNota, RuidoCurtoOuSemAlturaDaNada) {
  EXPECT_FALSE(detectarNota(ruido(1)));
  EXPECT_FALSE(detectarNota(seno(440, 0.079)));  // menos de 80 ms
  EXPECT_FALSE(detectarNota(metronomo(128, 1)));
}

TEST(Combina, RodaCamelot) {
  struct Caso {
    int ra;
    ModoEscala ma;
    int rb;
    ModoEscala mb;
    const char* esperado;
  };
  // 8A = lá menor, 8B = dó maior, 12A = dó# menor, 1A = sol# menor,
  // 9B = sol maior, 10A = si menor, 7A = ré menor
  for (const auto& c : {Caso{9, ModoEscala::Menor, 9, ModoEscala::Menor, "igual"}, Caso{9, ModoEscala::Menor, 0, ModoEscala::Maior, "vizinho"},
                        Caso{1, ModoEscala::Menor, 8, ModoEscala::Menor, "vizinho"}, Caso{8, ModoEscala::Menor, 1, ModoEscala::Menor, "vizinho"},
                        Caso{9, ModoEscala::Menor, 7, ModoEscala::Maior, "briga"}, Caso{9, ModoEscala::Menor, 11, ModoEscala::Menor, "briga"},
                        Caso{9, ModoEscala::Menor, 2, ModoEscala::Menor, "vizinho"}, Caso{0, ModoEscala::Maior, 7, ModoEscala::Maior, "vizinho"}}) {
    EXPECT_STREQ(combina(c.ra, c.ma, c.rb, c.mb), c.esperado)
        << camelot(Tom{c.ra, c.ma}) << " x " << camelot(Tom{c.rb, c.mb});
  }
  TomDetectado a{9, ModoEscala::Menor, 0.8}, b{0, ModoEscala::Maior, 0.7};
  EXPECT_STREQ(combina(a, b), "vizinho");
}

TEST(EntradaRuim, ResultadoDefinidoSemTravar) {
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  const auto denormal = std::numeric_limits<float>::denorm_min() * 7;
  auto cheio = [](size_t canais, size_t frames, float v, double taxa = SR) {
    grafo::BufferAudio b(canais, frames, taxa);
    for (auto& c : b.canais) std::fill(c.begin(), c.end(), v);
    return b;
  };
  const std::vector<std::pair<const char*, grafo::BufferAudio>> casos{
      {"sem canais", grafo::BufferAudio()},
      {"vazio", cheio(2, 0, 0)},
      {"um frame", cheio(1, 1, 0.5f)},
      {"NaN", cheio(2, size_t(10 * SR), nan)},
      {"infinito", cheio(1, size_t(10 * SR), std::numeric_limits<float>::infinity())},
      {"denormais", cheio(8, size_t(10 * SR), denormal)},
      {"taxa zero", cheio(1, 1000, 0.5f, 0.0)},
      {"taxa NaN", cheio(1, 1000, 0.5f, std::nan(""))},
  };
  for (const auto& [nome, b] : casos) {
    EXPECT_FALSE(detectarBpm(b)) << nome;
    EXPECT_FALSE(detectarTom(b)) << nome;
    EXPECT_FALSE(detectarNota(b)) << nome;
  }
  // NaN espalhado num sinal bom não apaga o resultado.
  auto m = metronomo(128, 30);
  for (size_t i = 0; i < m.frames(); i += 1000) m.canais[0][i] = nan;
  EXPECT_EQ(detectarBpm(m).value_or(0), 128);
}
