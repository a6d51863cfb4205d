#pragma once
// O modo de aprender da controladora na janela: enquanto ele está ligado, apertar um
// deslizador ou um botão com id escolhe o alvo (o clique não chega ao controle) e os
// controles aprendíveis ganham o contorno tracejado; o alvo escolhido, o contorno cheio.
#include <QObject>
#include <QPointer>
#include <optional>

#include "oficina/oficina.h"

class QWidget;

namespace velmo::ui {

class Janela;

class AprenderMidi : public QObject {
  Q_OBJECT
 public:
  AprenderMidi(oficina::Oficina& of, Janela& janela);
  // O alvo do controle sob o ponteiro (nada: não é aprendível).
  std::optional<controladora::AlvoMapa> alvoEm(QWidget* w, QPoint global) const;
  // Liga e desliga as marcas conforme o estado da oficina.
  void atualizar();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  oficina::Oficina& of_;
  Janela& janela_;
  QPointer<QWidget> marcado_;
  bool marcas_ = false;
};

}  // namespace velmo::ui
