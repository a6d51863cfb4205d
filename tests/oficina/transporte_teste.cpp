// O transporte visto do espaço de trabalho: onde o play começa, para onde o stop volta,
// o fim da música, o laço de quadros e o medidor.
#include <gtest/gtest.h>

#include <cmath>

#include "apoio.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

struct Transporte : ::testing::Test {
  Bancada b;
  void SetUp() override { b.of->iniciar(); }
};

TEST_F(Transporte, ComLoopOPlayComecaNoLoopEOStopVoltaParaLa) {
  b.of->mudar([](Projeto& p) { p.loop = {8, 12, true}; });
  b.of->est.pos = 0;
  b.of->tocar();
  ASSERT_TRUE(b.motor);
  EXPECT_EQ(b.motor->inicios.back(), 128);
  EXPECT_TRUE(b.vista.tocandoMostrado);
  b.motor->pos = 170.5;
  b.of->quadro();
  EXPECT_DOUBLE_EQ(b.vista.agulha, 170.5);
  b.of->parar();
  EXPECT_EQ(b.of->est.pos, 128);
  EXPECT_DOUBLE_EQ(b.vista.agulha, 128);
  EXPECT_FALSE(b.vista.tocandoMostrado);
  // Dentro do loop o cursor vale; no fim do loop (exclusivo) volta ao começo dele.
  b.of->est.pos = 150;
  b.of->tocar();
  EXPECT_EQ(b.motor->inicios.back(), 150);
  b.of->parar();
  b.of->est.pos = 192;
  b.of->tocar();
  EXPECT_EQ(b.motor->inicios.back(), 128);
}

TEST_F(Transporte, CursorNoFimOuDepoisComecaDoZero) {
  const int fim = b.of->est.p.compassos * 16;
  for (int pos : {fim, fim + 40}) {
    b.of->est.pos = pos;
    b.of->tocar();
    EXPECT_EQ(b.motor->inicios.back(), 0);
    b.of->parar();
    EXPECT_EQ(b.of->est.pos, 0);
  }
  b.of->est.pos = fim - 1;
  b.of->tocar();
  EXPECT_EQ(b.motor->inicios.back(), fim - 1);
}

TEST_F(Transporte, FimDaMusicaParaEVoltaAoInicioDoPlay) {
  b.of->irPara(64.7);
  EXPECT_EQ(b.of->est.pos, 64);
  b.of->tocar();
  b.motor->pos = 700;
  b.motor->chegarAoFim(10.0);
  b.motor->tempo = 9.9;
  EXPECT_TRUE(b.of->quadro());  // ainda soando a cauda
  EXPECT_EQ(b.motor->paradas, 0);
  b.motor->tempo = 10.0;
  b.of->quadro();
  EXPECT_EQ(b.motor->paradas, 1);
  EXPECT_FALSE(b.motor->fimEm());
  EXPECT_EQ(b.of->est.pos, 64);
  EXPECT_FALSE(b.vista.tocandoMostrado);
}

TEST_F(Transporte, IrParaDuranteAReproducaoPulaEAlternarParaETocaDeNovo) {
  b.of->alternar();
  ASSERT_TRUE(b.of->tocando());
  b.of->irPara(33.9);
  EXPECT_EQ(b.motor->inicios.back(), 33);
  EXPECT_EQ(b.of->est.inicioPlay, 33);
  b.of->irPara(-5);
  EXPECT_EQ(b.motor->inicios.back(), 0);
  b.of->alternar();
  EXPECT_FALSE(b.of->tocando());
  b.of->mudar([](Projeto& p) { p.loop = {4, 8, true}; });
  b.of->voltarAoComeco();
  EXPECT_EQ(b.of->est.pos, 64);
}

TEST_F(Transporte, AndamentoDuranteAReproducaoReiniciaNoPassoAtual) {
  b.of->tocar();
  b.motor->pos = 77.6;
  b.of->definirBpm("127.3");
  EXPECT_DOUBLE_EQ(b.of->est.p.bpm, 127.5);
  EXPECT_EQ(b.motor->inicios.back(), 77);
  b.of->parar();
  b.of->definirBpm("");
  EXPECT_DOUBLE_EQ(b.of->est.p.bpm, 124);
  EXPECT_EQ(b.motor->inicios.size(), 2u);
}

TEST_F(Transporte, MedidorCaiDevagarEOLacoParaQuandoNadaSeMove) {
  b.of->garantirAudio();
  b.motor->nivel = 1.0;  // 0 dBFS
  EXPECT_TRUE(b.of->quadro());
  EXPECT_DOUBLE_EQ(b.vista.medidor, 1.0);
  b.motor->nivel = 0;
  int quadros = 1;
  while (b.of->quadro()) ++quadros;
  EXPECT_EQ(b.vista.medidor, 0);
  EXPECT_EQ(quadros, 40);  // 1 / 0.025
  // -24 dBFS enche metade.
  EXPECT_NEAR(b.of->barraNivel(std::pow(10.0, -24 / 20.0), "x"), 0.5, 1e-9);
  EXPECT_EQ(b.of->barraNivel(std::nan(""), "y"), 0);
}

TEST_F(Transporte, PedirQuadroNaoRepete) {
  b.of->pedirQuadro();
  b.of->pedirQuadro();
  EXPECT_EQ(b.vista.quadros, 1);
  b.of->quadro();
  b.of->pedirQuadro();
  EXPECT_EQ(b.vista.quadros, 2);
}

TEST(TransporteSemSaida, AvisaEContinuaEditavel) {
  Bancada b(true, false);
  b.of->iniciar();
  b.of->tocar();
  ASSERT_FALSE(b.vista.avisos.empty());
  EXPECT_NE(b.vista.avisos.back().find("nenhum dispositivo encontrado"), std::string::npos);
  EXPECT_FALSE(b.of->tocando());
  b.of->parar();
  b.of->mudar([](Projeto& p) { p.bpm = 128; });
  b.of->desfazer();
  EXPECT_DOUBLE_EQ(b.of->est.p.bpm, 124);
}

TEST_F(Transporte, MetronomoNaoEntraNoProjeto) {
  b.of->alternarMetro();
  EXPECT_TRUE(b.of->metroLigado());
  EXPECT_TRUE(b.of->historia.atras().empty());
  b.of->alternarGravar();
  EXPECT_TRUE(b.of->est.midi.gravando);
  EXPECT_EQ(b.vista.avisos.back(), "Gravando: o que você tocar na controladora entra no clipe, no tempo certo.");
  b.of->alternarGravar();
  EXPECT_EQ(b.vista.avisos.back(), "Gravação desligada.");
}
