// O escritor de WAV, a análise de nível e os picos, sobre buffers feitos à mão.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "motor/wav.h"

using namespace velmo;
using velmo::grafo::BufferAudio;

namespace {
uint32_t le32(const Bytes& b, size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24; }
uint16_t le16(const Bytes& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }
int16_t amostraEm(const Bytes& b, size_t i) { return int16_t(le16(b, 44 + 2 * i)); }
}  // namespace

TEST(Wav, CabecalhoDeOitoCompassosCortadoEm16s) {
  BufferAudio buf(2, 793800, 44100);
  Aleatorio al(7);
  Bytes b = wav(buf, 16.0, al);
  EXPECT_EQ(b.size(), 2822444u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(le32(b, 4), 2822436u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le16(b, 20), 1);
  EXPECT_EQ(le16(b, 22), 2);
  EXPECT_EQ(le32(b, 24), 44100u);
  EXPECT_EQ(le32(b, 28), 44100u * 4);
  EXPECT_EQ(le16(b, 32), 4);
  EXPECT_EQ(le16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(le32(b, 40), 2822400u);
  // Silêncio: o dither nunca chega a um degrau inteiro.
  for (size_t i = 0; i < 705600 * 2; i += 997) ASSERT_EQ(amostraEm(b, i), 0) << i;
}

TEST(Wav, ExtremosMonoECorteLongo) {
  BufferAudio buf(1, 4, 22050);
  buf.canais[0] = {1.0f, -1.0f, 0.5f, std::nanf("")};
  Aleatorio al(1);
  Bytes b = wav(buf, 99.0, al);  // corte além do fim: o buffer inteiro
  EXPECT_EQ(le16(b, 22), 1);
  EXPECT_EQ(le16(b, 32), 2);
  EXPECT_EQ(le32(b, 40), 8u);
  // Com dither o fundo de escala cai no último degrau ou no vizinho (truncamento).
  EXPECT_GE(amostraEm(b, 0), 32766);
  EXPECT_LE(amostraEm(b, 1), -32767);
  EXPECT_NEAR(amostraEm(b, 2), 16383, 1);
  EXPECT_EQ(amostraEm(b, 3), 0);  // NaN vira silêncio
}

TEST(Wav, DitherFicaDentroDeMeioDegrau) {
  // u1 − u2 no máximo (quase 1) desloca menos que meio degrau de 16 bits.
  EXPECT_EQ(amostra16(0.0f, 0.999999, 0.0), 0);
  EXPECT_EQ(amostra16(0.0f, 0.0, 0.999999), 0);
  EXPECT_EQ(amostra16(1.0f, 0.999, 0.0), 32767);
  EXPECT_EQ(amostra16(-1.0f, 0.0, 0.999), -32768);
  EXPECT_EQ(amostra16(1.0f, 0.5, 0.5), 32767);
  EXPECT_EQ(amostra16(-1.0f, 0.5, 0.5), -32768);
  EXPECT_EQ(amostra16(4.0f, 0.0, 0.9), 32767);  // acima de 1: preso
  // Um valor logo abaixo de um degrau pode subir com o dither.
  float x = 100.9f / 32767.0f;
  EXPECT_EQ(amostra16(x, 0.0, 0.0), 100);
  EXPECT_EQ(amostra16(x, 0.99, 0.0), 101);
}

TEST(Wav, MesmaSementeMesmoArquivo) {
  BufferAudio buf(2, 1000, 44100);
  for (size_t i = 0; i < 1000; ++i) buf.canais[0][i] = buf.canais[1][i] = float(std::sin(i * 0.01) * 0.3);
  Aleatorio a(42), b(42), c(43);
  Bytes x = wav(buf, std::nullopt, a), y = wav(buf, std::nullopt, b), z = wav(buf, std::nullopt, c);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
}

TEST(Analisar, SilencioSenoEVazio) {
  BufferAudio silencio(2, 44100, 44100);
  Nivel n = analisar(silencio);
  EXPECT_DOUBLE_EQ(n.picoDb, -180);
  EXPECT_DOUBLE_EQ(n.rmsDb, -120);
  EXPECT_DOUBLE_EQ(n.segundos, 1.0);

  BufferAudio seno(1, 44100, 44100);
  for (size_t i = 0; i < 44100; ++i) seno.canais[0][i] = float(0.5 * std::sin(2 * M_PI * 441 * i / 44100.0));
  n = analisar(seno);
  EXPECT_NEAR(n.picoDb, 20 * std::log10(0.5), 0.01);
  EXPECT_NEAR(n.rmsDb, 10 * std::log10(0.125), 0.01);  // seno: média quadrática A²/2

  BufferAudio vazio;
  n = analisar(vazio);
  EXPECT_DOUBLE_EQ(n.rmsDb, -120);
  EXPECT_DOUBLE_EQ(n.segundos, 0);
}

TEST(Picos, PassoEJanelas) {
  BufferAudio b(1, 1000, 44100);
  b.canais[0][500] = -0.7f;
  auto p = picos(b, 1600);
  ASSERT_EQ(p.size(), 1000u);
  EXPECT_FLOAT_EQ(p[500], 0.7f);

  // passo 10 com 2 canais; só cada quarta amostra da janela conta.
  BufferAudio e(2, 95, 44100);
  e.canais[1][20] = 0.5f;   // janela 2, posição 0: conta
  e.canais[0][31] = 0.9f;   // janela 3, posição 1: não conta
  e.canais[0][34] = 0.25f;  // janela 3, posição 4: conta
  auto q = picos(e, 9);
  ASSERT_EQ(q.size(), 10u);  // passo floor(95/9) = 10, ceil(95/10) = 10
  EXPECT_FLOAT_EQ(q[2], 0.5f);
  EXPECT_FLOAT_EQ(q[3], 0.25f);
  EXPECT_TRUE(picos(BufferAudio{}, 1600).empty());
}
