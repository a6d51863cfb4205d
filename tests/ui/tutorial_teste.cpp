// O tutorial do primeiro início: os sete passos, o destaque no lugar certo, a caixa ao
// lado dele, "Pular", "Próximo"/"Começar", a marca no armazém e o "?" da barra.
#include <QLineEdit>

#include "apoio_ui.h"
#include "projeto/demo.h"
#include "ui/arranjo_vista.h"
#include "ui/tutorial.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

QRect naJanela(QWidget* w, Janela& j) { return QRect(w->mapTo(&j, QPoint(0, 0)), w->size()); }

// A caixa fica onde a regra manda: embaixo do alvo quando cabe, senão em cima; presa nas bordas.
void conferirCaixa(Tutorial& tu, Janela& j) {
  const QRect a = tu.alvo(), c = tu.caixa()->geometry();
  EXPECT_EQ(c.width(), 340);
  if (a.isNull()) {
    EXPECT_NEAR(c.center().x(), j.width() / 2, 1);
    EXPECT_NEAR(c.center().y(), j.height() * 0.4, 1);
    return;
  }
  EXPECT_EQ(tu.destaque(), a.adjusted(-6, -6, 6, 6));
  EXPECT_EQ(c.left(), std::clamp(a.left(), 12, j.width() - 352));
  if (a.bottom() + 1 + 220 <= j.height()) EXPECT_EQ(c.top(), a.bottom() + 1 + 14);
  else EXPECT_EQ(c.top(), std::max(12, a.top() - 14 - c.height()));
}

}  // namespace

TEST(Tutorial, SeteLugaresDaJanelaEmDestaque) {
  EspacoDeTeste t(true, nullptr, true);
  EXPECT_FALSE(t.j().tutorialAtual() && t.j().tutorialAtual()->isVisible());
  t.relogio->avancar(399);
  EXPECT_FALSE(t.j().tutorialAtual() && t.j().tutorialAtual()->isVisible());
  t.relogio->avancar(1);
  Tutorial* tu = t.j().tutorialAtual();
  ASSERT_TRUE(tu);
  ASSERT_TRUE(tu->isVisible());
  ASSERT_TRUE(tu->caixa()->isVisible());

  auto* arr = t.j().arranjo();
  int fi = 0;
  while (t.of().est.p.faixas[size_t(fi)].clipes.empty()) ++fi;
  const QRect clipe = arr->retanguloClipe(fi, 0).translated(arr->viewport()->mapTo(&t.j(), QPoint(0, 0)));
  const QRect esperados[] = {
      QRect(),
      naJanela(t.barra().botao("bt-play"), t.j()),
      QRect(arr->viewport()->mapTo(&t.j(), QPoint(0, 0)), QSize(arr->viewport()->width(), ArranjoVista::ALT_SECOES)),
      clipe,
      naJanela(t.j().aba("editor")->parentWidget(), t.j()),
      naJanela(t.barra().raiz()->parentWidget()->parentWidget(), t.j()),
      naJanela(t.barra().botao("bt-wav"), t.j()),
  };
  for (int n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(tu->passo(), n);
    EXPECT_EQ(tu->contagem()->text(), QString("%1 de 7").arg(n + 1));
    EXPECT_EQ(tu->titulo()->text(), QString::fromUtf8(PASSOS_TUTORIAL[n].titulo));
    EXPECT_EQ(tu->texto()->text(), QString::fromUtf8(PASSOS_TUTORIAL[n].texto));
    EXPECT_EQ(tu->alvo(), esperados[n]);
    conferirCaixa(*tu, t.j());
    // O destaque tem o anel âmbar e o resto fica escuro (62 % de preto).
    const QImage img = t.j().grab().toImage();
    if (!tu->alvo().isNull()) {
      const QRect d = tu->destaque();
      EXPECT_EQ(QColor(img.pixel(d.center().x(), d.top() + 1)).name(), "#ffb020");
    }
    QPoint fora(3, t.j().height() - 3);
    EXPECT_LT(QColor(img.pixel(fora)).lightness(), 20);
    EXPECT_EQ(tu->proximo()->text(), n == 6 ? "Começar" : "Próximo");
    QTest::mouseClick(tu->proximo(), Qt::LeftButton);
  }
  EXPECT_FALSE(tu->isVisible());
  EXPECT_FALSE(tu->caixa()->isVisible());
  EXPECT_EQ(t.e->armazem()->lerLocal("velmodaw-tutorial"), "feito");
}

TEST(Tutorial, NaoBloqueiaAJanelaEOTecladoContinua) {
  EspacoDeTeste t;
  // O "?" da barra abre do primeiro passo.
  QTest::mouseClick(t.barra().botao("bt-ajuda"), Qt::LeftButton);
  Tutorial* tu = t.j().tutorialAtual();
  ASSERT_TRUE(tu && tu->isVisible());
  QTest::mouseClick(tu->proximo(), Qt::LeftButton);
  ASSERT_EQ(tu->passo(), 1);
  // O botão em destaque continua clicável, e o Espaço continua tocando.
  QWidget* play = t.barra().botao("bt-play");
  EXPECT_EQ(t.j().childAt(play->mapTo(&t.j(), play->rect().center())), play);
  QTest::mouseClick(play, Qt::LeftButton);
  ASSERT_TRUE(t.motor);
  EXPECT_TRUE(t.motor->tocando());
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Space);
  EXPECT_FALSE(t.motor->tocando());
  // A janela muda de tamanho: o destaque acompanha o botão.
  t.j().resize(1100, 800);
  QApplication::processEvents();
  EXPECT_EQ(tu->alvo(), QRect(play->mapTo(&t.j(), QPoint(0, 0)), play->size()));
  conferirCaixa(*tu, t.j());
}

TEST(Tutorial, SemClipeNaTelaACaixaFicaNoMeio) {
  EspacoDeTeste t;
  t.of().mudar([](Projeto& p) {  // um projeto sem clipes
    for (auto& f : p.faixas) f.clipes.clear();
  });
  t.j().tutorial(3);
  Tutorial* tu = t.j().tutorialAtual();
  ASSERT_TRUE(tu);
  EXPECT_TRUE(tu->alvo().isNull());
  conferirCaixa(*tu, t.j());
  // Perto da borda de baixo (menos de 220 px sob o alvo) a caixa sobe para cima dele.
  t.j().resize(1300, 560);
  QApplication::processEvents();
  t.j().tutorial(4);
  ASSERT_FALSE(tu->alvo().isNull());
  ASSERT_GT(tu->alvo().bottom() + 1 + 220, t.j().height());
  EXPECT_LT(tu->caixa()->geometry().bottom(), tu->alvo().top());
  conferirCaixa(*tu, t.j());
}

TEST(Tutorial, PularGuardaEOProximoInicioNaoMostra) {
  std::string pasta;
  {
    EspacoDeTeste t(true, nullptr, true);
    t.relogio->avancar(400);
    Tutorial* tu = t.j().tutorialAtual();
    ASSERT_TRUE(tu && tu->isVisible());
    QTest::mouseClick(tu->proximo(), Qt::LeftButton);
    QTest::mouseClick(tu->pular(), Qt::LeftButton);
    EXPECT_FALSE(tu->isVisible());
    EXPECT_EQ(t.e->armazem()->lerLocal("velmodaw-tutorial"), "feito");
    // O segundo início, sobre o mesmo armazém, não mostra o tutorial.
    OpcoesEspaco op;
    op.caminhoArmazem = t.pasta + "/velmo-daw.sqlite";
    auto r = std::make_unique<oficina::RelogioFalso>();
    auto* relogio = r.get();
    op.relogio = std::move(r);
    op.audio.decodificar = oficina::teste::decodificarFalso;
    Espaco outro(std::move(op));
    outro.iniciar();
    relogio->avancar(5000);
    EXPECT_FALSE(outro.janela().tutorialAtual());
  }
  // Sem armazém o tutorial aparece (ler falhou conta como não feito), e terminar não quebra.
  OpcoesEspaco op;
  op.armazenar = false;
  auto r = std::make_unique<oficina::RelogioFalso>();
  auto* relogio = r.get();
  op.relogio = std::move(r);
  Espaco sem(std::move(op));
  sem.iniciar();
  sem.janela().resize(1200, 800);
  sem.janela().show();
  relogio->avancar(400);
  ASSERT_TRUE(sem.janela().tutorialAtual());
  QTest::mouseClick(sem.janela().tutorialAtual()->pular(), Qt::LeftButton);
  EXPECT_EQ(sem.janela().tutorialAtual()->passo(), -1);
}

VELMO_MAIN_QT
