// O painel do Assistente numa janela de verdade, contra o serviço em 127.0.0.1: uma
// ideia clicada muda o projeto, a conversa mostra o que foi feito e ⌘Z desfaz tudo.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "../servidor/ajuda.h"
#include "../ui/apoio_ui.h"
#include "oficina/conta.h"
#include "ui/assistente_vista.h"

namespace velmo::ui::teste {
namespace {

// Adds nothing to ServicoEmTeste. The window gets its service through the test's own
// EspacoDeTeste.
class PainelAssistente : public servidor::teste::ServicoEmTeste {};

template <class F>
void esperar(EspacoDeTeste& t, F pronto) {
  // Each round pumps Qt events, waits 1 ms and moves the test clock 10 ms, for at most 3000
  // rounds. It returns quietly at the limit and leaves the failure to the next assertion.
  for (int i = 0; i < 3000 && !pronto(); ++i) {
    QApplication::processEvents();
    QTest::qWait(1);
    t.relogio->avancar(10);
  }
}

// Looks for the button named "ideia" whose label matches exactly. It returns null when none does,
// and callers assert on that.
QPushButton* ideia(QWidget* painel, const QString& texto) {
  for (auto* b : painel->findChildren<QPushButton*>("ideia"))
    if (b->text() == texto) return b;
  return nullptr;
}

TEST_F(PainelAssistente, IdeiaMudaOProjetoEUmDesfazerVolta) {
  EspacoDeTeste t;
  auto& s = t.j().servico();
  // The window's service client has to target the test port before the assistant tab is opened.
  s.cliente.definirBase("http://127.0.0.1:" + std::to_string(porta));
  QTest::mouseClick(t.j().findChild<QPushButton*>("aba-assist"), Qt::LeftButton);
  auto* painel = t.j().assistente();
  ASSERT_TRUE(painel->isVisible());
  // Once the account read finishes with modo "ok" and nobody logged in, the panel shows the login
  // prompt.
  esperar(t, [&] { return s.conta.value("modo", "") == "ok"; });
  auto* estado = painel->findChild<QLabel*>("assist-estado");
  EXPECT_EQ(estado->text(), QString::fromUtf8("Entre com a Conta Druna para usar o Assistente."));

  s.cliente.criarConta("Ana", "ana@exemplo.com", "senha-boa-123", true);
  // The account was created on the client directly, so carregarConta is what makes the window see
  // the login.
  oficina::carregarConta(t.of(), s);
  esperar(t, [&] { return oficina::logado(s); });
  EXPECT_FALSE(estado->isVisible());

  std::string antes = textoProjeto(t.of().est.p);
  auto* b = ideia(painel, QString::fromUtf8("Muda para 126 BPM e Fá menor"));
  ASSERT_TRUE(b);
  QTest::mouseClick(b, Qt::LeftButton);
  // The label changes at the moment of the click, which shows the request runs without blocking
  // the UI thread.
  EXPECT_EQ(painel->findChild<QPushButton*>("assist-pedir")->text(), QString::fromUtf8("Pensando…"));
  esperar(t, [&] { return !s.enviando; });
  EXPECT_EQ(t.of().est.p.bpm, 126);
  EXPECT_EQ(painel->findChild<QPushButton*>("assist-pedir")->text(), "Pedir");
  auto* ia = painel->findChild<QLabel*>("bolha-ia");
  ASSERT_TRUE(ia);
  EXPECT_FALSE(ia->text().isEmpty());
  ASSERT_TRUE(painel->findChild<QLabel*>("feitas"));

  // Pelo campo de texto: Enter manda, Shift+Enter não.
  auto* texto = painel->findChild<QPlainTextEdit*>("assist-texto");
  texto->setFocus();
  QTest::keyClicks(texto, "Faz um baixo rolando no drop");
  QTest::keyClick(texto, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(texto->toPlainText().contains("\n"));
  texto->setPlainText("Faz um baixo rolando no drop");
  QTest::keyClick(texto, Qt::Key_Return);
  EXPECT_TRUE(texto->toPlainText().isEmpty());
  // Waits until the second request finishes and the log holds four entries.
  esperar(t, [&] { return !s.enviando && s.log.size() == 4; });
  ASSERT_EQ(s.log.size(), 4u);

  // One undo per assistant request brings back the exact project text from before the first one.
  t.of().desfazer();
  t.of().desfazer();
  EXPECT_EQ(textoProjeto(t.of().est.p), antes);
}

}  // namespace
}  // namespace velmo::ui::teste

VELMO_MAIN_QT
