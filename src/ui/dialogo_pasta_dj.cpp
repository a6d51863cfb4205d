/*
 * Builds the modal DJ-folder export dialog: one checkbox per audio format, a folder field with a
 * picker button, and "Gerar pasta". mostrar restores the formats and folder of the last export
 * from of_.pastaDj; atualizar decides whether Gerar can be pressed. Pressing Gerar collects the
 * checked formats, hides the dialog and calls exportarPastaDj with the trimmed folder text.
 */
#include "ui/dialogo_pasta_dj.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "oficina/oficina.h"
#include "oficina/pasta_dj.h"
#include "ui/tema.h"

namespace velmo::ui {

using namespace oficina;

DialogoPastaDj::DialogoPastaDj(Oficina& of, QWidget* pai) : QDialog(pai), of_(of) {
  setObjectName("dialogo-pasta-dj");
  setModal(true);
  setWindowTitle("Pasta para DJ");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(20, 18, 20, 16);
  l->setSpacing(10);
  auto* titulo = new QLabel("Pasta para DJ", this);
  titulo->setStyleSheet("font-weight: 700; font-size: 15px;");
  auto* texto = new QLabel(
      "A faixa (masterizada quando o Velmo Master está ligado) com BPM e tom nas etiquetas, e as coleções do "
      "rekordbox e do Traktor com grade no zero, hot cues nas seções e memory cue no Drop.",
      this);
  texto->setWordWrap(true);
  l->addWidget(titulo);
  l->addWidget(texto);

  auto* linha = new QHBoxLayout;
  const std::pair<FormatoAudio, const char*> rotulos[] = {{FormatoAudio::Wav, "WAV"},
                                                          {FormatoAudio::Aiff, "AIFF"},
                                                          {FormatoAudio::Flac, "FLAC"},
                                                          {FormatoAudio::Mp3, "MP3 320 kbps"}};
  for (auto [f, rotulo] : rotulos) {
    auto* c = new QCheckBox(rotulo, this);
    c->setObjectName(QString("formato-") + QString::fromUtf8(nomeDe(f).data()));
    formatos_[f] = c;
    linha->addWidget(c);
  }
  // WAV is checked and disabled, so it is always in the list sent to the export.
  formatos_[FormatoAudio::Wav]->setChecked(true);
  formatos_[FormatoAudio::Wav]->setEnabled(false);  // o WAV vai sempre
  l->addLayout(linha);

  auto* linhaPasta = new QHBoxLayout;
  pasta_ = new QLineEdit(this);
  pasta_->setObjectName("pasta-dj");
  pasta_->setPlaceholderText("Escolha a pasta");
  auto* escolher = new QPushButton("Escolher…", this);
  escolher->setObjectName("bt-escolher-pasta");
  linhaPasta->addWidget(pasta_, 1);
  linhaPasta->addWidget(escolher);
  l->addLayout(linhaPasta);

  auto* acoes = new QHBoxLayout;
  acoes->addStretch(1);
  auto* fechar = new QPushButton("Fechar", this);
  fechar->setObjectName("bt-fechar-pasta");
  gerar_ = new QPushButton("Gerar pasta", this);
  gerar_->setObjectName("bt-gerar-pasta");
  marcar(gerar_, "primario", true);
  acoes->addWidget(fechar);
  acoes->addWidget(gerar_);
  l->addLayout(acoes);

  // Default picker starts at the typed folder or the home folder when the field is empty; a
  // cancelled dialog returns an empty path, which becomes nullopt and leaves the field unchanged.
  escolherPasta = [this](const QString& atual) -> std::optional<std::string> {
    const QString d = QFileDialog::getExistingDirectory(this, "Pasta para DJ", atual.isEmpty() ? QDir::homePath() : atual);
    if (d.isEmpty()) return std::nullopt;
    return d.toStdString();
  };
  connect(escolher, &QPushButton::clicked, this, [this] {
    if (auto d = escolherPasta(pasta_->text())) pasta_->setText(QString::fromStdString(*d));
  });
  // Every edit of the folder, typed or set by the picker, re-evaluates whether Gerar is enabled.
  connect(pasta_, &QLineEdit::textChanged, this, [this] { atualizar(); });
  connect(fechar, &QPushButton::clicked, this, [this] { hide(); });
  connect(gerar_, &QPushButton::clicked, this, [this] {
    std::vector<FormatoAudio> escolhidos;
    // The map iterates in FormatoAudio order, not in on-screen order.
    for (auto [f, c] : formatos_)
      if (c->isChecked()) escolhidos.push_back(f);
    // The path is read before hiding; surrounding spaces are trimmed, matching the emptiness test
    // in atualizar.
    const std::string pasta = pasta_->text().trimmed().toStdString();
    hide();
    exportarPastaDj(of_, pasta, escolhidos);
  });
}

void DialogoPastaDj::mostrar() {
  for (auto [f, c] : formatos_) {
    const auto& ult = of_.pastaDj.formatos;
    // Each format is checked if it is WAV or was in the last export's list, so formats unchecked
    // last time stay unchecked.
    c->setChecked(f == FormatoAudio::Wav || std::find(ult.begin(), ult.end(), f) != ult.end());
  }
  // A folder already in the field is kept; only an empty field is filled with the last export's
  // folder.
  if (pasta_->text().isEmpty()) pasta_->setText(QString::fromStdString(of_.pastaDj.pasta));
  atualizar();
  if (!isVisible()) show();
}

void DialogoPastaDj::atualizar() {
  // Gerar needs a non-blank folder, no export already running, and podeExportarWav to allow it.
  gerar_->setEnabled(!pasta_->text().trimmed().isEmpty() && !exportando(of_) && podeExportarWav(of_));
}

}  // namespace velmo::ui
