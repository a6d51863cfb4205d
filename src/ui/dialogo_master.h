#pragma once
// "✨ Velmo Master": os dois alvos, Masterizar (com progresso e cancelar), o resultado,
// a comparação antes/depois e a chave que vale para o WAV e para a pasta do DJ. Só desenha
// e chama as regras de oficina/master.h.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace velmo::oficina {
class Oficina;
}

namespace velmo::ui {

class DialogoMaster : public QDialog {
  Q_OBJECT
 public:
  DialogoMaster(oficina::Oficina& of, QWidget* pai);
  // Abre (modal) ou redesenha quando já aberto.
  void mostrar();
  void redesenhar();
  // O progresso do trabalho, a cada passo que ele relata.
  void andar();

 protected:
  void hideEvent(QHideEvent*) override;

 private:
  oficina::Oficina& of_;
  QPushButton* alvos_[2];
  QLabel* resultado_;
  QCheckBox* usar_;
  QProgressBar* barra_;
  QPushButton *antes_, *depois_, *parar_, *masterizar_, *cancelar_, *fechar_;
};

}  // namespace velmo::ui
