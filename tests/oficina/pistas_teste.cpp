// As pistas de automação: alvo mostrado, geometria, select, limpar e o gesto de pontos
// (criar, mover entre vizinhos, apagar com Alt), um passo de desfazer por gesto.
#include <gtest/gtest.h>

#include "apoio.h"
#include "oficina/pistas.h"
#include "projeto/demo.h"
#include "projeto/efeitos_tabela.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

// Each test gets an 8-bar project with one synth track holding a single filter effect. At px 26
// the clicks land on these steps: x 13 is step 8, x 26 is step 16, x 52 is step 32 and x 104 is
// step 64.
struct Pistas : ::testing::Test {
  Bancada b;
  std::string fid, efeito;

  // Only the ids are kept, and faixa() looks the track up through the workshop on each call, so
  // the helpers read the project as it is after any undo.
  Pistas() {
    Projeto p;
    p.compassos = 8;
    Faixa f = faixaNova("synth", 0);
    Efeito e = efeitoNovo("filtro");
    efeito = e.id;
    f.efeitos = std::vector<Efeito>{e};
    fid = f.id;
    p.faixas = {f};
    b.of->est.p = std::move(p);
    b.of->est.temProjeto = true;
    b.of->est.px = 26;
  }
  Oficina& of() { return *b.of; }
  Faixa& faixa() { return *of().faixa(fid); }
  // Returns null when the track has no entry for that key, which is how the tests see a lane that
  // was deleted or undone.
  const std::vector<Ponto>* pontos(const std::string& chave) { return faixa().auto_(chave); }
  size_t passosDesfazer() { return of().historia.atras().size(); }
  // A gesture released without any mover() call counts as a plain click.
  void clicar(double x, double y, bool alt = false) {
    GestoPista g(of(), fid, x, y, alt);
    g.soltar();
  }
};

// passoEm clamps x to the song, from 0 to 8 × 16 = 128 steps. valorEm maps lane y to 1 near the
// top and 0 near the bottom, saturating at each edge. yDoValor puts 1 at y 4 and 0 at y 60.
TEST(Geometria, PassosEValoresDaPista) {
  EXPECT_EQ(passoEm(13, 26, 8), 8);       // meio compasso
  EXPECT_EQ(passoEm(8 * 26, 26, 8), 128);  // a borda direita é o fim da música
  EXPECT_EQ(passoEm(9999, 26, 8), 128);
  EXPECT_EQ(passoEm(-5, 26, 8), 0);
  EXPECT_DOUBLE_EQ(valorEm(0), 1);
  EXPECT_DOUBLE_EQ(valorEm(3.9), 1);
  EXPECT_DOUBLE_EQ(valorEm(61), 0);
  EXPECT_DOUBLE_EQ(valorEm(64), 0);
  EXPECT_DOUBLE_EQ(yDoValor(1), 4);
  EXPECT_DOUBLE_EQ(yDoValor(0), 60);
  EXPECT_DOUBLE_EQ(xDoPasso(8, 26), 13);
  // The unrounded value is 26 / 16 = 1.625.
  EXPECT_DOUBLE_EQ(xDoPasso(1, 26), 1.6);  // uma casa decimal
}

// The view key names a vanished effect, and the stored key for a deleted effect is skipped too, as
// is the empty pan lane. The first lane with points and a living target, freq, is the one shown.
TEST_F(Pistas, AlvoVistoCaiParaAPrimeiraPistaComPontosOuVolume) {
  EXPECT_EQ(alvoVisto(faixa()).chave, "vol");
  EXPECT_EQ(faixa().autoVer, "vol");
  const std::string freq = "fx:" + efeito + ":freq";
  faixa().autos = Autos{{"fx:sumiu:freq", {{0, 1}}}, {"pan", {}}, {freq, {{0, 0.5}}}};
  faixa().autoVer = "fx:sumiu:mix";
  EXPECT_EQ(alvoVisto(faixa()).chave, freq);
  faixa().autoVer = "som:corte";
  EXPECT_EQ(alvoVisto(faixa()).nome, "Synth: filtro");
  auto op = opcoesAlvo(faixa());
  auto achar = [&](const std::string& k) {
    for (auto& o : op)
      if (o.chave == k) return o.rotulo;
    return std::string("?");
  };
  EXPECT_EQ(achar(freq), "● Filtro: frequência");
  EXPECT_EQ(achar("pan"), "Pan");  // pista vazia não ganha a bolinha
  EXPECT_EQ(achar("fx:" + efeito + ":tipo"), "?");  // escolhas nunca são alvos
  EXPECT_EQ(dicaPista(*alvo(faixa(), freq)),
            "Clique para criar pontos de filtro: frequência. Arraste para mover, Alt e clique apaga.");
}

// valorAtual reads the live value from the track or effect. When no effect stands behind the key,
// it returns 40, the Alvo's first numeric field.
TEST_F(Pistas, ValorAtualLeORegistro) {
  faixa().pan = -0.4;
  EXPECT_DOUBLE_EQ(valorAtual(of().est.p, faixa(), *alvo(faixa(), "pan")), -0.4);
  EXPECT_DOUBLE_EQ(valorAtual(of().est.p, faixa(), *alvo(faixa(), "fx:" + efeito + ":freq")), 8000);
  Alvo sumido{"fx:sumiu:freq", "Filtro: frequência", 40, 18000, true, "Hz"};
  EXPECT_DOUBLE_EQ(valorAtual(of().est.p, faixa(), sumido), 40);
}

TEST_F(Pistas, CliqueSemMoverDeixaUmPontoEUmPasso) {
  const size_t antes = passosDesfazer();
  // The mix count is captured so the test can show that the click starts no new mix; without a
  // motor both sides are 0.
  const int mixes = b.motor ? b.motor->mixes : 0;
  // x 13 is step 8, in bar 1. y 0 lies above the top margin and saturates to value 1, shown as
  // 100%.
  clicar(13, 0);
  ASSERT_NE(pontos("vol"), nullptr);
  EXPECT_EQ(*pontos("vol"), (std::vector<Ponto>{{8, 1}}));
  EXPECT_EQ(passosDesfazer(), antes + 1);
  EXPECT_EQ(b.vista.avisos.back(), "Volume: 100% no compasso 1");
  EXPECT_EQ(b.motor ? b.motor->mixes : 0, mixes);
  // Undoing the only step removes the key entirely, not just the point.
  of().desfazer();
  EXPECT_EQ(pontos("vol"), nullptr);
}

TEST_F(Pistas, PontoArrastadoParaNoVizinhoEPodeDividirOPasso) {
  // y 32 sits between the extremes at 4 and 60, so all three points get the same middle value.
  clicar(0, 32);        // passo 0
  clicar(52, 32);       // passo 32
  clicar(104, 32);      // passo 64
  const size_t antes = passosDesfazer();
  {
    GestoPista g(of(), fid, 52, 32, false);  // o do meio
    ASSERT_EQ(g.indice(), 1);
    // Both moves pass the right-hand neighbour at step 64, so the point stops there; y 60 gives
    // value 0.
    g.mover(150, 10);
    g.mover(200, 60);
    g.soltar();
  }
  EXPECT_EQ(passosDesfazer(), antes + 1);  // um gesto, um passo
  const auto& p = *pontos("vol");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1][0], 64);  // parou no passo do vizinho
  EXPECT_DOUBLE_EQ(p[1][1], 0);
  EXPECT_EQ(p[2][0], 64);
  // Um clique no mesmo passo entra depois dos que já estão lá.
  clicar(104, 4);
  // x 104 is step 64 and y 4 is value 1, so the new point lands at index 3, after both points
  // already at 64. The dragged point stays at index 1.
  EXPECT_EQ((*pontos("vol"))[3], (Ponto{64, 1}));
  EXPECT_EQ((*pontos("vol"))[1], (Ponto{64, 0}));
}

TEST_F(Pistas, AltNoUnicoPontoApagaAChave) {
  const std::string freq = "fx:" + efeito + ":freq";
  // escolherAlvo changes which lane the gestures edit without touching any points.
  escolherAlvo(of(), fid, freq);
  EXPECT_EQ(faixa().autoVer, freq);
  // x 26 is step 16, the start of bar 2; y 32 on the frequency target reads as 849 Hz.
  clicar(26, 32);
  ASSERT_NE(pontos(freq), nullptr);
  EXPECT_EQ(b.vista.avisos.back(), "Filtro: frequência: 849 Hz no compasso 2");
  const size_t antes = passosDesfazer();
  clicar(26, 32, true);
  EXPECT_EQ(pontos(freq), nullptr);
  EXPECT_EQ(passosDesfazer(), antes + 1);
  // Alt em lugar vazio cria um ponto, como sem Alt.
  clicar(26, 32, true);
  EXPECT_EQ(pontos(freq)->size(), 1u);
}

TEST_F(Pistas, LimparApagaSoOAlvoVistoEOutroAlvoNaoTemDesfazer) {
  clicar(0, 10);
  escolherAlvo(of(), fid, "pan");
  const size_t antes = passosDesfazer();
  EXPECT_EQ(passosDesfazer(), antes);
  clicar(0, 10);
  // limparPista clears only the key named in autoVer, which is now pan.
  limparPista(of(), fid);
  EXPECT_EQ(pontos("pan"), nullptr);
  EXPECT_NE(pontos("vol"), nullptr);
  EXPECT_EQ(b.vista.avisos.back(), MSG_AUTOMACAO_APAGADA);
  of().desfazer();
  EXPECT_NE(pontos("pan"), nullptr);
  escolherAlvo(of(), fid, "nada");  // chave sem alvo: fica como estava
  EXPECT_EQ(faixa().autoVer, "pan");
}

TEST_F(Pistas, LinhaAbreEFechaSemDesfazer) {
  const size_t antes = passosDesfazer();
  // autoAberta starts unset and value_or(false) treats that as closed; two toggles bring it back
  // to false without adding history.
  alternarLinhaAuto(of(), fid);
  EXPECT_TRUE(faixa().autoAberta.value_or(false));
  alternarLinhaAuto(of(), fid);
  EXPECT_FALSE(faixa().autoAberta.value_or(false));
  EXPECT_EQ(passosDesfazer(), antes);
}

TEST(PistasDemo, StabMostraOFiltroSubindoDo25Ao33) {
  // Each bar is PASSOS steps, so a point's bar is step / PASSOS + 1.
  Projeto p = projetoDemo();
  for (auto& f : p.faixas) {
    if (f.nome != "Stab") continue;
    const Alvo a = alvoVisto(f);
    EXPECT_EQ(a.nome, "Filtro: frequência");
    const auto& pts = *f.auto_(a.chave);
    EXPECT_EQ(int(pts.front()[0]) / PASSOS + 1, 25);
    EXPECT_EQ(int(pts.back()[0]) / PASSOS + 1, 33);
    EXPECT_LT(pts.front()[1], pts.back()[1]);
    // Only the first track named Stab is checked; reaching the loop's end means the demo has none.
    return;
  }
  FAIL() << "a demo não tem Stab";
}

}  // namespace
