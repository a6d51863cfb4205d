// O arranjo com eventos de ponteiro de verdade sobre o viewport, nas coordenadas
// calculadas pela própria vista.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolTip>
#include <QHelpEvent>

#include "apoio_ui.h"
#include "ui/teclas.h"
#include "oficina/arranjo.h"
#include "ui/arranjo_vista.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

Clipe clipe(const Faixa& f, int ini, int comp) { return clipeNovo(f, ini, comp); }

// Bateria, synth, sampler, áudio; 64 compassos, seções da demo, loop 0–8 desligado.
Projeto projetoBase() {
  Projeto p = projetoVazio();
  p.compassos = 64;
  p.secoes = {{"Intro", 0, 8}, {"Groove", 8, 8}, {"Xyz", 16, 8}};
  p.faixas = {faixaNova("bateria", 0), faixaNova("synth", 1), faixaNova("sampler", 2), faixaNova("audio", 3)};
  p.faixas[1].nome = "Baixo";
  p.loop = {0, 8, false};
  return p;
}

// Test fixture around a full workspace. `a` and `vp` are declared after `t`, so they bind to the
// window's arrangement view only after the workspace has been built. The constructor writes the
// project and view state directly, bypassing the workspace's editing actions.
struct Arranjo {
  EspacoDeTeste t;
  ArranjoVista& a;
  QWidget* vp;
  explicit Arranjo(Projeto p = projetoBase()) : a(*t.j().arranjo()), vp(a.viewport()) {
    t.of().est.p = std::move(p);
    // 26 pixels per bar is the scale that `raia` and `regua` hard-code when they turn bars into x.
    // Changing one means changing the other.
    t.of().est.px = 26;
    t.of().est.sel = {};
    t.of().est.selecao.reset();
    // A fresh history means `passos()` counts only the undo steps a test itself causes, starting
    // from zero.
    t.of().historia = Historia();
    // Rebuilds the view from the replaced project. `processEvents` lets the layout settle so that
    // `xDoCompasso`, `yDaFaixa` and the rectangles report real geometry.
    t.j().tudo();
    QApplication::processEvents();
  }
  Projeto& p() { return t.of().est.p; }
  // Um ponto na raia da faixa f, no compasso b (fracionário).
  QPoint raia(int f, double b) const { return {a.xDoCompasso(0) + int(std::lround(b * 26)), a.yDaFaixa(f) + 27}; }
  // The y value falls in the ruler strip just below the sections band. The x value follows the
  // same rule as `raia`: for example, b = 10.3 gives 268 px right of bar 0.
  QPoint regua(double b) const { return {a.xDoCompasso(0) + int(std::lround(b * 26)), ArranjoVista::ALT_SECOES + 12}; }
  // Press, four moves at 1/4, 2/4, 3/4 and 4/4 of the way, then release. The last move lands
  // exactly on `para`. The modifier goes only with the press and the release.
  void arrastar(QPoint de, QPoint para, Qt::KeyboardModifiers m = {}) {
    QTest::mousePress(vp, Qt::LeftButton, m, de);
    // Passos intermediários como um ponteiro de verdade.
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(vp, de + (para - de) * i / 4);
    QTest::mouseRelease(vp, Qt::LeftButton, m, para);
  }
  size_t passos() { return t.of().historia.atras().size(); }
  // Sent to the window rather than the viewport, so undo goes through the window's shortcut as a
  // user's would.
  void ctrlZ() { QTest::keyClick(&t.j(), Qt::Key_Z, Qt::ControlModifier); }
};

// Sorted (start, end) pairs, so the comparisons do not depend on the order of clips in the vector.
// Overlaps show up as adjacent pairs.
std::vector<std::pair<int, int>> posicoes(const Faixa& f) {
  std::vector<std::pair<int, int>> r;
  for (const auto& c : f.clipes) r.emplace_back(c.ini, c.ini + c.comp);
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

// Five clicks on section 0 walk the cycle and return to "Intro". "Xyz" is not in the cycle, so one
// click turns it into "Intro". Six clicks give six undo steps, and one Ctrl+Z restores only "Xyz".
TEST(Arranjo, SecaoTrocaDeNomeNoCicloComDesfazer) {
  Arranjo t;
  auto clicarSecao = [&](int i) { QTest::mouseClick(t.vp, Qt::LeftButton, {}, t.a.retanguloSecao(i).center()); };
  const char* ciclo[] = {"Groove", "Break", "Drop", "Outro", "Intro"};
  for (const char* n : ciclo) {
    clicarSecao(0);
    EXPECT_EQ(t.p().secoes[0].nome, n);
  }
  clicarSecao(2);  // fora da tabela
  EXPECT_EQ(t.p().secoes[2].nome, "Intro");
  EXPECT_EQ(t.passos(), 6u);
  t.ctrlZ();
  EXPECT_EQ(t.p().secoes[2].nome, "Xyz");
}

// Loop edits never add an undo step. A drag from 10.3 to 13.6 snaps outward to 10–14, and the
// message counts from 1, giving "11 a 14". A drag from 12 to 15.1 moves the loop by 3.1 bars and
// snaps to 3. From 5 px outside the start edge, moving −52 px (2 bars) gives start 11. Dragging
// the end to 90 is clamped to 64.
TEST(Arranjo, ReguaCriaEMoveOLoopSemPassoDeDesfazer) {
  Arranjo t;
  // Fora da chave (0–8): um loop novo de 10 a 14, ligado.
  t.arrastar(t.regua(10.3), t.regua(13.6));
  EXPECT_EQ(t.p().loop, (Loop{10, 14, true}));
  EXPECT_EQ(t.t.aviso(), "Loop: compassos 11 a 14");
  // No meio da chave: anda 3 compassos, mesmo tamanho.
  t.arrastar(t.regua(12), t.regua(15.1));
  EXPECT_EQ(t.p().loop, (Loop{13, 17, true}));
  // 5 px fora da borda de início pega o início.
  const QPoint ini(t.a.xDoCompasso(13) - 5, ArranjoVista::ALT_SECOES + 12);
  t.arrastar(ini, ini + QPoint(-2 * 26, 0));
  EXPECT_EQ(t.p().loop, (Loop{11, 17, true}));
  // Fim, preso ao tamanho da música.
  t.arrastar(QPoint(t.a.xDoCompasso(17), ini.y()), t.regua(90));
  EXPECT_EQ(t.p().loop.fim, 64);
  EXPECT_EQ(t.passos(), 0u);
  // 0,45 compasso é um clique: o cursor vai para o começo do compasso.
  t.arrastar(t.regua(3.2), t.regua(3.65));
  EXPECT_EQ(t.p().loop, (Loop{11, 64, true}));
  EXPECT_EQ(t.t.of().est.pos, 3 * 16);
}

// Bar 6.5 falls in the block starting at bar 4. The drum lane expects 4–12 and the synth lane 4–8.
// On the audio lane only the target for the next file is recorded, at bar 9, with no clip. At bar
// 63 the sampler block 60–64 is cut to the song's 64 bars.
TEST(Arranjo, DuploCliqueCriaClipesEmBlocosDe4) {
  Projeto p = projetoBase();
  Arranjo t(p);
  QTest::mouseDClick(t.vp, Qt::LeftButton, {}, t.raia(0, 6.5));
  ASSERT_EQ(t.p().faixas[0].clipes.size(), 1u);
  EXPECT_EQ(posicoes(t.p().faixas[0]), (std::vector<std::pair<int, int>>{{4, 12}}));
  EXPECT_EQ(t.t.of().est.sel.c, t.p().faixas[0].clipes[0].id);
  QTest::mouseDClick(t.vp, Qt::LeftButton, {}, t.raia(1, 6.5));
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{4, 8}}));
  // Duplo clique numa faixa de áudio marca onde o arquivo vai entrar.
  QTest::mouseDClick(t.vp, Qt::LeftButton, {}, t.raia(3, 9.5));
  ASSERT_TRUE(t.t.of().est.alvoAudio);
  EXPECT_EQ(t.t.of().est.alvoAudio->ini, 9);
  EXPECT_EQ(t.t.of().est.alvoAudio->f, t.p().faixas[3].id);
  EXPECT_TRUE(t.p().faixas[3].clipes.empty());
  // Perto do fim: o bloco é cortado pela música.
  t.a.horizontalScrollBar()->setValue(t.a.horizontalScrollBar()->maximum());
  QApplication::processEvents();
  // Plus 13 px is the middle of bar 63 at 26 px per bar; plus 27 is the same lane height offset
  // that `raia` uses.
  const QPoint fim(t.a.xDoCompasso(63) + 13, t.a.yDaFaixa(2) + 27);
  QTest::mouseDClick(t.vp, Qt::LeftButton, {}, fim);
  EXPECT_EQ(posicoes(t.p().faixas[2]), (std::vector<std::pair<int, int>>{{60, 64}}));
  // Depois de rolar, a rolagem sobreviveu ao redesenho completo.
  EXPECT_EQ(t.a.horizontalScrollBar()->value(), t.a.horizontalScrollBar()->maximum());
  EXPECT_GT(t.a.horizontalScrollBar()->value(), 0);
}

// Clip A (0–4) is dragged from 1.5 to 7.5, a move of 6, so it becomes 6–10. B (8–16) is cut to the
// part A no longer covers, 10–16. Each move or resize is one undo step.
TEST(Arranjo, MoverERedimensionarCortamOsVizinhos) {
  Projeto p = projetoBase();
  Faixa& s = p.faixas[1];
  s.clipes = {clipe(s, 0, 4), clipe(s, 8, 8)};
  const std::string a = s.clipes[0].id;
  Arranjo t(p);
  // Arrastar o corpo de A 6 compassos: 6–10, e B vira a cauda 10–16.
  t.arrastar(t.raia(1, 1.5), t.raia(1, 7.5));
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{6, 10}, {10, 16}}));
  EXPECT_EQ(t.t.of().est.sel.c, a);
  EXPECT_EQ(t.passos(), 1u);
  // A alça (os 7 px da direita) aumenta 3 compassos e come o começo da cauda.
  const QRect ra = t.a.retanguloClipe(1, 0);
  // Makes sure index 0 is still A, so `retanguloClipe(1, 0)` is A's rectangle.
  ASSERT_EQ(t.p().faixas[1].clipes[0].id, a);
  // The point 2 px inside the right edge lies within the 7 px resize handle. Dragging it +78 px (3
  // bars) grows A to 6–13, which pushes the tail to 13–16.
  const QPoint alca(ra.right() - 2, ra.center().y());
  t.arrastar(alca, alca + QPoint(3 * 26, 0));
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{6, 13}, {13, 16}}));
  EXPECT_EQ(t.passos(), 2u);
  // Um clique no clipe só seleciona.
  QTest::mouseClick(t.vp, Qt::LeftButton, {}, t.raia(1, 14));
  EXPECT_EQ(t.passos(), 2u);
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{6, 13}, {13, 16}}));
  // Preso ao começo da música.
  t.arrastar(t.raia(1, 8), t.raia(1, -40));
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{0, 7}, {13, 16}}));
  t.ctrlZ();
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{6, 13}, {13, 16}}));
}

// The point at right − 3 is inside the 7 px handle; right − 9 is outside it. An empty lane shows
// the plain arrow.
TEST(Arranjo, CursorMostraAAlcaDeTamanho) {
  Projeto p = projetoBase();
  Faixa& s = p.faixas[1];
  s.clipes = {clipe(s, 2, 4)};
  Arranjo t(p);
  const QRect r = t.a.retanguloClipe(1, 0);
  QTest::mouseMove(t.vp, QPoint(r.right() - 3, r.center().y()));
  EXPECT_EQ(t.vp->cursor().shape(), Qt::SizeHorCursor);
  QTest::mouseMove(t.vp, QPoint(r.right() - 9, r.center().y()));
  EXPECT_NE(t.vp->cursor().shape(), Qt::SizeHorCursor);
  QTest::mouseMove(t.vp, t.raia(1, 20));
  EXPECT_EQ(t.vp->cursor().shape(), Qt::ArrowCursor);
}

// Alt-drag from 1.5 to 3.5 places a copy at 2–6. The original keeps its id and is cut to 0–2. The
// copy gets a new id, the same notes and the selection. One Ctrl+Z undoes both effects.
TEST(Arranjo, AltArrastaUmaCopia) {
  Projeto p = projetoBase();
  Faixa& s = p.faixas[1];
  s.clipes = {clipe(s, 0, 4)};
  s.clipes[0].notas = std::vector<Nota>{Nota{60, 0, 2, std::nullopt}};
  const std::string a = s.clipes[0].id;
  Arranjo t(p);
  t.arrastar(t.raia(1, 1.5), t.raia(1, 3.5), Qt::AltModifier);
  const Faixa& f = t.p().faixas[1];
  ASSERT_EQ(f.clipes.size(), 2u);
  EXPECT_EQ(f.clipes[0].id, a);
  EXPECT_EQ(posicoes(f), (std::vector<std::pair<int, int>>{{0, 2}, {2, 6}}));
  EXPECT_NE(f.clipes[1].id, a);
  EXPECT_EQ(t.t.of().est.sel.c, f.clipes[1].id);
  EXPECT_EQ(f.clipes[1].notas, f.clipes[0].notas);
  t.ctrlZ();
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{0, 4}}));
}

// Dragging a lane from 8.2 to 11.5 selects bars 8–12, shown to the user as 9 to 12. It moves the
// cursor to step 8×16 and selects the track under the pointer. Dragging right to left gives the
// same snapping. None of this adds undo steps.
TEST(Arranjo, SelecaoDeTempoEMensagem) {
  Arranjo t;
  t.arrastar(t.raia(1, 8.2), t.raia(1, 11.5));
  ASSERT_TRUE(t.t.of().est.selecao);
  EXPECT_EQ(t.t.of().est.selecao->ini, 8);
  EXPECT_EQ(t.t.of().est.selecao->fim, 12);
  EXPECT_EQ(t.t.aviso(), comTeclas("Selecionado: compassos 9 a 12. ⌘L toca em loop."));
  EXPECT_EQ(t.t.of().est.pos, 8 * 16);
  EXPECT_EQ(t.t.of().est.sel.f, t.p().faixas[1].id);
  // Sobrevive ao redesenho completo.
  t.t.j().tudo();
  EXPECT_TRUE(t.t.of().est.selecao);
  // Da direita para a esquerda.
  t.arrastar(t.raia(2, 20.5), t.raia(2, 17.7));
  EXPECT_EQ(t.t.of().est.selecao->ini, 17);
  EXPECT_EQ(t.t.of().est.selecao->fim, 21);
  // 0,3 compasso é um clique: limpa e põe o cursor no compasso clicado.
  t.arrastar(t.raia(0, 5.1), t.raia(0, 5.4));
  EXPECT_FALSE(t.t.of().est.selecao);
  EXPECT_EQ(t.t.of().est.pos, 5 * 16);
  EXPECT_EQ(t.passos(), 0u);
}

TEST(Arranjo, DicaDaSecao) {
  Arranjo t;
  const QPoint pt = t.a.retanguloSecao(1).center();
  // The tooltip is triggered with a synthetic help event at the section's centre, since mouse
  // hovering alone does not open it here.
  QHelpEvent e(QEvent::ToolTip, pt, t.vp->mapToGlobal(pt));
  QApplication::sendEvent(t.vp, &e);
  EXPECT_EQ(QToolTip::text(), "Clique para trocar: Intro, Groove, Break, Drop, Outro");
  QToolTip::hideText();
}

// Starting from 26 px, the plus button moves through 34, 44, 57, 74 and then stays at 80. The
// minus button moves through 20, 15, 12, 9 and then stays at 8. Zoom is view state only, so no
// undo step is added.
TEST(Arranjo, ZoomEmPassos) {
  Arranjo t;
  QPushButton* mais = t.a.botao("+");
  QPushButton* menos = t.a.botao("−");
  ASSERT_TRUE(mais && menos);
  EXPECT_EQ(mais->toolTip(), "Aproximar");
  EXPECT_EQ(menos->toolTip(), "Afastar");
  std::vector<int> vistos;
  for (int i = 0; i < 6; ++i) {
    QTest::mouseClick(mais, Qt::LeftButton);
    vistos.push_back(t.t.of().est.px);
  }
  EXPECT_EQ(vistos, (std::vector<int>{34, 44, 57, 74, 80, 80}));
  t.t.of().est.px = 26;
  vistos.clear();
  for (int i = 0; i < 6; ++i) {
    QTest::mouseClick(menos, Qt::LeftButton);
    vistos.push_back(t.t.of().est.px);
  }
  EXPECT_EQ(vistos, (std::vector<int>{20, 15, 12, 9, 8, 8}));
  EXPECT_EQ(t.passos(), 0u);
  // A geometria acompanha o zoom.
  EXPECT_EQ(t.a.xDoCompasso(4) - t.a.xDoCompasso(0), 32);
}

// Removing 8 bars from 64 leaves 56. The clip 50–62 is cut to 50–56 and the clip 60–64 disappears.
// The loop 56–64 is expected to become 55–56. Each button press is one undo step. A song already
// at 8 bars stays at 8 and records nothing.
TEST(Arranjo, MaisEMenos8) {
  Projeto p = projetoBase();
  Faixa& s = p.faixas[1];
  s.clipes = {clipe(s, 50, 12), clipe(s, 60, 4)};
  p.loop = {56, 64, false};
  Arranjo t(p);
  EXPECT_EQ(t.a.rotuloCompassos()->text(), "64 comp.");
  EXPECT_EQ(t.a.botao("−8")->toolTip(), "Tirar 8 compassos do fim");
  EXPECT_EQ(t.a.botao("+8")->toolTip(), "Pôr 8 compassos no fim");
  QTest::mouseClick(t.a.botao("−8"), Qt::LeftButton);
  EXPECT_EQ(t.p().compassos, 56);
  EXPECT_EQ(posicoes(t.p().faixas[1]), (std::vector<std::pair<int, int>>{{50, 56}}));
  EXPECT_EQ(t.p().loop.ini, 55);
  EXPECT_EQ(t.p().loop.fim, 56);
  EXPECT_EQ(t.a.rotuloCompassos()->text(), "56 comp.");
  QTest::mouseClick(t.a.botao("+8"), Qt::LeftButton);
  EXPECT_EQ(t.p().compassos, 64);
  EXPECT_EQ(t.passos(), 2u);

  Projeto curto = projetoBase();
  curto.compassos = 8;
  Arranjo u(curto);
  QTest::mouseClick(u.a.botao("−8"), Qt::LeftButton);
  EXPECT_EQ(u.p().compassos, 8);
  EXPECT_EQ(u.passos(), 0u);
}

// Deleting the selected track clears the track selection. After the redraw there are only three
// headers, so index 3 returns null. Ctrl+Z puts the same id back at index 1 and rebuilds its
// header.
TEST(Arranjo, ApagarFaixaEVoltarComCtrlZ) {
  Arranjo t;
  t.t.of().est.sel = {t.p().faixas[1].id, std::nullopt};
  const std::string id = t.p().faixas[1].id;
  QTest::mouseClick(t.a.cabecalho(1)->apagar, Qt::LeftButton);
  ASSERT_EQ(t.p().faixas.size(), 3u);
  EXPECT_FALSE(t.t.of().est.sel.f);
  EXPECT_EQ(t.t.aviso(), comTeclas("Faixa \"Baixo\" apagada. ⌘Z traz de volta."));
  QApplication::processEvents();
  EXPECT_EQ(t.a.cabecalho(3), nullptr);
  t.ctrlZ();
  ASSERT_EQ(t.p().faixas.size(), 4u);
  EXPECT_EQ(t.p().faixas[1].id, id);
  ASSERT_NE(t.a.cabecalho(1), nullptr);
  EXPECT_EQ(t.a.cabecalho(1)->nome->text(), "Baixo");
}

// The header tooltip lists the type, the "bombeia no kick" note that comes with a non-zero `duck`,
// and the number of effects. The arm button is visible only on the audio track.
TEST(Arranjo, CabecalhoBotoesNomeEVolume) {
  Projeto p = projetoBase();
  p.faixas[1].duck = 0.5;
  p.faixas[1].efeitos = std::vector<Efeito>{Efeito{"e1", "filtro", true, {}}, Efeito{"e2", "eco", true, {}}};
  Arranjo t(p);
  CabecalhoFaixa* c = t.a.cabecalho(1);
  EXPECT_EQ(c->toolTip(), "synth, bombeia no kick, 2 efeito(s)");
  EXPECT_EQ(t.a.cabecalho(3)->toolTip(), "áudio");
  EXPECT_EQ(c->nome->accessibleName(), "Nome da faixa");
  EXPECT_EQ(c->volume->accessibleName(), "Volume de Baixo");
  EXPECT_FALSE(c->armar->isVisible());
  EXPECT_TRUE(t.a.cabecalho(3)->armar->isVisible());
  EXPECT_EQ(c->mudo->toolTip(), "Mudo");
  EXPECT_EQ(c->solo->toolTip(), "Solo");
  EXPECT_EQ(c->apagar->toolTip(), "Apagar faixa");

  // M, S, A e ● não guardam passo de desfazer.
  QTest::mouseClick(c->mudo, Qt::LeftButton);
  // The header is looked up again after each click instead of reusing `c`.
  QTest::mouseClick(t.a.cabecalho(1)->solo, Qt::LeftButton);
  EXPECT_TRUE(t.p().faixas[1].mudo);
  EXPECT_TRUE(t.p().faixas[1].solo);
  EXPECT_TRUE(t.a.cabecalho(1)->mudo->property("ligado").toBool());
  QTest::mouseClick(t.a.cabecalho(1)->automacao, Qt::LeftButton);
  EXPECT_TRUE(t.p().faixas[1].autoAberta.value_or(false));
  // A linha de automação abre 64 px embaixo da faixa.
  EXPECT_EQ(t.a.yDaFaixa(2) - t.a.yDaFaixa(1), ArranjoVista::ALT_FAIXA + ArranjoVista::ALT_AUTO);
  // Arming is exclusive: arming track 3 disarms track 0. Like mute, solo and the automation
  // toggle, it records no undo step.
  t.p().faixas[0].armada = true;
  QTest::mouseClick(t.a.cabecalho(3)->armar, Qt::LeftButton);
  EXPECT_TRUE(t.p().faixas[3].armada.value_or(false));
  EXPECT_FALSE(t.p().faixas[0].armada.value_or(false));
  EXPECT_EQ(t.passos(), 0u);

  // Nome: aparado; em branco fica o antigo.
  QLineEdit* nome = t.a.cabecalho(1)->nome;
  nome->setFocus();
  nome->selectAll();
  QTest::keyClicks(nome, "  Acordes ");
  QTest::keyClick(nome, Qt::Key_Return);
  EXPECT_EQ(t.p().faixas[1].nome, "Acordes");
  nome = t.a.cabecalho(1)->nome;
  nome->setFocus();
  nome->selectAll();
  QTest::keyClick(nome, Qt::Key_Backspace);
  QTest::keyClicks(nome, "   ");
  QTest::keyClick(nome, Qt::Key_Return);
  EXPECT_EQ(t.p().faixas[1].nome, "Acordes");
  EXPECT_EQ(t.passos(), 1u);

  // Volume: um arrasto, um passo de desfazer.
  QSlider* v = t.a.cabecalho(1)->volume;
  v->setSliderDown(true);
  v->setValue(30);
  v->setValue(45);
  v->setSliderDown(false);
  EXPECT_DOUBLE_EQ(t.p().faixas[1].vol, 0.45);
  EXPECT_EQ(t.passos(), 2u);
  EXPECT_FALSE(t.t.of().est.deslizando);
}

// "+ Synth" adds a track named "Stab" and selects it. "+ Áudio" only records a target with no
// track, at bar 2, which is step 37 divided by 16 steps per bar.
TEST(Arranjo, BotoesDeAdicionarFaixas) {
  Arranjo t;
  QTest::mouseClick(t.a.botao("+ Synth"), Qt::LeftButton);
  ASSERT_EQ(t.p().faixas.size(), 5u);
  EXPECT_EQ(t.p().faixas[4].nome, "Stab");
  EXPECT_EQ(t.t.of().est.sel.f, t.p().faixas[4].id);
  QTest::mouseClick(t.a.botao("+ Bateria"), Qt::LeftButton);
  EXPECT_EQ(t.p().faixas[5].tipo, TipoFaixa::Bateria);
  ASSERT_NE(t.a.cabecalho(5), nullptr);
  t.t.of().est.pos = 37;
  QTest::mouseClick(t.a.botao("+ Áudio"), Qt::LeftButton);
  ASSERT_TRUE(t.t.of().est.alvoAudio);
  EXPECT_FALSE(t.t.of().est.alvoAudio->f);
  EXPECT_EQ(t.t.of().est.alvoAudio->ini, 2);
}

// A click at bar 30.5 selects track 2, moves its header highlight and puts the cursor at the start
// of bar 30. The point (2, 50) on a header avoids its controls.
TEST(Arranjo, CliqueNaRaiaSelecionaAFaixa) {
  Arranjo t;
  QTest::mouseClick(t.vp, Qt::LeftButton, {}, t.raia(2, 30.5));
  EXPECT_EQ(t.t.of().est.sel.f, t.p().faixas[2].id);
  EXPECT_TRUE(t.a.cabecalho(2)->selecionada);
  EXPECT_FALSE(t.a.cabecalho(1)->selecionada);
  EXPECT_EQ(t.t.of().est.pos, 30 * 16);
  // No cabeçalho, fora dos controles.
  QTest::mouseClick(t.a.cabecalho(0), Qt::LeftButton, {}, QPoint(2, 50));
  EXPECT_EQ(t.t.of().est.sel.f, t.p().faixas[0].id);
}

// `grab()` forces a paint so that thumbnail draws are counted. A full redraw reuses cached
// thumbnails. Changing one clip's pattern redraws one thumbnail. A tempo change redraws both
// clips, so the count goes from n0 + 1 to n0 + 3.
TEST(Arranjo, MiniaturasSoRedesenhamQuandoPrecisam) {
  Projeto p = projetoBase();
  Faixa& b = p.faixas[0];
  b.clipes = {clipe(b, 0, 8), clipe(b, 8, 8)};
  Arranjo t(p);
  t.vp->grab();
  const int n0 = t.a.miniaturas().desenhadas();
  EXPECT_GE(n0, 2);
  t.t.j().tudo();
  t.vp->grab();
  EXPECT_EQ(t.a.miniaturas().desenhadas(), n0);
  // Um clipe mudou: só ele.
  t.t.of().mudar([](Projeto& pr) { pr.faixas[0].clipes[1].padrao->vozOuNova("kick")[3] = 1; });
  t.vp->grab();
  EXPECT_EQ(t.a.miniaturas().desenhadas(), n0 + 1);
  // O andamento muda todas.
  t.t.of().mudar([](Projeto& pr) { pr.bpm = 130; });
  t.vp->grab();
  EXPECT_EQ(t.a.miniaturas().desenhadas(), n0 + 3);
}

TEST(Arranjo, AgulhaESeguir) {
  Arranjo t;
  irPara(t.t.of(), 8 * 16);
  EXPECT_DOUBLE_EQ(t.a.agulhaX(), 8 * 26);
  // Seguindo: ao passar da borda direita, a rolagem pula para x − 40.
  t.a.posicionarAgulha(60 * 16, true);
  EXPECT_EQ(t.a.horizontalScrollBar()->value(), std::min(60 * 26 - 40, t.a.horizontalScrollBar()->maximum()));
  t.a.posicionarAgulha(0, true);
  EXPECT_EQ(t.a.horizontalScrollBar()->value(), 0);
}

TEST(Arranjo, DemoMostraLinhaDeAutomacaoDoStab) {
  EspacoDeTeste t;
  demo(t.of());
  ArranjoVista& a = *t.j().arranjo();
  const auto& p = t.of().est.p;
  ASSERT_EQ(p.faixas.size(), 5u);
  int stab = -1;
  for (size_t i = 0; i < p.faixas.size(); ++i)
    if (p.faixas[i].nome == "Stab") stab = int(i);
  ASSERT_GE(stab, 0);
  // Stab must not be the last track, so that `yDaFaixa(stab + 1)` measures the gap below it: the
  // track height plus the open automation row.
  ASSERT_LT(stab, 4);
  EXPECT_EQ(a.yDaFaixa(stab + 1) - a.yDaFaixa(stab), ArranjoVista::ALT_FAIXA + ArranjoVista::ALT_AUTO);
  bool achou = false;
  for (auto* l : a.findChildren<QLabel*>("auto-nome"))
    if (l->isVisibleTo(&a)) achou = true;
  EXPECT_TRUE(achou);
  // Cada clipe tem sua miniatura desenhada ao pintar.
  a.viewport()->grab();
  EXPECT_GT(a.miniaturas().desenhadas(), 0);
}

// Defines `main` with a QApplication, using the offscreen platform unless `QT_QPA_PLATFORM` is
// already set.
VELMO_MAIN_QT
