#include "ui/medidor.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

#include "ui/tema.h"

namespace velmo::ui {

Medidor::Medidor(bool vertical, QWidget* pai) : QWidget(pai), vertical_(vertical) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Medidor::definir(double f) {
  f = std::clamp(f, 0.0, 1.0);
  if (f == fracao_) return;
  fracao_ = f;
  update();
}

void Medidor::paintEvent(QPaintEvent*) {
  QPainter g(this);
  const QRectF r = rect();
  g.fillRect(r, cor::painel2);
  g.setPen(cor::linha);
  g.drawRect(r.adjusted(0, 0, -1, -1));
  if (fracao_ <= 0) return;
  // O degradê ocupa a barra inteira; só a parte até o nível aparece.
  QLinearGradient d = vertical_ ? QLinearGradient(r.bottomLeft(), r.topLeft()) : QLinearGradient(r.topLeft(), r.topRight());
  d.setColorAt(0, QColor("#2fbf6b"));
  d.setColorAt(0.75, QColor("#38e07b"));
  d.setColorAt(0.9, QColor("#ffb020"));
  d.setColorAt(1, QColor("#ff3b3b"));
  QRectF cheio = r.adjusted(1, 1, -1, -1);
  if (vertical_) cheio.setTop(cheio.bottom() - cheio.height() * fracao_);
  else cheio.setWidth(cheio.width() * fracao_);
  g.fillRect(cheio, d);
}

}  // namespace velmo::ui
