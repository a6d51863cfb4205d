// O núcleo da oficina: o trabalho de fundo pela costura única, as ações com nome e o
// redesenho só do que ficou sujo.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "apoio.h"
#include "oficina/arquivos.h"
#include "oficina/exportar.h"
#include "oficina/topo.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

// A costura falsa só anda à mão: o trabalho roda quando o teste manda, e o fim (com o
// progresso antes dele) chega na "interface" só quando o teste entrega.
TEST(Trabalhos, FalsoAndaAMaoEEntregaNaOrdem) {
  TrabalhosFalsos t;
  std::vector<std::string> ordem;
  auto tr = t.rodar({[&](Trabalho& x) {
                       ordem.push_back("fundo");
                       x.definirFracao(0.5);
                       x.definirTexto("metade");
                       x.definirFracao(0.9);  // coalescido com o aviso anterior
                     },
                     [&](Trabalho& x) { ordem.push_back("anda " + x.tomarTexto()); },
                     [&](Trabalho& x) { ordem.push_back("fim " + x.erro()); }});
  EXPECT_EQ(t.emAndamento(), 1);
  EXPECT_TRUE(ordem.empty());
  EXPECT_EQ(t.rodarFundo(), 1);
  EXPECT_EQ(ordem, std::vector<std::string>{"fundo"});
  EXPECT_TRUE(tr->terminou());
  t.entregar();
  // O terminado não anda mais: só o fim é entregue.
  EXPECT_EQ(ordem, (std::vector<std::string>{"fundo", "fim "}));
  EXPECT_EQ(t.emAndamento(), 0);
}

TEST(Trabalhos, ErroCancelamentoEAbandono) {
  TrabalhosFalsos t;
  std::string fim;
  auto tr = t.rodar({[](Trabalho& x) {
                       if (x.cancelado()) throw std::runtime_error("cancelado no meio");
                     },
                     {}, [&](Trabalho& x) { fim = x.erro(); }});
  tr->cancelar();
  t.terminarTudo();
  EXPECT_EQ(fim, "cancelado no meio");

  // Abandonado (o dono sumiu): o fim nunca chega.
  bool chamou = false;
  auto outro = t.rodar({[](Trabalho&) {}, {}, [&](Trabalho&) { chamou = true; }});
  t.rodarFundo();
  outro->abandonar();
  t.entregar();
  EXPECT_FALSE(chamou);
}

// Threads de verdade: o trabalho roda fora da thread da interface e o fim volta nela.
TEST(Trabalhos, EmThreadsTerminaNaThreadDoRelogio) {
  RelogioFalso relogio;
  TrabalhosEmThreads t(relogio);
  const auto interface = std::this_thread::get_id();
  std::thread::id noFundo, noFim;
  auto tr = t.rodar({[&](Trabalho&) { noFundo = std::this_thread::get_id(); }, {},
                     [&](Trabalho&) { noFim = std::this_thread::get_id(); }});
  tr->esperar();
  EXPECT_EQ(noFim, std::thread::id());  // ainda não: só quando o relógio entrega
  relogio.avancar(10);
  EXPECT_NE(noFundo, interface);
  EXPECT_EQ(noFim, interface);
}

// A oficina com a costura falsa: a exportação só termina quando o teste manda.
TEST(Trabalhos, ExportacaoDaOficinaPelaCosturaFalsa) {
  Bancada b;
  TrabalhosFalsos t;
  Audio a;
  a.decodificar = decodificarFalso;
  a.prepararRender = [](const Projeto&, const Amostras&) -> TrabalhoRender {
    return [](const Progresso& prog, const std::atomic<bool>&) -> grafo::BufferPtr {
      prog(0.5);
      return std::make_shared<const grafo::BufferAudio>(2, 100, 44100);
    };
  };
  b.of = std::make_unique<Oficina>(b.vista, b.relogio, std::move(a), nullptr, &t);
  b.of->iniciar();
  b.vista.destino = b.pasta + "/x.wav";
  exportarWav(*b.of);
  EXPECT_TRUE(exportando(*b.of));
  EXPECT_EQ(t.pendentesFundo(), 1u);
  t.rodarFundo();
  EXPECT_TRUE(exportando(*b.of));  // o fim ainda não chegou na interface
  t.entregar();
  EXPECT_FALSE(exportando(*b.of));
  EXPECT_EQ(b.vista.relatorio.rfind("WAV pronto", 0), 0u) << b.vista.relatorio;
}

TEST(Acoes, TabelaDasAcoesPadrao) {
  Bancada b;
  b.of->iniciar();
  struct Caso {
    const char* nome;
    std::function<bool(Bancada&)> efeito;
  };
  const Caso casos[] = {
      {"tocar", [](Bancada& b) { return b.motor && b.motor->tocando(); }},
      {"parar", [](Bancada& b) { return b.motor && !b.motor->tocando(); }},
      {"loop", [](Bancada& b) { return b.of->est.p.loop.ligado && b.of->acoes.achar("loop")->ligada(); }},
      {"metronomo", [](Bancada& b) { return b.motor->metro() && b.of->acoes.achar("metronomo")->ligada(); }},
      {"gravar", [](Bancada& b) { return b.of->est.midi.gravando && b.of->acoes.achar("gravar")->ligada(); }},
      {"novo", [](Bancada& b) { return b.of->est.p.faixas.size() == 2; }},
      {"desfazer", [](Bancada& b) { return b.of->est.p.faixas.size() > 2; }},  // volta a demo
      {"refazer", [](Bancada& b) { return b.of->est.p.faixas.size() == 2; }},
      {"demo", [](Bancada& b) { return b.of->est.p.nome == "Demo Velmo"; }},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(b.of->acoes.achar(c.nome)) << c.nome;
    EXPECT_TRUE(b.of->acoes.executar(c.nome)) << c.nome;
    EXPECT_TRUE(c.efeito(b)) << c.nome;
  }
  EXPECT_FALSE(b.of->acoes.executar("nao-existe"));
  // Sem render ligado, as exportações de áudio não estão disponíveis (nada acontece).
  EXPECT_FALSE(b.of->acoes.executar("exportar-stems"));
  EXPECT_FALSE(b.of->acoes.executar("cancelar-exportacao"));
  // Nomes únicos: o mapa da controladora guarda o nome.
  std::set<std::string> nomes;
  for (const auto& a : b.of->acoes.todas()) EXPECT_TRUE(nomes.insert(a.nome).second) << a.nome;
}

TEST(Redesenho, SoOQueFicouSujo) {
  Bancada b;
  b.of->iniciar();
  const int antes = b.vista.redesenhos;
  // Um clique num passo: o editor e a miniatura do clipe, nada do arranjo.
  const std::string clipe = *b.of->est.sel.c;
  b.of->mudar([](Projeto& p) { p.faixas[0].clipes[0].padrao->vozOuNova("kick")[1] = 1; }, true,
              Sujas::de(Parte::Editor).comMiniatura(clipe));
  EXPECT_EQ(b.vista.redesenhos, antes + 1);
  EXPECT_TRUE(b.vista.ultimas.tem(Parte::Editor));
  EXPECT_FALSE(b.vista.ultimas.tem(Parte::Arranjo));
  EXPECT_EQ(b.vista.ultimas.miniaturas, std::vector<std::string>{clipe});
  // Pedidos dentro de um mudar se juntam num redesenho só, no fim.
  b.of->mudar(
      [&](Projeto&) {
        b.of->redesenhar(Parte::Mixer);
        b.of->redesenhar(Parte::Topo);
        EXPECT_EQ(b.vista.redesenhos, antes + 1);
      },
      true, Sujas::nenhuma());
  EXPECT_EQ(b.vista.redesenhos, antes + 2);
  EXPECT_TRUE(b.vista.ultimas.tem(Parte::Mixer));
  EXPECT_TRUE(b.vista.ultimas.tem(Parte::Topo));
  // Um deslize não redesenha nada até o fim do arrasto.
  b.of->deslizar([](Projeto& p) { p.faixas[0].vol = 0.3; });
  b.of->deslizar([](Projeto& p) { p.faixas[0].vol = 0.4; });
  EXPECT_EQ(b.vista.redesenhos, antes + 2);
  b.of->terminarDeslize();
  EXPECT_EQ(b.vista.redesenhos, antes + 2);
}
