#include "motor/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "../ia/sinais.h"
#include "projeto/projeto.h"

using namespace velmo;
using namespace velmo::motor;
using namespace velmo::teste;
using grafo::BufferAudio;

namespace {

// Rampa: a amostra i vale i, então cada saída diz de onde veio.
BufferAudio rampa(size_t frames, size_t canais = 1) {
  BufferAudio b(canais, frames, SR);
  for (size_t c = 0; c < canais; ++c)
    for (size_t i = 0; i < frames; ++i) b.canais[c][i] = float(c == 0 ? double(i) : -double(i));
  return b;
}

BufferAudio constante(size_t frames, float v = 1.0f) {
  BufferAudio b(1, frames, SR);
  std::fill(b.canais[0].begin(), b.canais[0].end(), v);
  return b;
}

// Frequência pelos cruzamentos de zero subindo (com interpolação linear) em [de, ate).
double frequencia(const std::vector<float>& x, size_t de, size_t ate) {
  double primeiro = -1, ultimo = -1;
  int n = 0;
  for (size_t i = de + 1; i < ate; ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (primeiro < 0) primeiro = t;
      else ++n;
      ultimo = t;
    }
  return n > 0 ? SR * n / (ultimo - primeiro) : 0;
}

double rms(const std::vector<float>& x, size_t de, size_t ate) {
  double s = 0;
  for (size_t i = de; i < ate; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(ate - de));
}

}  // namespace

// 120 BPM a 44,1 kHz: semicolcheia L = 5513 (5512,5 arredondado), fade de 3 ms
// = 132 amostras, entrada de 0,8 ms = 35.
TEST(EsticarBatidas, DobroDaVelocidadeGuardaAMetadeInicialDeCadaFatia) {
  const auto in = rampa(size_t(4 * SR), 2);
  const auto out = esticarBatidas(in, 2, 120);
  ASSERT_EQ(out.frames(), size_t(2 * SR));
  ASSERT_EQ(out.numCanais(), 2u);
  const auto& y = out.canais[0];
  for (int i = 0; i < 10; ++i) {
    const int s0 = i * 5513;
    const int d0 = int(std::floor(i * 2756.5 + 0.5));
    for (int k = 35; k < 2757 - 132; k += 97) ASSERT_EQ(y[size_t(d0 + k)], float(s0 + k)) << i << " " << k;
    EXPECT_EQ(out.canais[1][size_t(d0 + 500)], -float(s0 + 500));
  }
  // fatia 3: s0 = 16539, d0 = 8270, espaço 2757
  EXPECT_EQ(y[8270], 0.0f);                                    // começa do zero
  EXPECT_FLOAT_EQ(y[8280], 16549.0f * 10 / 35);                // entrada de 0,8 ms
  EXPECT_FLOAT_EQ(y[8270 + 2700], 19239.0f * 57 / 132);        // saída de 3 ms
  EXPECT_FLOAT_EQ(y[8270 + 2756], 19295.0f / 132);             // último, antes da fatia 4
}

TEST(EsticarBatidas, MetadeDaVelocidadeRepeteASegundaMetade) {
  const auto in = rampa(size_t(2 * SR));
  const auto out = esticarBatidas(in, 0.5, 120);
  ASSERT_EQ(out.frames(), size_t(4 * SR));
  const auto& y = out.canais[0];
  // fatia 1: s0 = 5513, d0 = 11026, espaço 11026 = a fatia inteira e mais 5513,
  // preenchidos pela segunda metade (2757 amostras, desde a posição 2756) em laço.
  const int s0 = 5513, d0 = 11026;
  EXPECT_EQ(y[size_t(d0 + 1000)], float(s0 + 1000));
  EXPECT_EQ(y[size_t(d0 + 5512)], float(s0 + 5512));
  EXPECT_EQ(y[size_t(d0 + 5513)], 0.0f);  // recomeço com entrada de 3 ms
  EXPECT_FLOAT_EQ(y[size_t(d0 + 5513 + 100)], float(s0 + 2756 + 100) * 100 / 132);
  EXPECT_EQ(y[size_t(d0 + 5513 + 500)], float(s0 + 2756 + 500));
  EXPECT_EQ(y[size_t(d0 + 8270)], 0.0f);  // e de novo
  EXPECT_EQ(y[size_t(d0 + 8270 + 500)], float(s0 + 2756 + 500));
  EXPECT_FLOAT_EQ(y[size_t(d0 + 11025)], float(s0 + 2756 + 2755) / 132);
}

TEST(EsticarBatidas, OrigemDaGrade) {
  // origem 0,01 s: linhas em 441, 5954 e 11467 (0,01 s, 0,135 s, 0,26 s …).
  // Cada fatia começa do zero; o trecho antes da primeira linha (fatia −1) não.
  const auto out = esticarBatidas(constante(size_t(SR)), 1, 120, 0.01);
  const auto& y = out.canais[0];
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[300], 1.0f);
  std::vector<size_t> zeros;
  for (size_t i = 0; i < 12000; ++i)
    if (y[i] == 0) zeros.push_back(i);
  EXPECT_EQ(zeros, (std::vector<size_t>{441, 5954, 11467}));
  // A mesma grade com uma origem uma semicolcheia inteira adiante ou atrás.
  const auto adiante = esticarBatidas(constante(size_t(SR)), 1, 120, 0.01 + 5513 / SR);
  const auto atras = esticarBatidas(constante(size_t(SR)), 1, 120, 0.01 - 5513 / SR);
  EXPECT_EQ(adiante.canais[0], y);
  EXPECT_EQ(atras.canais[0], y);
  // A r = 0,5 as linhas caem no dobro das posições.
  const auto lento = esticarBatidas(constante(size_t(SR)), 0.5, 120, 0.01);
  EXPECT_EQ(lento.canais[0][882], 0.0f);
  EXPECT_EQ(lento.canais[0][882 + 11026], 0.0f);
  EXPECT_EQ(lento.canais[0][882 + 500], 1.0f);
}

TEST(EsticarCompleto, SenoMantemAAlturaEOTamanhoDivideSePelaRazao) {
  BufferAudio in(2, size_t(2 * SR), SR);
  for (size_t i = 0; i < in.frames(); ++i) {
    in.canais[0][i] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / SR));
    in.canais[1][i] = float(0.3 * std::sin(2 * std::numbers::pi * 660 * double(i) / SR));
  }
  for (double r : {1.25, 0.8, 2.0}) {
    const auto out = esticarCompleto(in, r);
    ASSERT_EQ(out.frames(), size_t(std::floor(2 * SR / r + 0.5))) << r;
    const size_t de = 4096, ate = out.frames() - 4096;
    EXPECT_NEAR(frequencia(out.canais[0], de, ate), 440, 440 * 0.003) << r;
    EXPECT_NEAR(frequencia(out.canais[1], de, ate), 660, 660 * 0.003) << r;
    EXPECT_NEAR(rms(out.canais[0], de, ate), 0.5 / std::sqrt(2), 0.02) << r;
    EXPECT_NEAR(rms(out.canais[1], de, ate), 0.3 / std::sqrt(2), 0.02) << r;
  }
}

TEST(Chave, TextoDosNumerosComoNoArquivo) {
  EXPECT_EQ(chaveEsticado(ModoWarp::Completo, 1.25, 120, 0.37), "completo:1.25000:120:");
  EXPECT_EQ(chaveEsticado(ModoWarp::Batidas, 124.0 / 120, 120, 0.01), "batidas:1.03333:120:0.0100");
  EXPECT_EQ(chaveEsticado(ModoWarp::Batidas, 0.5, 100.5, 0), "batidas:0.50000:100.5:0.0000");
  struct F {
    double x;
    int casas;
    const char* txt;
  };
  for (auto [x, casas, txt] : {F{1.0 / 64, 5, "0.01563"}, F{2.5, 0, "3"}, F{1.005, 2, "1.00"},
                               F{-0.00001, 2, "-0.00"}, F{0.99999999, 5, "1.00000"}, F{123.456, 1, "123.5"}})
    EXPECT_EQ(fixo(x, casas), txt) << x;
  struct C {
    double x;
    const char* txt;
  };
  for (auto [x, txt] : {C{120, "120"}, C{100.5, "100.5"}, C{0.1 + 0.2, "0.30000000000000004"},
                        C{1e21, "1e+21"}, C{1e-7, "1e-7"}, C{0.000001, "0.000001"}, C{-2.5, "-2.5"},
                        C{1.5e300, "1.5e+300"}, C{123456789012345680000.0, "123456789012345680000"}})
    EXPECT_EQ(curto(x), txt) << x;
}

TEST(Cache, GuardaReaproveitaEDescartaOMaisAntigo) {
  Amostra a;
  EXPECT_EQ(esticado(a, ModoWarp::Completo, 1.25, 120, 0), nullptr);  // sem áudio decodificado
  a.buffer = std::make_shared<const BufferAudio>(seno(440, 0.5));
  const auto v1 = esticado(a, ModoWarp::Completo, 1.25, 120, 0);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->frames(), size_t(std::floor(0.5 * SR / 1.25 + 0.5)));
  EXPECT_EQ(esticado(a, ModoWarp::Completo, 1.25, 120, 0.5), v1);  // a origem não conta no completo
  EXPECT_EQ(esticadoPronto(a, ModoWarp::Completo, 1.25, 120, 3), v1);
  const auto b1 = esticado(a, ModoWarp::Batidas, 1.25, 120, 0);
  const auto b2 = esticado(a, ModoWarp::Batidas, 1.25, 120, 0.1);  // nas batidas, conta
  EXPECT_NE(b1, b2);
  EXPECT_EQ(esticado(a, ModoWarp::Batidas, 1.25, 120, 0), b1);
  EXPECT_EQ(a.esticados->itens.size(), 3u);

  Amostra s;
  s.buffer = a.buffer;
  std::vector<grafo::BufferPtr> v;
  for (int i = 0; i < 8; ++i) v.push_back(esticado(s, ModoWarp::Completo, 1.0 + 0.05 * (i + 1), 120, 0));
  ASSERT_EQ(s.esticados->itens.size(), 7u);
  EXPECT_EQ(s.esticados->itens.front().first, "completo:1.10000:120:");
  EXPECT_EQ(esticadoPronto(s, ModoWarp::Completo, 1.05, 120, 0), nullptr);
  const auto de_novo = esticado(s, ModoWarp::Completo, 1.05, 120, 0);  // recalculado
  EXPECT_NE(de_novo, v[0]);
  EXPECT_EQ(de_novo->canais, v[0]->canais);
  EXPECT_EQ(s.esticados->itens.size(), 7u);
  EXPECT_EQ(esticadoPronto(s, ModoWarp::Completo, 1.10, 120, 0), nullptr);  // agora saiu o segundo
}

TEST(EntradaRuim, SaidaDefinidaComTamanhoRazoavel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float denormal = std::numeric_limits<float>::denorm_min() * 3;
  auto cheio = [](size_t canais, size_t frames, float v) {
    BufferAudio b(canais, frames, SR);
    for (auto& c : b.canais) std::fill(c.begin(), c.end(), v);
    return b;
  };
  struct Caso {
    const char* nome;
    BufferAudio in;
    double r, bpm;
    size_t canais, frames;
  };
  const size_t S = size_t(SR);
  const std::vector<Caso> casos{
      {"sem canais", BufferAudio(), 1.25, 120, 1, 1},
      {"vazio", cheio(2, 0, 0), 1.25, 120, 2, 1},
      {"um frame", cheio(1, 1, 0.5f), 0.5, 120, 1, 2},
      {"oito canais", cheio(8, S, 0.25f), 2, 120, 8, S / 2},
      {"NaN", cheio(2, S, nan), 1.25, 120, 2, 35280},
      {"denormais", cheio(2, S, denormal), 0.8, 120, 2, 55125},
      {"razão zero", cheio(1, S, 0.1f), 0, 120, 1, S},
      {"razão negativa", cheio(1, S, 0.1f), -2, 120, 1, S},
      {"razão NaN", cheio(1, S, 0.1f), std::nan(""), 120, 1, S},
      {"razão infinita", cheio(1, S, 0.1f), INFINITY, 120, 1, S},
      {"razão enorme", cheio(1, S, 0.1f), 1e12, 120, 1, 5513},  // 44100 / 8, arredondado
      {"razão minúscula", cheio(1, S, 0.1f), 1e-12, 120, 1, S * 8},
      {"bpmOrig zero", cheio(1, S, 0.1f), 2, 0, 1, S / 2},
      {"bpmOrig NaN", cheio(1, S, 0.1f), 2, std::nan(""), 1, S / 2},
      {"bpmOrig enorme", cheio(1, S, 0.1f), 2, 1e12, 1, S / 2},
      {"bpmOrig minúsculo", cheio(1, S, 0.1f), 0.5, 1e-12, 1, S * 2},
  };
  for (const auto& c : casos) {
    for (int modo = 0; modo < 2; ++modo) {
      const auto out = modo == 0 ? esticarBatidas(c.in, c.r, c.bpm, 0.01) : esticarCompleto(c.in, c.r);
      EXPECT_EQ(out.numCanais(), c.canais) << c.nome << " " << modo;
      EXPECT_EQ(out.frames(), c.frames) << c.nome << " " << modo;
      for (const auto& canal : out.canais)
        for (float v : canal) ASSERT_TRUE(std::isfinite(v)) << c.nome << " " << modo;
    }
  }
  // NaN espalhado: o resto do áudio continua lá.
  auto s = seno(440, 1);
  for (size_t i = 0; i < s.frames(); i += 777) s.canais[0][i] = nan;
  const auto out = esticarCompleto(s, 1.25);
  EXPECT_NEAR(rms(out.canais[0], 4096, out.frames() - 4096), 0.5 / std::sqrt(2), 0.03);
}

TEST(EsticarNoCache, DizQuandoFezUmaVersaoNova) {
  Amostra a;
  EXPECT_FALSE(esticarNoCache(a, ModoWarp::Completo, 1.25, 120, 0));  // sem áudio
  a.buffer = std::make_shared<const BufferAudio>(seno(220, 0.5));
  EXPECT_TRUE(esticarNoCache(a, ModoWarp::Batidas, 124.0 / 120, 120, 0.01));
  EXPECT_FALSE(esticarNoCache(a, ModoWarp::Batidas, 124.0 / 120, 120, 0.01));
  EXPECT_TRUE(esticarNoCache(a, ModoWarp::Batidas, 124.0 / 120, 120, 0.02));
  EXPECT_TRUE(esticarNoCache(a, ModoWarp::Completo, 1.24, 100, 3));
  EXPECT_FALSE(esticarNoCache(a, ModoWarp::Completo, 1.24, 100, 0));
  ASSERT_EQ(a.esticados->itens.size(), 3u);
  EXPECT_EQ(a.esticados->itens[0].first, "batidas:1.03333:120:0.0100");
  EXPECT_EQ(a.esticados->itens[2].first, "completo:1.24000:100:");
}

TEST(AquecerWarps, SoOQueOArranjoTocaEsticado) {
  Projeto p = projetoVazio();
  p.bpm = 120;
  Faixa f = faixaNova("audio", 2);
  auto clipe = [&](ModoWarp warp, double bpmOrig, bool ajustar) {
    Clipe c = clipeNovo(f, 0, 4);
    c.amostra = "a1";
    c.warp = warp;
    c.bpmOrig = bpmOrig;
    c.ajustar = ajustar;
    c.offset = 0.5;
    return c;
  };
  f.clipes = {clipe(ModoWarp::Batidas, 100, true), clipe(ModoWarp::Completo, 100, true), clipe(ModoWarp::Vinil, 100, true),
              clipe(ModoWarp::Completo, 120, true), clipe(ModoWarp::Completo, 90, false)};
  p.faixas.push_back(f);
  auto pedidos = warpsNecessarios(p);
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].modo, ModoWarp::Batidas);
  EXPECT_DOUBLE_EQ(pedidos[0].r, 1.2);
  EXPECT_DOUBLE_EQ(pedidos[0].origem, 0.5);

  Amostras am;
  auto a = std::make_shared<Amostra>();
  a->id = "a1";
  a->buffer = std::make_shared<const BufferAudio>(seno(220, 1.2));
  am.inserir(a);
  EXPECT_EQ(aquecerWarps(p, am), 2);
  EXPECT_EQ(aquecerWarps(p, am), 0);  // já estão no cache
  auto pronto = esticadoPronto(*a, ModoWarp::Completo, 1.2, 100, 0.5);
  ASSERT_TRUE(pronto);
  EXPECT_EQ(pronto->frames(), size_t(std::lround(1.2 * 44100 / 1.2)));
}
