#pragma once
// "Pasta para DJ": os formatos (o WAV sempre), a pasta e "Gerar pasta". O andamento e o
// relatório final aparecem no relatório da janela, como nas outras exportações.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "projeto/conjuntos.h"

namespace velmo::oficina {
class Oficina;
}

namespace velmo::ui {

class DialogoPastaDj : public QDialog {
  Q_OBJECT
 public:
  DialogoPastaDj(oficina::Oficina& of, QWidget* pai);
  void mostrar();
  // Trocável nos testes (o padrão é o QFileDialog de pastas).
  std::function<std::optional<std::string>(const QString& atual)> escolherPasta;
  QCheckBox* formato(FormatoAudio f) const { return formatos_.at(f); }

 private:
  void atualizar();
  oficina::Oficina& of_;
  std::map<FormatoAudio, QCheckBox*> formatos_;
  QLineEdit* pasta_;
  QPushButton* gerar_;
};

}  // namespace velmo::ui
