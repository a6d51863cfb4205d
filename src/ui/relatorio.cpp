#include "ui/relatorio.h"

#include <QVBoxLayout>
#include <algorithm>

namespace velmo::ui {

Relatorio::Relatorio(QWidget* pai) : QDialog(pai) {
  setObjectName("relatorio");
  setModal(true);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(20, 18, 20, 16);
  l->setSpacing(10);
  titulo_ = new QLabel(this);
  titulo_->setStyleSheet("font-weight: 700; font-size: 15px;");
  texto_ = new QLabel(this);
  texto_->setWordWrap(true);
  barra_ = new QProgressBar(this);
  barra_->setRange(0, 1000);
  barra_->setTextVisible(false);
  botao_ = new QPushButton("Cancelar", this);
  l->addWidget(titulo_);
  l->addWidget(texto_);
  l->addWidget(barra_);
  l->addWidget(botao_, 0, Qt::AlignRight);
  connect(botao_, &QPushButton::clicked, this, [this] {
    if (emAndamento_) emit cancelado();
    hide();
  });
}

void Relatorio::abrir(const QString& titulo, const QString& texto, bool comProgresso) {
  if (auto* p = parentWidget()) setMaximumWidth(std::min(520, int(p->width() * 0.92)));
  setWindowTitle(titulo);
  titulo_->setText(titulo);
  texto_->setText(texto);
  barra_->setVisible(comProgresso);
  barra_->setValue(0);
  emAndamento_ = comProgresso;
  botao_->setText(comProgresso ? "Cancelar" : "Fechar");
  show();
}

void Relatorio::definirProgresso(double f) { barra_->setValue(int(std::clamp(f, 0.0, 1.0) * 1000)); }

void Relatorio::concluir(const QString& texto) {
  emAndamento_ = false;
  texto_->setText(texto);
  barra_->setValue(1000);
  botao_->setText("Fechar");
}

}  // namespace velmo::ui
