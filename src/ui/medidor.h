#pragma once
// Barra de nível com o degradê verde → âmbar → vermelho, horizontal ou vertical.
#include <QWidget>

namespace velmo::ui {

class Medidor : public QWidget {
  Q_OBJECT
 public:
  explicit Medidor(bool vertical = false, QWidget* pai = nullptr);
  void definir(double fracao);
  double fracao() const { return fracao_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool vertical_;
  double fracao_ = 0;
};

}  // namespace velmo::ui
