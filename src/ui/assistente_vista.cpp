/*
 * Builds the assistant panel: a scrolling conversation, a two-line request box with a send button,
 * and a status line about the account. Pressing Enter without Shift in the box clicks the button,
 * which clears the box and passes the text to oficina::enviarPedido together with the shared
 * EstadoServico. desenhar rebuilds the whole conversation from s_.log and reads s_.enviando and
 * the account mode, so it has to be called again whenever that state changes. While the log is
 * empty, suggestion buttons from IDEIAS_ASSISTENTE send their own text straight away.
 */
#include "ui/assistente_vista.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "oficina/assistente.h"
#include "oficina/conta.h"

namespace velmo::ui {

namespace {

// Joins the items with " · ", so {"a", "b"} gives "a · b". The callers only use it on non-empty
// vectors.
QString juntar(const std::vector<std::string>& v) {
  QStringList l;
  for (auto& s : v) l << QString::fromStdString(s);
  return l.join(QString::fromUtf8(" · "));
}

// Every label in the panel is made here: word-wrapped, with the given object name and parent.
QLabel* rotulo(const QString& t, const char* nome, QWidget* pai) {
  auto* l = new QLabel(t, pai);
  l->setObjectName(nome);
  l->setTextFormat(Qt::PlainText);  // o texto do serviço nunca vira HTML
  l->setWordWrap(true);
  return l;
}

}  // namespace

AssistenteVista::AssistenteVista(oficina::Oficina& of, oficina::EstadoServico& s, QWidget* pai)
    : QWidget(pai), of_(of), s_(s) {
  setObjectName("assist");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(12, 8, 12, 8);
  rolo_ = new QScrollArea(this);
  rolo_->setObjectName("assist-log");
  rolo_->setWidgetResizable(true);
  rolo_->setFrameShape(QFrame::NoFrame);
  l->addWidget(rolo_, 1);
  auto* form = new QHBoxLayout;
  texto_ = new QPlainTextEdit(this);
  texto_->setObjectName("assist-texto");
  texto_->setPlaceholderText(QString::fromUtf8("Ex.: faz um baixo rolando no drop, mais grave e com swing"));
  // The height is fixed at two text lines plus 14 px, so the box does not grow with its text.
  texto_->setFixedHeight(texto_->fontMetrics().lineSpacing() * 2 + 14);
  texto_->installEventFilter(this);
  // Caps the request at 600 characters by cutting the text and moving the cursor to the end.
  // setPlainText emits textChanged again, but that second pass finds 600 or fewer characters and
  // stops.
  connect(texto_, &QPlainTextEdit::textChanged, this, [this] {
    QString t = texto_->toPlainText();
    if (t.size() > 600) {
      texto_->setPlainText(t.left(600));
      texto_->moveCursor(QTextCursor::End);
    }
  });
  pedir_ = new QPushButton("Pedir", this);
  pedir_->setObjectName("assist-pedir");
  pedir_->setProperty("primario", true);
  connect(pedir_, &QPushButton::clicked, this, [this] {
    QString t = texto_->toPlainText();
    // The box is cleared before sending, so it is already empty while the request is in flight.
    texto_->clear();
    enviar(t);
  });
  form->addWidget(texto_, 1);
  form->addWidget(pedir_);
  l->addLayout(form);
  estado_ = rotulo("", "assist-estado", this);
  l->addWidget(estado_);
  desenhar();
}

void AssistenteVista::enviar(const QString& texto) { oficina::enviarPedido(of_, s_, texto.toStdString()); }

// Enter or Return without Shift goes through the button's click. A disabled button does nothing,
// so sending is blocked while s_.enviando is set. Shift+Enter falls through and inserts a newline.
bool AssistenteVista::eventFilter(QObject* alvo, QEvent* e) {
  if (alvo == texto_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !(k->modifiers() & Qt::ShiftModifier)) {
      pedir_->click();
      return true;
    }
  }
  return QWidget::eventFilter(alvo, e);
}

void AssistenteVista::desenhar() {
  auto* c = new QWidget;
  auto* l = new QVBoxLayout(c);
  l->setContentsMargins(0, 0, 0, 0);
  if (s_.log.empty()) {
    l->addWidget(rotulo(QString::fromUtf8("Peça em português o que você quer na música. O Assistente mexe no projeto e "
                                          "você desfaz com ⌘Z se não gostar."),
                        "assist-vazio", c));
    auto* ideias = new QHBoxLayout;
    for (auto& i : oficina::IDEIAS_ASSISTENTE) {
      auto* b = new QPushButton(QString::fromStdString(i), c);
      b->setObjectName("ideia");
      // The lambda holds its own copy of the suggestion string.
      connect(b, &QPushButton::clicked, this, [this, i] { enviar(QString::fromStdString(i)); });
      ideias->addWidget(b);
    }
    ideias->addStretch(1);
    l->addLayout(ideias);
  } else {
    for (auto& m : s_.log) {
      bool eu = m.de == "eu";
      l->addWidget(rotulo(QString::fromStdString(m.texto), eu ? "bolha-eu" : "bolha-ia", c), 0,
                   eu ? Qt::AlignRight : Qt::AlignLeft);
      if (!m.feitas.empty()) l->addWidget(rotulo(juntar(m.feitas), "feitas", c));
      if (!m.puladas.empty())
        l->addWidget(rotulo(QString::fromUtf8("Ficou de fora: ") + juntar(m.puladas), "fora", c));
    }
  }
  l->addStretch(1);
  rolo_->setWidget(c);  // o anterior é apagado pelo QScrollArea
  conversa_ = c;
  // The jump to the bottom is deferred to the next event-loop turn, so the new widget is laid out
  // first and maximum() covers the new messages.
  QTimer::singleShot(0, this, [this] { rolo_->verticalScrollBar()->setValue(rolo_->verticalScrollBar()->maximum()); });

  // While a request is pending, the button is disabled and shows the thinking text.
  pedir_->setEnabled(!s_.enviando);
  pedir_->setText(s_.enviando ? QString::fromUtf8("Pensando…") : "Pedir");
  // A missing "modo" key reads as "". Only "local", "offline", and "ok" without a login produce a
  // message. Any other mode leaves the label empty and hidden.
  std::string modo = s_.conta.value("modo", "");
  QString estado;
  if (modo == "local")
    estado = QString::fromUtf8(
        "O Assistente precisa da internet e da sua Conta Druna (abra a DAW pelo site da Velmo ou pelo app).");
  else if (modo == "offline")
    estado = QString::fromUtf8("Sem internet: o Assistente volta quando a conexão voltar.");
  else if (modo == "ok" && !oficina::logado(s_))
    estado = QString::fromUtf8("Entre com a Conta Druna para usar o Assistente.");
  estado_->setText(estado);
  estado_->setVisible(!estado.isEmpty());
}

}  // namespace velmo::ui
