// O transporte visto do espaço de trabalho: onde o play começa, para onde o stop volta,
// o fim da música, o laço de quadros e o medidor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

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
  tocar(*b.of);
  ASSERT_TRUE(b.motor);
  EXPECT_EQ(b.motor->inicios.back(), 128);
  EXPECT_TRUE(b.vista.tocandoMostrado);
  b.motor->pos = 170.5;
  quadro(*b.of);
  EXPECT_DOUBLE_EQ(b.vista.agulha, 170.5);
  parar(*b.of);
  EXPECT_EQ(b.of->est.pos, 128);
  EXPECT_DOUBLE_EQ(b.vista.agulha, 128);
  EXPECT_FALSE(b.vista.tocandoMostrado);
  // Dentro do loop o cursor vale; no fim do loop (exclusivo) volta ao começo dele.
  b.of->est.pos = 150;
  tocar(*b.of);
  EXPECT_EQ(b.motor->inicios.back(), 150);
  parar(*b.of);
  b.of->est.pos = 192;
  tocar(*b.of);
  EXPECT_EQ(b.motor->inicios.back(), 128);
}

TEST_F(Transporte, CursorNoFimOuDepoisComecaDoZero) {
  const int fim = b.of->est.p.compassos * 16;
  for (int pos : {fim, fim + 40}) {
    b.of->est.pos = pos;
    tocar(*b.of);
    EXPECT_EQ(b.motor->inicios.back(), 0);
    parar(*b.of);
    EXPECT_EQ(b.of->est.pos, 0);
  }
  b.of->est.pos = fim - 1;
  tocar(*b.of);
  EXPECT_EQ(b.motor->inicios.back(), fim - 1);
}

TEST_F(Transporte, FimDaMusicaParaEVoltaAoInicioDoPlay) {
  irPara(*b.of, 64.7);
  EXPECT_EQ(b.of->est.pos, 64);
  tocar(*b.of);
  b.motor->pos = 700;
  b.motor->chegarAoFim(10.0);
  b.motor->tempo = 9.9;
  EXPECT_TRUE(quadro(*b.of));  // ainda soando a cauda
  EXPECT_EQ(b.motor->paradas, 0);
  b.motor->tempo = 10.0;
  quadro(*b.of);
  EXPECT_EQ(b.motor->paradas, 1);
  EXPECT_FALSE(b.motor->fim);
  EXPECT_EQ(b.of->est.pos, 64);
  EXPECT_FALSE(b.vista.tocandoMostrado);
}

TEST_F(Transporte, IrParaDuranteAReproducaoPulaEAlternarParaETocaDeNovo) {
  alternar(*b.of);
  ASSERT_TRUE(tocando(*b.of));
  irPara(*b.of, 33.9);
  EXPECT_EQ(b.motor->inicios.back(), 33);
  EXPECT_EQ(b.of->est.inicioPlay, 33);
  irPara(*b.of, -5);
  EXPECT_EQ(b.motor->inicios.back(), 0);
  alternar(*b.of);
  EXPECT_FALSE(tocando(*b.of));
  b.of->mudar([](Projeto& p) { p.loop = {4, 8, true}; });
  voltarAoComeco(*b.of);
  EXPECT_EQ(b.of->est.pos, 64);
}

TEST_F(Transporte, AndamentoDuranteAReproducaoReiniciaNoPassoAtual) {
  tocar(*b.of);
  b.motor->pos = 77.6;
  definirBpm(*b.of, "127.3");
  EXPECT_DOUBLE_EQ(b.of->est.p.bpm, 127.5);
  EXPECT_EQ(b.motor->inicios.back(), 77);
  parar(*b.of);
  definirBpm(*b.of, "");
  EXPECT_DOUBLE_EQ(b.of->est.p.bpm, 124);
  EXPECT_EQ(b.motor->inicios.size(), 2u);
}

TEST_F(Transporte, MedidorCaiDevagarEOLacoParaQuandoNadaSeMove) {
  b.of->garantirAudio();
  b.motor->nivel = 1.0;  // 0 dBFS
  EXPECT_TRUE(quadro(*b.of));
  EXPECT_DOUBLE_EQ(b.vista.medidor, 1.0);
  b.motor->nivel = 0;
  int quadros = 1;
  while (quadro(*b.of)) ++quadros;
  EXPECT_EQ(b.vista.medidor, 0);
  EXPECT_EQ(quadros, 40);  // 1 / 0.025
  // -24 dBFS enche metade.
  EXPECT_NEAR(barraNivel(*b.of, std::pow(10.0, -24 / 20.0), "x"), 0.5, 1e-9);
  EXPECT_EQ(barraNivel(*b.of, std::nan(""), "y"), 0);
}

TEST_F(Transporte, PedirQuadroNaoRepete) {
  pedirQuadro(*b.of);
  pedirQuadro(*b.of);
  EXPECT_EQ(b.vista.quadros, 1);
  quadro(*b.of);
  pedirQuadro(*b.of);
  EXPECT_EQ(b.vista.quadros, 2);
}

TEST(TransporteSemSaida, AvisaEContinuaEditavel) {
  Bancada b(true, false);
  b.of->iniciar();
  tocar(*b.of);
  ASSERT_FALSE(b.vista.avisos.empty());
  EXPECT_EQ(b.vista.avisos.back(), "Nenhum dispositivo encontrado. Editar, salvar e exportar continuam funcionando.");
  EXPECT_FALSE(tocando(*b.of));
  parar(*b.of);
  b.of->mudar([](Projeto& p) { p.bpm = 128; });
  b.of->desfazer();
  EXPECT_DOUBLE_EQ(b.of->est.p.bpm, 124);
}

TEST_F(Transporte, MetronomoNaoEntraNoProjeto) {
  alternarMetro(*b.of);
  EXPECT_TRUE(metroLigado(*b.of));
  EXPECT_TRUE(b.of->historia.atras().empty());
  alternarGravar(*b.of);
  EXPECT_TRUE(b.of->est.midi.gravando);
  EXPECT_EQ(b.vista.avisos.back(), "Gravando: o que você tocar na controladora entra no clipe, no tempo certo.");
  alternarGravar(*b.of);
  EXPECT_EQ(b.vista.avisos.back(), "Gravação desligada.");
}

// Deixa os trabalhos de esticar terminarem (até 2 s) enquanto o relógio falso anda.
static void esperarEsticar(Bancada& b) {
  for (int i = 0; i < 400 && esticando(*b.of); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b.relogio.avancar(50);
  }
}

// As versões esticadas são feitas numa thread de trabalho: a mudança volta na hora, o
// resultado entra no cache na thread da interface e o aviso sai quando fica pronto.
TEST(Aquecer, EsticaEmSegundoPlanoSoOQueOArranjoToca) {
  Bancada b;
  std::vector<std::string> pedidos;
  std::set<std::string> noCache;
  std::atomic<int> rodando{0};
  std::atomic<bool> soltar{false};
  std::thread::id threadTrabalho, threadGuardar;
  const auto threadInterface = std::this_thread::get_id();
  Audio a;
  a.decodificar = decodificarFalso;
  a.criarMotor = [&b](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
    auto m = std::make_unique<MotorFalso>();
    b.motor = m.get();
    return m;
  };
  a.esticar.preparar = [&](const Amostra& am, ModoWarp warp, double r, double, double) -> TrabalhoEsticar {
    const std::string chave = am.id + " " + textoDe(warp) + " " + std::to_string(r);
    if (noCache.count(chave)) return {};
    pedidos.push_back(chave);
    auto buf = am.buffer;
    return [&, buf] {
      ++rodando;
      threadTrabalho = std::this_thread::get_id();
      while (!soltar) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // um esticar demorado
      return buf;
    };
  };
  a.esticar.guardar = [&](Amostra& am, ModoWarp warp, double r, double, double, grafo::BufferPtr v) {
    threadGuardar = std::this_thread::get_id();
    if (v) noCache.insert(am.id + " " + textoDe(warp) + " " + std::to_string(r));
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
    auto clipe = [&](const char* am, bool ajustar, ModoWarp warp, double bpmOrig) {
      Clipe c = clipeNovo(f, 0, 4);
      c.amostra = am;
      c.ajustar = ajustar;
      c.warp = warp;
      c.bpmOrig = bpmOrig;
      f.clipes.push_back(c);
    };
    clipe("s1", true, ModoWarp::Batidas, 120);   // estica
    clipe("s1", true, ModoWarp::Completo, 124);  // razão 1: nada
    clipe("s1", false, ModoWarp::Batidas, 120);  // não segue o andamento
    clipe("s1", true, ModoWarp::Vinil, 120);     // vinil: muda a altura, não estica
    clipe("s2", true, ModoWarp::Batidas, 120);   // sem áudio decodificado
    p.faixas.push_back(f);
  });
  // A mudança voltou com o trabalho ainda rodando; outra mudança não o pede de novo.
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].substr(0, 11), "s1 batidas ");
  EXPECT_TRUE(esticando(*b.of));
  b.of->mudar([](Projeto& p) { p.nome = "Outro"; });
  EXPECT_EQ(pedidos.size(), 1u);
  tocar(*b.of);  // toca já, sem esperar a versão esticada
  ASSERT_NE(b.motor, nullptr);
  EXPECT_TRUE(b.motor->tocando());
  EXPECT_EQ(std::count(b.vista.avisos.begin(), b.vista.avisos.end(), MSG_ESTICADO), 0);
  soltar = true;
  esperarEsticar(b);
  ASSERT_FALSE(esticando(*b.of));
  EXPECT_EQ(rodando.load(), 1);
  EXPECT_NE(threadTrabalho, threadInterface);
  EXPECT_EQ(threadGuardar, threadInterface);
  EXPECT_EQ(b.vista.avisos.back(), MSG_ESTICADO);
  EXPECT_EQ(noCache.size(), 1u);
  // Já no cache: nada a pedir.
  b.of->mudar([](Projeto& p) { p.nome = "De novo"; });
  EXPECT_EQ(pedidos.size(), 1u);
  // Outro andamento: outras razões — e o clipe "completo" a 124, que estava na razão 1, também.
  b.of->mudar([](Projeto& p) { p.bpm = 128; });
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[1].substr(0, 11), "s1 batidas ");
  EXPECT_EQ(pedidos[2].substr(0, 12), "s1 completo ");
}

// Um trabalho que falha vira aviso, e a oficina fecha sem esperar para sempre nem vazar a thread.
TEST(Aquecer, FalhaDoEsticarViraAviso) {
  Bancada b;
  Audio a;
  a.decodificar = decodificarFalso;
  a.esticar.preparar = [](const Amostra&, ModoWarp, double, double, double) -> TrabalhoEsticar {
    return []() -> grafo::BufferPtr { throw std::runtime_error("memória insuficiente"); };
  };
  a.esticar.guardar = [](Amostra&, ModoWarp, double, double, double, grafo::BufferPtr) {
    ADD_FAILURE() << "nada a guardar";
  };
  b.of = std::make_unique<Oficina>(b.vista, b.relogio, a, nullptr);
  b.of->iniciar();
  b.of->est.amostras.inserir(amostraFalsa("s1", "BOM-1"));
  b.of->mudar([](Projeto& p) {
    Faixa f = faixaNova("audio", 0);
    Clipe c = clipeNovo(f, 0, 4);
    c.amostra = "s1";
    c.ajustar = true;
    c.warp = ModoWarp::Completo;
    c.bpmOrig = p.bpm / 2;
    f.clipes.push_back(c);
    p.faixas.push_back(f);
  });
  esperarEsticar(b);
  ASSERT_FALSE(esticando(*b.of));
  EXPECT_EQ(b.vista.avisos.back(), "Não foi possível esticar o áudio: memória insuficiente");
}
