// A grade do Ao vivo com cliques e teclas de verdade: entrar pelo botão e pelo Tab,
// lançar slots e cenas, parar, criar e selecionar slots, e a apresentação gravada.
#include <QPushButton>
#include <QHelpEvent>
#include <QToolTip>

#include "apoio_ui.h"
#include "oficina/transporte.h"
#include "oficina/vivo.h"
#include "ui/arranjo_vista.h"
#include "ui/barra_topo.h"
#include "ui/vivo_vista.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

struct Vivo {
  EspacoDeTeste t;
  VivoVista& v() { return *t.j().vivo(); }
  QWidget* g() { return v().grade(); }
  const Faixa& faixa(size_t i) { return t.of().est.p.faixas[i]; }
  const Clipe& slot(size_t f, size_t l) { return *(*faixa(f).vivo)[l]; }
  EstadoVivo& motorVivo() { return *t.motor->estadoVivo; }
  void clicar(QRect r) {
    QTest::mouseClick(g(), Qt::LeftButton, {}, r.center());
    QApplication::processEvents();
  }
  void entrar() {
    QTest::mouseClick(t.barra().findChild<QPushButton*>("bt-vivo"), Qt::LeftButton);
    QApplication::processEvents();
  }
  bool fila(size_t f, std::optional<std::string> id) {
    const auto& q = motorVivo().fila;
    return std::find(q.begin(), q.end(), std::make_pair(faixa(f).id, id)) != q.end();
  }
  QString dica(QPoint p) {
    QHelpEvent e(QEvent::ToolTip, p, g()->mapToGlobal(p));
    QApplication::sendEvent(g(), &e);
    return QToolTip::text();
  }
};

}  // namespace

TEST(VivoVista, BotaoETabTrocamArranjoEGrade) {
  Vivo x;
  auto* bt = x.t.barra().findChild<QPushButton*>("bt-vivo");
  ASSERT_TRUE(bt && bt->isEnabled());
  x.entrar();
  EXPECT_TRUE(x.t.of().est.aoVivo);
  EXPECT_TRUE(x.v().isVisible());
  EXPECT_FALSE(x.t.j().arranjo()->isVisible());
  EXPECT_EQ(x.v().linhas(), 5);
  EXPECT_TRUE(bt->property("ligado").toBool());
  EXPECT_TRUE(x.t.aviso().startsWith("Ao vivo: clique num clipe"));
  // Tab volta ao arranjo, mesmo com o foco num botão.
  bt->setFocus();
  QTest::keyClick(bt, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_FALSE(x.t.of().est.aoVivo);
  EXPECT_TRUE(x.t.j().arranjo()->isVisible());
  EXPECT_FALSE(bt->property("ligado").toBool());
  // E de novo, onde quer que o foco esteja.
  QWidget* foco = QApplication::focusWidget();
  QTest::keyClick(foco ? foco : &x.t.j(), Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_TRUE(x.v().isVisible());
}

TEST(VivoVista, CliquesLancamParamECriam) {
  Vivo x;
  x.entrar();
  // O "▶" do segundo slot do baixo: começa o transporte com o clipe na fila.
  x.clicar(x.v().retanguloLancar(1, 1));
  ASSERT_TRUE(x.t.motor->tocando());
  EXPECT_TRUE(x.fila(1, x.slot(1, 1).id));
  x.motorVivo().trocar(0);
  // A cena 2 pelo botão e pela tecla 1 (cena 1).
  x.clicar(x.v().retanguloCena(1));
  EXPECT_TRUE(x.fila(0, x.slot(0, 1).id));
  EXPECT_TRUE(x.fila(2, std::nullopt));  // o stab não tem linha 2: para
  QTest::keyClick(&x.t.j(), Qt::Key_1);
  EXPECT_TRUE(x.fila(2, x.slot(2, 0).id));
  // "■" do baixo e "■ tudo".
  x.motorVivo().trocar(16);
  x.clicar(x.v().retanguloParar(1));
  EXPECT_TRUE(x.fila(1, std::nullopt));
  x.clicar(x.v().retanguloParar(std::nullopt));
  x.motorVivo().trocar(32);
  EXPECT_TRUE(x.motorVivo().tocando.empty());

  // Clique no nome seleciona para o editor; clique duplo num vazio cria.
  x.clicar(x.v().retanguloSlot(3, 1).adjusted(60, 0, 0, 0));
  EXPECT_EQ(x.t.of().est.sel.c, x.slot(3, 1).id);
  const QPoint vazio = x.v().retanguloSlot(2, 3).center();
  EXPECT_EQ(x.dica(vazio), "Clique duas vezes para criar um clipe");
  QTest::mouseDClick(x.g(), Qt::LeftButton, {}, vazio);
  QApplication::processEvents();
  ASSERT_EQ(x.faixa(2).vivo->size(), 4u);
  EXPECT_EQ(x.t.of().est.sel.c, x.slot(2, 3).id);
  QTest::keyClick(&x.t.j(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(x.faixa(2).vivo->size(), 1u);
}

TEST(VivoVista, DicasDasCenasEParadas) {
  Vivo x;
  x.entrar();
  EXPECT_EQ(x.dica(x.v().retanguloCena(0).center()), "Lançar a cena 1 (tecla 1)");
  EXPECT_EQ(x.dica(x.v().retanguloParar(std::nullopt).center()), "Parar todas as faixas no próximo compasso");
  EXPECT_EQ(x.dica(x.v().retanguloParar(0).center()), "Parar esta faixa no próximo compasso");
  EXPECT_EQ(x.dica(x.v().retanguloLancar(0, 0).center()), "Lançar");
  // Com 11 slots no pad a grade vai a 12 linhas; a cena 10 não tem tecla.
  x.t.of().mudar([](Projeto& p) { p.faixas[3].vivo->resize(11); });
  EXPECT_EQ(x.v().linhas(), 12);
  EXPECT_EQ(x.dica(x.v().retanguloCena(9).center()), "Lançar a cena 10");
}

TEST(VivoVista, ApresentacaoGravadaViraClipesEUmDesfazer) {
  Vivo x;
  x.t.of().est.midi.gravando = true;
  // O cursor depois do fim: a apresentação não encosta em nada e a música cresce.
  x.t.of().est.pos = x.t.of().est.p.compassos * 16;
  x.entrar();
  const size_t antes = x.faixa(1).clipes.size();
  x.clicar(x.v().retanguloLancar(1, 0));
  x.motorVivo().trocar(0);
  x.t.motor->pos = 40;
  QTest::keyClick(&x.t.j(), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_FALSE(x.t.motor->tocando());
  EXPECT_EQ(x.faixa(1).clipes.size(), antes + 1);
  EXPECT_TRUE(x.t.aviso().startsWith("O que você tocou ao vivo virou"));
  QTest::keyClick(&x.t.j(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(x.faixa(1).clipes.size(), antes);
}

VELMO_MAIN_QT
