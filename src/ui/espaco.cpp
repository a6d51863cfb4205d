#include "ui/espaco.h"

#include <QApplication>

#include "ui/tema.h"
#include "ui/tutorial.h"

namespace velmo::ui {

Espaco::Espaco(OpcoesEspaco op) {
  if (op.armazenar) {
    armazem_ = std::make_unique<Armazem>(op.caminhoArmazem.empty() ? Armazem::caminhoPadrao() : op.caminhoArmazem);
    // Sem banco utilizável o programa segue sem salvar nem restaurar.
    if (!armazem_->aberto()) armazem_.reset();
  }
  trabalhos_ = std::move(op.trabalhos);
  if (!trabalhos_ && !op.relogio) trabalhos_ = oficina::trabalhosQt();
  relogio_ = op.relogio ? std::move(op.relogio) : oficina::relogioQt();
  janela_ = std::make_unique<Janela>();
  janela_->setStyleSheet(folhaDeEstilo());
  oficina_ = std::make_unique<oficina::Oficina>(*janela_, *relogio_, std::move(op.audio), armazem_.get(),
                                               trabalhos_.get());
  janela_->ligar(*oficina_);
  tutorial_ = op.tutorial;
}

Espaco::~Espaco() {
  tTutorial_.reset();
  // A janela some antes da oficina para que nenhum sinal alcance uma oficina morta.
  janela_.reset();
  oficina_.reset();
}

void Espaco::iniciar() {
  oficina_->iniciar();
  // No primeiro início, o tutorial 400 ms depois de a janela aparecer.
  if (tutorial_ && tutorialPendente(armazem_.get())) {
    tTutorial_ = relogio_->criar([this] { janela_->tutorial(0); });
    tTutorial_->disparar(400);
  }
}

}  // namespace velmo::ui
