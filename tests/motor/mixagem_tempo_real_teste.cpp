// A mixagem no tempo real com um dispositivo falso: o teste faz a thread de áudio e o
// timer. Um medidor de faixa muda fica no chão; um efeito posto enquanto toca entra sem
// estalo nem buraco; uma rajada de 1000 mudanças de mixagem
// (deslizadores de volume, pan, envios, bombear e parâmetros de efeito) enquanto toca
// não aloca nem libera nada na thread de áudio.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ajuda.h"
#include "motor/motor.h"
#include "projeto/efeitos_tabela.h"

#include "../alocacoes_audio.h"

using namespace velmo;
using namespace velmo::teste;

namespace {

grafo::BufferPtr ruido(double seg) {
  auto b = std::make_shared<grafo::BufferAudio>(1, size_t(seg * 44100), 44100.0);
  uint32_t s = 5;
  for (auto& x : b->canais[0]) {
    s = s * 1664525u + 1013904223u;
    x = (float(s) / 4294967296.0f * 2 - 1) * 0.3f;
  }
  return b;
}

struct Palco : MotorNoFalso {
  double proximoTique = 0.025;
  Amostras am;
  Projeto p = projeto120(8);

  Palco() {
    am.inserir(amostra("ruido", ruido(20)));
    motor->definirAmostras(am);
    // Duas faixas de ruído e uma bateria que bombeia o resto.
    Faixa a = faixaAudio("ruido", 0, 8);
    Faixa b = faixaAudio("ruido", 0, 8);
    a.efeitos = std::vector<Efeito>{efeitoNovo("eq"), efeitoNovo("filtro"), efeitoNovo("comp")};
    b.efeitos = std::vector<Efeito>{efeitoNovo("satur"), efeitoNovo("eco")};
    b.duck = 0.5;
    p.faixas = {a, b, bateria({{"kick", {0, 4, 8, 12}}}, 8)};
  }
  std::vector<float> saida;  // canal esquerdo, quando `gravar`
  bool gravar = false;
  // Um bloco da thread de áudio; o timer de 25 ms quando vence.
  void bloco() {
    float x[256];
    naThreadDeAudio = true;
    disp->bombear(x, 128);
    naThreadDeAudio = false;
    if (gravar)
      for (int i = 0; i < 128; ++i) saida.push_back(x[2 * i]);
    if (ctx->agora() >= proximoTique) {
      proximoTique += 0.025;
      relogio->disparar();
      ctx->processarPendentes();
    }
  }
  void correr(double seg) {
    const double ate = ctx->agora() + seg;
    while (ctx->agora() < ate) bloco();
  }
  double nivel(const std::string& fid) {
    const Canal* c = motor->canalSe(fid);
    if (!c || !c->medidor) return -1;
    std::vector<float> j(256);
    c->medidor->lerTempo(j.data(), j.size());
    float m = 0;
    for (float v : j) m = std::max(m, std::fabs(v));
    return m;
  }
};

TEST(MixagemTempoReal, MedidorDeFaixaMudaFicaNoChao) {
  Palco pc;
  pc.p.faixas[0].mudo = true;
  // Nem uma pista de volume no máximo acorda a faixa muda.
  pc.p.faixas[0].autos = Autos{{"vol", {{0, 1.0}, {64, 1.0}}}};
  pc.motor->aplicarMix(pc.p);
  pc.motor->tocar(pc.p, pc.am, 0);
  pc.correr(1.0);
  EXPECT_EQ(pc.nivel(pc.p.faixas[0].id), 0.0);
  EXPECT_GT(pc.nivel(pc.p.faixas[1].id), 0.01);
  // Tirar o mudo acende o medidor na próxima mixagem.
  pc.p.faixas[0].mudo = false;
  pc.motor->aplicarMix(pc.p);
  pc.correr(0.3);
  EXPECT_GT(pc.nivel(pc.p.faixas[0].id), 0.01);
  pc.motor->parar();
}

TEST(MixagemTempoReal, EfeitoPostoTocandoEntraSemEstaloNemBuraco) {
  Palco pc;
  // Só um seno de 220 Hz: qualquer salto ou silêncio aparece.
  auto seno = std::make_shared<grafo::BufferAudio>(1, size_t(20 * 44100), 44100.0);
  for (size_t i = 0; i < seno->canais[0].size(); ++i)
    seno->canais[0][i] = float(0.3 * std::sin(2 * M_PI * 220 * double(i) / 44100));
  pc.am.inserir(amostra("seno", seno));
  Faixa f = faixaAudio("seno", 0, 8);
  pc.p.faixas = {f};
  pc.motor->aplicarMix(pc.p);
  pc.motor->tocar(pc.p, pc.am, 0);
  pc.correr(0.6);
  pc.gravar = true;
  pc.correr(0.4);
  const size_t antes = pc.saida.size();
  // Um EQ neutro entra na próxima mixagem.
  pc.p.faixas[0].efeitos = std::vector<Efeito>{efeitoNovo("eq")};
  pc.motor->aplicarMix(pc.p);
  pc.correr(0.4);
  pc.motor->parar();
  const auto& x = pc.saida;
  auto maiorSalto = [&](size_t de, size_t ate) {
    float m = 0;
    for (size_t i = de + 1; i < ate; ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
  };
  const float normal = maiorSalto(0, antes);
  ASSERT_GT(normal, 0.001f);  // soava antes
  EXPECT_LT(maiorSalto(antes, x.size()), 1.5f * normal);
  // Nenhum trecho de 5 ms mais baixo que a metade do nível de antes.
  const double nivel = rms(x, 0, antes);
  for (size_t i = antes; i + 220 < x.size(); i += 110) EXPECT_GT(rms(x, i, i + 220), 0.5 * nivel) << i - antes;
}

TEST(MixagemTempoReal, RajadaDeMilMixagensNaoAlocaNaThreadDeAudio) {
  Palco pc;
  pc.motor->aplicarMix(pc.p);
  pc.motor->tocar(pc.p, pc.am, 0);
  pc.correr(0.5);  // os nós da primeira agenda já estão no grafo
  alocacoesNoAudio = 0;
  liberacoesNoAudio = 0;
  for (int i = 0; i < 1000; ++i) {
    const double x = (i % 100) / 100.0;
    Faixa& a = pc.p.faixas[0];
    Faixa& b = pc.p.faixas[1];
    switch (i % 6) {
      case 0: a.vol = x; break;
      case 1: a.pan = 2 * x - 1; break;
      case 2: b.rev = x, b.eco = 1 - x; break;
      case 3: b.duck = x; break;
      case 4: definirParam((*a.efeitos)[1].p, "freq", 40 + x * 10000); break;
      case 5: definirParam((*b.efeitos)[0].p, "mix", x), definirParam((*a.efeitos)[0].p, "grave", 30 * x - 15); break;
    }
    pc.p.mestre = 0.5 + x * 0.5;
    pc.motor->aplicarMix(pc.p);
    if (i % 4 == 0) pc.bloco();  // o áudio corre no meio da rajada
  }
  pc.correr(0.5);
  EXPECT_TRUE(pc.motor->tocando());
  pc.motor->parar();
  if (!VELMO_CONTA_ALOCACOES) GTEST_SKIP() << "contagem de alocações indisponível sob o ThreadSanitizer";
  EXPECT_EQ(alocacoesNoAudio.load(), 0);
  EXPECT_EQ(liberacoesNoAudio.load(), 0);
}

}  // namespace
