#include "ui/teclas.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace velmo::ui {

oficina::Tecla teclaDoEvento(const QKeyEvent* e) {
  using E = oficina::TeclaEspecial;
  oficina::Tecla t;
  const auto m = e->modifiers();
  // ⌘ chega como Control no macOS e Control como Meta: os dois valem como comando.
  t.comando = m & (Qt::ControlModifier | Qt::MetaModifier);
  t.shift = m & Qt::ShiftModifier;
  t.alt = m & Qt::AltModifier;
  // O Qt dá a tecla pelo caractere que o teclado produz (Z num AZERTY é Z), e o Espaço
  // pela tecla física.
  const int k = e->key();
  switch (k) {
    case Qt::Key_Space: t.especial = E::Espaco; break;
    case Qt::Key_Tab: t.especial = E::Tab; break;
    case Qt::Key_Escape: t.especial = E::Escape; break;
    case Qt::Key_Home: t.especial = E::Home; break;
    case Qt::Key_Delete: t.especial = E::Delete; break;
    case Qt::Key_Backspace: t.especial = E::Backspace; break;
    default:
      if (k >= Qt::Key_A && k <= Qt::Key_Z) t.caractere = char('a' + (k - Qt::Key_A));
      else if (k >= Qt::Key_0 && k <= Qt::Key_9) t.caractere = char('0' + (k - Qt::Key_0));
  }
  return t;
}

bool digitandoEm(const QWidget* foco) {
  if (!foco) return false;
  if (auto* le = qobject_cast<const QLineEdit*>(foco)) return !le->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(foco) || qobject_cast<const QComboBox*>(foco) ||
         qobject_cast<const QTextEdit*>(foco) || qobject_cast<const QPlainTextEdit*>(foco);
}

QString comTeclas(const QString& texto) {
  if (!texto.contains(QChar(0x2318))) return texto;
  return QString::fromStdString(oficina::textoComTeclas(texto.toStdString()));
}

}  // namespace velmo::ui
