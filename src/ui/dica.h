#pragma once
// Dicas de superfícies pintadas à mão: o texto depende do ponto, não de um widget filho.
#include <QEvent>
#include <QHelpEvent>
#include <QString>
#include <QToolTip>
#include <QWidget>

namespace velmo::ui {

// Responde um QEvent::ToolTip com `dicaEm(ponto)` (vazia esconde a dica); devolve se o
// evento era de dica.
template <class DicaEm>
bool responderDica(QEvent* e, QWidget* alvo, DicaEm&& dicaEm) {
  if (e->type() != QEvent::ToolTip) return false;
  auto* h = static_cast<QHelpEvent*>(e);
  const QString t = dicaEm(h->pos());
  if (t.isEmpty()) QToolTip::hideText();
  else QToolTip::showText(h->globalPos(), t, alvo);
  return true;
}

}  // namespace velmo::ui
