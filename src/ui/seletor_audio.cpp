#include "ui/seletor_audio.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include "oficina/importar.h"
#include "oficina/oficina.h"

namespace velmo::ui {

void escolherAudio(QWidget* pai, oficina::Oficina& of, const DialogoAudio& dialogo) {
  const oficina::AlvoAudio alvo = of.est.alvoAudio.value_or(oficina::AlvoAudio{});
  std::optional<std::string> escolhido;
  if (dialogo) {
    escolhido = dialogo();
  } else {
    // A pasta do último áudio fica na janela: cada janela lembra a sua.
    QWidget* janela = pai ? pai->window() : nullptr;
    QString pasta = janela ? janela->property("pastaAudio").toString() : QString();
    if (pasta.isEmpty()) pasta = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (pasta.isEmpty()) pasta = QDir::homePath();
    const QString s = QFileDialog::getOpenFileName(pai, "Importar áudio", pasta, QString::fromUtf8(FILTRO_AUDIO));
    if (!s.isEmpty()) {
      if (janela) janela->setProperty("pastaAudio", QFileInfo(s).absolutePath());
      escolhido = s.toStdString();
    }
  }
  if (!escolhido || escolhido->empty()) return;
  oficina::importarAudio(of, *escolhido, alvo);
}

}  // namespace velmo::ui
