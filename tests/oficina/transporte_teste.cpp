// O transporte visto do espaço de trabalho: onde o play começa, para onde o stop volta,
// o fim da música, o laço de quadros e o medidor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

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
  EXPECT_EQ(b.vista.avisos.back(), "Nenhum dispositivo encontrado. Editar, salvar e exportar continuam funcionando.");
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

TEST(Aquecer, SoClipesQueSeguemOAndamentoEAvisoNoPlay) {
  Bancada b;
  std::vector<std::string> pedidos;
  Audio a;
  a.decodificar = decodificarFalso;
  a.criarMotor = [&b](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
    auto m = std::make_unique<MotorFalso>();
    b.motor = m.get();
    return m;
  };
  std::set<std::string> feitos;
  a.esticar = [&](Amostra& am, const std::string& warp, double r, double bpmOrig, double) {
    pedidos.push_back(am.id + " " + warp + " " + std::to_string(r));
    return feitos.insert(am.id + warp).second;
  };
  b.of = std::make_unique<Oficina>(b.vista, b.relogio, a, nullptr);
  b.of->iniciar();
  b.of->est.amostras.inserir(amostraFalsa("s1", "BOM-1"));
  auto semAudio = std::make_shared<Amostra>();
  semAudio->id = "s2";
  b.of->est.amostras.inserir(semAudio);
  b.of->mudar([](Projeto& p) {
    p.bpm = 124;
    Faixa f = faixaNova("audio", 0);
    auto clipe = [&](const char* am, bool ajustar, const char* warp, double bpmOrig) {
      Clipe c = clipeNovo(f, 0, 4);
      c.amostra = am;
      c.ajustar = ajustar;
      c.warp = warp;
      c.bpmOrig = bpmOrig;
      f.clipes.push_back(c);
    };
    clipe("s1", true, "batidas", 120);   // estica
    clipe("s1", true, "completo", 124);  // razão 1: nada
    clipe("s1", false, "batidas", 120);  // não segue o andamento
    clipe("s1", true, "repetir", 120);   // modo sem esticar
    clipe("s2", true, "batidas", 120);   // sem áudio decodificado
    p.faixas.push_back(f);
  });
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].substr(0, 11), "s1 batidas ");
  b.of->mudar([](Projeto& p) { p.bpm = 128; });
  b.of->tocar();
  // Já no cache (a mudança de andamento pediu a nova razão): o play não avisa de novo.
  EXPECT_EQ(std::count(b.vista.avisos.begin(), b.vista.avisos.end(), MSG_ESTICADO), 0);
  feitos.clear();
  b.of->parar();
  b.of->tocar();
  EXPECT_EQ(b.vista.avisos.back(), MSG_ESTICADO);
}
