// Os atalhos com teclas de verdade na janela de verdade, também com o foco num campo, num
// deslizador e no relatório.
#include <QLineEdit>
#include <QSlider>

#include "apoio_ui.h"
#include "oficina/teclado.h"
#include "ui/arranjo_vista.h"
#include "ui/editor_vista.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

// A tecla vai para quem tem o foco, como o teclado de verdade faz.
void tecla(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(static_cast<QWidget*>(nullptr), k, m); }

// O primeiro clipe da primeira faixa que tem clipes, selecionado pelo clique.
std::pair<std::string, std::string> clicarPrimeiroClipe(EspacoDeTeste& t) {
  const auto& fs = t.of().est.p.faixas;
  for (size_t i = 0; i < fs.size(); ++i) {
    if (fs[i].clipes.empty()) continue;
    const QRect r = t.j().arranjo()->retanguloClipe(int(i), 0);
    QTest::mouseClick(t.j().arranjo()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center() - QPoint(r.width() / 4, 0));
    return {fs[i].id, fs[i].clipes[0].id};
  }
  return {};
}

}  // namespace

TEST(Teclado, ComandoZNoCampoDoNomeDesfazOProjetoNaoADigitacao) {
  EspacoDeTeste t;
  const double bpm0 = t.of().est.p.bpm;
  t.of().mudar([](Projeto& p) { p.bpm = 90; });
  QLineEdit* nome = t.barra().nome();
  QTest::mouseClick(nome, Qt::LeftButton);
  ASSERT_TRUE(nome->hasFocus());
  nome->end(false);
  QTest::keyClicks(nome, "xyz");
  const QString digitado = nome->text();
  tecla(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(t.of().est.p.bpm, bpm0);
  EXPECT_EQ(nome->text(), digitado);  // o desfazer do próprio campo não rodou
  EXPECT_TRUE(nome->hasFocus());
  tecla(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(t.of().est.p.bpm, 90);
  // Espaço, L, M, Delete e Backspace só editam o campo.
  t.of().est.sel = {t.of().est.p.faixas[0].id, t.of().est.p.faixas[0].clipes[0].id};
  const Projeto antes = t.of().est.p;
  for (Qt::Key k : {Qt::Key_Space, Qt::Key_L, Qt::Key_M, Qt::Key_Delete, Qt::Key_Backspace}) tecla(k);
  EXPECT_EQ(t.of().est.p, antes);
  EXPECT_FALSE(t.motor && t.motor->tocando());
  EXPECT_FALSE(t.motor && t.motor->metro());
  EXPECT_EQ(nome->text(), digitado + " l");
  // Tab num campo anda o foco, como em qualquer formulário; não abre o Ao vivo.
  tecla(Qt::Key_Tab);
  EXPECT_FALSE(t.of().est.aoVivo);
}

TEST(Teclado, EspacoNoAndamentoNaoTocaNoDeslizadorToca) {
  EspacoDeTeste t;
  QTest::mouseClick(t.barra().bpm(), Qt::LeftButton);
  ASSERT_TRUE(t.barra().bpm()->hasFocus());
  tecla(Qt::Key_Space);
  EXPECT_FALSE(t.motor && t.motor->tocando());
  // Nas listas do tom também se está "digitando": M não liga o metrônomo.
  t.barra().raiz()->setFocus();
  tecla(Qt::Key_M);
  EXPECT_FALSE(t.motor && t.motor->metro());

  t.j().mostrarAba("editor");
  QApplication::processEvents();
  auto* s = t.j().editor()->findChild<QSlider*>();
  ASSERT_TRUE(s);
  s->setFocus();
  ASSERT_TRUE(s->hasFocus());
  tecla(Qt::Key_Space);
  ASSERT_TRUE(t.motor);
  EXPECT_TRUE(t.motor->tocando());
  tecla(Qt::Key_Space);
  EXPECT_FALSE(t.motor->tocando());
}

TEST(Teclado, ComORelatorioAbertoSoOsDeComando) {
  EspacoDeTeste t;
  auto [f, c] = clicarPrimeiroClipe(t);
  ASSERT_FALSE(c.empty());
  t.of().mudar([](Projeto& p) { p.bpm = 100; });
  t.j().mostrarRelatorio("Relatório", "Tudo certo.", -1);
  QApplication::processEvents();
  ASSERT_TRUE(t.j().relatorio()->isVisible());
  const Projeto antes = t.of().est.p;
  for (Qt::Key k : {Qt::Key_Tab, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_M}) tecla(k);
  EXPECT_EQ(t.of().est.p, antes);
  EXPECT_FALSE(t.of().est.aoVivo);
  EXPECT_FALSE(t.motor && t.motor->tocando());
  // ⌘Z e ⌘S ainda agem.
  tecla(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_NE(t.of().est.p.bpm, 100);
  t.destino = t.pasta + "/r.velmodaw";
  tecla(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(*t.destino)));
  // O Espaço com o relatório aberto não toca.
  if (t.j().relatorio()->isVisible()) {
    tecla(Qt::Key_Space);
    EXPECT_FALSE(t.motor && t.motor->tocando());
  }
}

TEST(Teclado, DuplicarApagarLoopEEscapeNaJanela) {
  EspacoDeTeste t;
  t.j().setFocus();
  auto [f, c] = clicarPrimeiroClipe(t);
  ASSERT_FALSE(c.empty());
  Faixa* faixa = t.of().faixa(f);
  const Clipe orig = faixa->clipes[0];
  const size_t n = faixa->clipes.size();

  // ⌘D numa música sem espaço avisa; com espaço, a cópia vem logo depois, selecionada.
  const int compassos0 = t.of().est.p.compassos;
  t.of().mudar([&](Projeto& p) { p.compassos = orig.ini + 2 * orig.comp - 1; });
  tecla(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(t.aviso(), QString::fromUtf8(oficina::MSG_NAO_CABE));
  EXPECT_EQ(t.of().faixa(f)->clipes.size(), n);
  t.of().mudar([&](Projeto& p) { p.compassos = compassos0 + 8; });
  tecla(Qt::Key_D, Qt::ControlModifier);
  const Clipe* copia = t.of().clipeSel();
  ASSERT_TRUE(copia);
  EXPECT_NE(copia->id, orig.id);
  EXPECT_EQ(copia->ini, orig.ini + orig.comp);
  // A miniatura da cópia está no arranjo, onde ela começa.
  int fi = 0;
  while (t.of().est.p.faixas[size_t(fi)].id != f) ++fi;
  const auto& cl = t.of().est.p.faixas[size_t(fi)].clipes;
  const int ci = int(std::find_if(cl.begin(), cl.end(), [&](const Clipe& x) { return x.id == copia->id; }) - cl.begin());
  EXPECT_EQ(t.j().arranjo()->retanguloClipe(fi, ci).left(), t.j().arranjo()->xDoCompasso(orig.ini + orig.comp));

  // ⌘L: o loop nos compassos da cópia, com o aviso escrito com Ctrl.
  tecla(Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(t.of().est.p.loop.ligado);
  EXPECT_EQ(t.of().est.p.loop.ini, copia->ini);
  EXPECT_TRUE(t.barra().botao("bt-loop")->property("ligado").toBool());
  EXPECT_EQ(t.aviso(), QString("Loop nos compassos %1 a %2. Espaço toca.").arg(copia->ini + 1).arg(copia->ini + copia->comp));

  // Delete tira a cópia; Backspace sem clipe selecionado não faz nada.
  const std::string idCopia = copia->id;
  tecla(Qt::Key_Delete);
  for (const auto& x : t.of().faixa(f)->clipes) EXPECT_NE(x.id, idCopia);
  EXPECT_FALSE(t.of().est.sel.c);
  const Projeto antes = t.of().est.p;
  tecla(Qt::Key_Backspace);
  EXPECT_EQ(t.of().est.p, antes);

  // Escape apaga a seleção de tempo.
  t.of().est.selecao = oficina::SelecaoTempo{1, 3};
  tecla(Qt::Key_Escape);
  EXPECT_FALSE(t.of().est.selecao);
}

TEST(Teclado, TabEntraNoAoVivoEOsNumerosSoLa) {
  EspacoDeTeste t;
  t.j().setFocus();
  tecla(Qt::Key_1);
  EXPECT_FALSE(t.motor && t.motor->tocando());
  tecla(Qt::Key_Tab);
  EXPECT_TRUE(t.of().est.aoVivo);
  EXPECT_EQ(QApplication::focusWidget(), &t.j());  // o foco não andou
  tecla(Qt::Key_0);
  EXPECT_FALSE(t.motor && t.motor->tocando());
  tecla(Qt::Key_Tab);
  EXPECT_FALSE(t.of().est.aoVivo);
}

TEST(Teclado, DicasEAvisosComCtrl) {
  EspacoDeTeste t;
  EXPECT_EQ(t.barra().botao("bt-desfazer")->toolTip(), "Desfazer (Ctrl+Z)");
  EXPECT_EQ(t.barra().botao("bt-loop")->toolTip(),
            "Loop (L). Arraste numa faixa para selecionar e aperte Ctrl+L, ou arraste na régua");
  QTest::mouseClick(t.barra().botao("bt-novo"), Qt::LeftButton);
  EXPECT_EQ(t.aviso(), "Projeto novo. Ctrl+Z volta o anterior.");
  // O texto guardado pela oficina continua o mesmo em toda plataforma.
  EXPECT_EQ(t.of().textoAviso(), "Projeto novo. ⌘Z volta o anterior.");
}

VELMO_MAIN_QT
