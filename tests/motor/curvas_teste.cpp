// Curvas e tabelas calculadas: teto do mestre, saturação, divisões, wavetable, impulso.
#include <gtest/gtest.h>

#include "motor/curvas.h"

using namespace velmo;

namespace {
// O modelador espalha a entrada −1..1 pela curva (interpolação linear); tetoEnt divide por 2.
double saidaTeto(const std::vector<float>& c, double y) {
  double x = std::clamp(y / 2, -1.0, 1.0);
  double v = (c.size() - 1) * (x + 1) / 2;
  size_t k = size_t(std::floor(v));
  if (k >= c.size() - 1) return c.back();
  double f = v - k;
  return c[k] * (1 - f) + c[k + 1] * f;
}
}  // namespace

TEST(Curvas, TetoDoMestre) {
  auto c = curvaTeto();
  ASSERT_EQ(c.size(), 4096u);
  EXPECT_NEAR(saidaTeto(c, 0.5), 0.5, 1e-3);
  EXPECT_NEAR(saidaTeto(c, -0.8), -0.8, 1e-3);
  EXPECT_NEAR(saidaTeto(c, 2), 0.966, 1e-4);
  EXPECT_NEAR(saidaTeto(c, 5), 0.966, 1e-4);
  EXPECT_NEAR(saidaTeto(c, -5), -0.966, 1e-4);
  for (float v : c) ASSERT_LE(std::fabs(v), 0.96601f);
}

TEST(Curvas, Saturacao) {
  for (double d : {0.0, 6.0, 30.0}) {
    auto c = curvaSaturacao(d);
    ASSERT_EQ(c.size(), 2048u);
    EXPECT_NEAR(c.front(), -1, 1e-6);
    EXPECT_NEAR(c.back(), 1, 1e-6);
  }
  auto suave = curvaSaturacao(0);
  EXPECT_NEAR(suave[1535], std::tanh(2.0 * 1535 / 2047 - 1) / std::tanh(1.0), 1e-6);
}

TEST(Curvas, DivisoesRitmicas) {
  EXPECT_DOUBLE_EQ(fracao("1/4"), 0.25);
  EXPECT_DOUBLE_EQ(fracao("16"), 16);
  EXPECT_DOUBLE_EQ(fracao("0"), 1);
  EXPECT_DOUBLE_EQ(fracao("x"), 1);
  EXPECT_DOUBLE_EQ(fracao("1/0"), 1);
  EXPECT_EQ(ecoDiv("3/16"), 3);
  EXPECT_EQ(ecoDiv("3/8"), 6);
  EXPECT_EQ(ecoDiv("1/2"), 8);
}

TEST(Curvas, PosicaoDaWavetable) {
  auto p0 = pesosTabela(0);
  ASSERT_EQ(p0.size(), 2u);
  EXPECT_EQ(p0[0].quadro, 0);
  EXPECT_DOUBLE_EQ(p0[0].peso, 1);
  EXPECT_NEAR(p0[1].peso, 0, 1e-12);  // abaixo de 0.02: pulado na nota
  auto p1 = pesosTabela(1);
  ASSERT_EQ(p1.size(), 1u);
  EXPECT_EQ(p1[0].quadro, 7);
  auto pm = pesosTabela(0.5);
  EXPECT_EQ(pm[0].quadro, 3);
  EXPECT_EQ(pm[1].quadro, 4);
  EXPECT_NEAR(pm[0].peso, std::cos(M_PI / 4), 1e-12);
  EXPECT_NEAR(pm[1].peso, std::sin(M_PI / 4), 1e-12);
  EXPECT_EQ(pesosTabela(7.5)[0].quadro, 7);
}

TEST(Curvas, QuadrosDaWavetable) {
  auto seno = harmonicosQuadro(0);
  EXPECT_EQ(seno.size(), 65u);
  EXPECT_EQ(seno[0], 0);
  EXPECT_EQ(seno[1], 1);
  EXPECT_EQ(seno[2], 0);
  auto quente = harmonicosQuadro(1);
  EXPECT_FLOAT_EQ(quente[2], 0.6f / 4);
  EXPECT_EQ(quente[11], 0);
  EXPECT_FLOAT_EQ(harmonicosQuadro(3)[4], 0);
  EXPECT_FLOAT_EQ(harmonicosQuadro(5)[41], 0);
  auto sino = harmonicosQuadro(7);
  int nz = 0;
  for (float v : sino) nz += v != 0;
  EXPECT_EQ(nz, 5);
  EXPECT_FLOAT_EQ(sino[9], 0.8f / 3);
}

TEST(Curvas, ImpulsoDeReverb) {
  Aleatorio a(5), b(5);
  auto x = impulsoReverb(44100, 2.4, 3.2, a), y = impulsoReverb(44100, 2.4, 3.2, b);
  EXPECT_EQ(x->frames(), 105840u);
  EXPECT_EQ(x->numCanais(), 2u);
  EXPECT_EQ(x->canais, y->canais);
  EXPECT_NE(x->canais[0], x->canais[1]);  // canais independentes
  double inicio = 0, fim = 0;
  for (size_t i = 0; i < 4410; ++i) inicio += std::fabs(x->canais[0][i]);
  for (size_t i = 100000; i < 104410 && i < x->frames(); ++i) fim += std::fabs(x->canais[0][i]);
  EXPECT_GT(inicio, 50 * fim);
  EXPECT_EQ(impulsoReverb(44100, 0, 3, a)->frames(), 1u);
}
