// A aba Editor com ponteiro de verdade: a grade de passos, o piano roll e os
// deslizadores do painel, contando o que se redesenha.
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QSlider>

#include "apoio_ui.h"
#include "projeto/demo.h"
#include "projeto/enderecos.h"
#include "ui/editor_vista.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;
using velmo::oficina::Parte;

namespace {

struct Editor {
  EspacoDeTeste t;
  std::string bateria, synth;
  EditorVista& ed;

  Editor() : ed(*t.j().editor()) {
    Projeto p = projetoVazio();
    p.faixas = {faixaNova("bateria", 0), faixaNova("synth", 1)};
    p.faixas[0].clipes.push_back(clipeNovo(p.faixas[0], 0, 4));
    p.faixas[1].som->base = 48;
    p.faixas[1].clipes.push_back(clipeNovo(p.faixas[1], 4, 4));
    bateria = p.faixas[0].id;
    synth = p.faixas[1].id;
    t.of().est.p = std::move(p);
    t.of().historia = Historia();
    t.of().est.aba = "editor";
    selecionar(bateria);
  }
  void selecionar(const std::string& f) {
    t.of().est.sel.f = f;
    t.of().est.sel.c = t.of().faixa(f)->clipes.front().id;
    t.j().tudo();
    QApplication::processEvents();
  }
  Clipe& clipe() { return *t.of().clipeSel(); }
  size_t passos() { return t.of().historia.atras().size(); }
  void ctrlZ() { QTest::keyClick(&t.j(), Qt::Key_Z, Qt::ControlModifier); }
  int linhaDe(int midi) {
    const auto& l = ed.roll()->linhas();
    return int(std::find(l.begin(), l.end(), midi) - l.begin());
  }
};

}  // namespace

TEST(EditorVista, GradeCiclaPassoERedesenhaSoEditorEMiniatura) {
  Editor e;
  GradePassos* g = e.ed.grade();
  ASSERT_TRUE(g->isVisible());
  EXPECT_FALSE(e.ed.roll()->isVisible());
  const int arranjo = e.t.j().redesenhos(Parte::Arranjo);
  const int minis = e.t.j().miniaturasRedesenhadas();
  const int reconstr = e.ed.reconstrucoes();
  const int pint = g->pinturas();
  // Voz 1 (clap), casa 5: desligada no clipe novo.
  for (int esperado : {1, 2, 0}) {
    QTest::mouseClick(g, Qt::LeftButton, {}, g->retanguloPasso(1, 5).center());
    QApplication::processEvents();
    EXPECT_EQ((*e.clipe().padrao->voz("clap"))[5], esperado);
  }
  ASSERT_NE(e.t.motor, nullptr);
  EXPECT_EQ(e.t.motor->ouvidas, std::vector<std::string>{"clap"});
  EXPECT_EQ(e.t.j().redesenhos(Parte::Arranjo), arranjo);
  EXPECT_EQ(e.t.j().miniaturasRedesenhadas(), minis + 3);
  EXPECT_EQ(e.ed.reconstrucoes(), reconstr);  // o painel do instrumento fica
  EXPECT_GT(g->pinturas(), pint);
  EXPECT_EQ(e.passos(), 3u);
  e.ctrlZ();
  QApplication::processEvents();
  EXPECT_EQ((*e.clipe().padrao->voz("clap"))[5], 2);
  // O nome da voz só toca.
  QTest::mouseClick(g, Qt::LeftButton, {}, g->retanguloNome(0).center());
  EXPECT_EQ(e.t.motor->ouvidas.back(), "kick");
}

TEST(EditorVista, RollCriaEsticaApagaEMoveNoTom) {
  Editor e;
  e.selecionar(e.synth);
  PianoRoll* r = e.ed.roll();
  ASSERT_TRUE(r->isVisible());
  EXPECT_FALSE(e.ed.grade()->isVisible());
  QWidget* vp = r->viewport();
  const int la = e.linhaDe(57);
  ASSERT_LT(la, int(r->linhas().size()));
  // Rola até a linha do Lá ficar à vista.
  r->verticalScrollBar()->setValue(std::max(0, la * oficina::ROLL_LINHA_PX - 40));
  const int arranjo = e.t.j().redesenhos(Parte::Arranjo);

  // Arrastar da coluna 2 à 5 cria uma nota de 4 passos, um passo de desfazer.
  QTest::mousePress(vp, Qt::LeftButton, {}, r->pontoDaCelula(2, la));
  for (int c = 3; c <= 5; ++c) QTest::mouseMove(vp, r->pontoDaCelula(c, la));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, r->pontoDaCelula(5, la));
  ASSERT_EQ(e.clipe().notas->size(), 1u);
  EXPECT_EQ((*e.clipe().notas)[0].t, 2);
  EXPECT_EQ((*e.clipe().notas)[0].d, 4);
  EXPECT_EQ(e.passos(), 1u);
  EXPECT_EQ(e.t.motor->ouvidas, std::vector<std::string>{"57"});

  // Arrastar a nota uma linha para cima: de Lá para Si (Lá# não aparece em Lá menor).
  QTest::mousePress(vp, Qt::LeftButton, {}, r->pontoDaCelula(3, la));
  QTest::mouseMove(vp, r->pontoDaCelula(3, la - 1));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, r->pontoDaCelula(3, la - 1));
  EXPECT_EQ((*e.clipe().notas)[0].p, 59);
  EXPECT_EQ((*e.clipe().notas)[0].t, 2);
  EXPECT_EQ(e.passos(), 2u);

  // Clique sem mover apaga; ⌘Z traz de volta.
  QApplication::processEvents();
  const int si = e.linhaDe(59);
  QTest::mouseClick(vp, Qt::LeftButton, {}, r->pontoDaCelula(4, si));
  EXPECT_TRUE(e.clipe().notas->empty());
  // Três gestos: o editor e a miniatura, nunca o arranjo inteiro.
  EXPECT_EQ(e.t.j().redesenhos(Parte::Arranjo), arranjo);
  e.ctrlZ();
  QApplication::processEvents();
  EXPECT_EQ(e.clipe().notas->size(), 1u);

  // A coluna de teclas toca a nota da linha.
  QTest::mouseClick(vp, Qt::LeftButton, {}, r->pontoDaTecla(la));
  EXPECT_EQ(e.t.motor->ouvidas.back(), "57");
}

TEST(EditorVista, RollGuardaARolagemDoMesmoClipe) {
  Editor e;
  e.selecionar(e.synth);
  PianoRoll* r = e.ed.roll();
  r->resize(400, 120);
  QApplication::processEvents();
  r->verticalScrollBar()->setValue(50);
  r->horizontalScrollBar()->setValue(30);
  e.t.j().tudo();
  EXPECT_EQ(r->verticalScrollBar()->value(), 50);
  EXPECT_EQ(r->horizontalScrollBar()->value(), 30);
}

TEST(EditorVista, DeslizadorNaoReconstroiOEditor) {
  Editor e;
  e.selecionar(e.synth);
  const std::string vol = enderecoMixer(e.synth, "vol");
  QSlider* s = e.ed.deslizador(vol);
  ASSERT_NE(s, nullptr);
  const int reconstr = e.ed.reconstrucoes();
  const int editor = e.t.j().redesenhos(Parte::Editor);
  const double antes = e.t.of().faixa(e.synth)->vol;
  s->setFocus();
  QTest::keyClick(s, Qt::Key_Right);
  QTest::keyClick(s, Qt::Key_Right);
  EXPECT_NEAR(e.t.of().faixa(e.synth)->vol, antes + 0.02, 1e-9);
  EXPECT_EQ(e.ed.rotuloValor(vol)->text(), QString::number(std::lround((antes + 0.02) * 100)));
  EXPECT_EQ(e.ed.reconstrucoes(), reconstr);
  EXPECT_EQ(e.t.j().redesenhos(Parte::Editor), editor);
  EXPECT_FALSE(e.t.of().est.deslizando);
}

// velmo-daw --captura --aba editor: sem --faixa, a grade de passos da bateria da demo; com
// --faixa 3, o piano roll do Stab.
TEST(EditorVista, CapturaComFaixaEscolhida) {
  const QString programa = QString(VELMO_BIN_DIR) + "/src/app/velmo-daw";
  if (!QFileInfo::exists(programa)) GTEST_SKIP() << "velmo-daw não foi compilado";
  const std::string pasta = oficina::teste::pastaTemporaria();
  auto rodar = [&](const QStringList& args) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELMO_DADOS", QString::fromStdString(pasta));
    p.setProcessEnvironment(env);
    p.start(programa, args);
    p.waitForFinished(30000);
    return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                          QString::fromUtf8(p.readAllStandardError()));
  };
  const Projeto demo = projetoDemo();
  ASSERT_GE(demo.faixas.size(), 3u);
  ASSERT_EQ(demo.faixas[2].tipo, TipoFaixa::Synth);
  const QColor corStab(QString::fromStdString(demo.faixas[2].cor));
  const QString png = QString::fromStdString(pasta + "/editor.png");
  auto [codigo, erro] = rodar({"--captura", png, "--aba", "editor", "--faixa", "3"});
  ASSERT_EQ(codigo, 0) << erro.toStdString();
  QImage img(png);
  ASSERT_FALSE(img.isNull());
  // Notas do Stab pintadas na cor da faixa, no painel de baixo à direita do painel do instrumento.
  int pixels = 0;
  for (int y = img.height() / 2 + 100; y < img.height(); ++y)
    for (int x = 300; x < img.width(); ++x) pixels += img.pixelColor(x, y) == corStab;
  EXPECT_GT(pixels, 500);

  // Sem --faixa: a primeira faixa (bateria) e seu clipe, os passos fortes na cor dela.
  ASSERT_EQ(demo.faixas[0].tipo, TipoFaixa::Bateria);
  const QColor corBateria(QString::fromStdString(demo.faixas[0].cor));
  auto [codigoGrade, erroGrade] = rodar({"--captura", png, "--aba", "editor"});
  ASSERT_EQ(codigoGrade, 0) << erroGrade.toStdString();
  QImage grade(png);
  ASSERT_FALSE(grade.isNull());
  int passos = 0;
  for (int y = grade.height() / 2 + 100; y < grade.height(); ++y)
    for (int x = 300; x < grade.width(); ++x) passos += grade.pixelColor(x, y) == corBateria;
  EXPECT_GT(passos, 8 * 20 * 20);  // ao menos oito casas cheias

  auto [codigoRuim, erroRuim] = rodar({"--captura", png, "--faixa", "99"});
  EXPECT_EQ(codigoRuim, 1);
  EXPECT_TRUE(erroRuim.contains("não há faixa 99")) << erroRuim.toStdString();
  std::filesystem::remove_all(pasta);
}

VELMO_MAIN_QT
