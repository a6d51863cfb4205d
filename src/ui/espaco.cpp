#include "ui/espaco.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>

#include "ui/aprender_midi.h"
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
  ligarMidi(std::move(op.midi));
}

Espaco::~Espaco() {
  tTutorial_.reset();
  delete avisoMidi_;
  avisoMidi_ = nullptr;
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
  oficina::iniciarControladora(*oficina_);
}

void Espaco::ligarMidi(std::unique_ptr<shell::EntradasMidi> midi) {
  auto& c = oficina_->controladora;
  // Um knob ou pad mapeado num botão clica o botão de verdade (o mesmo caminho do mouse).
  c.clicar = [this](const std::string& id) {
    auto* b = janela_->findChild<QAbstractButton*>(QString::fromStdString(id));
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
  };
  auto* aprender = new AprenderMidi(*oficina_, *janela_);
  janela_->depoisDeRedesenhar = [aprender] { aprender->atualizar(); };
  if (!midi) return;
  c.entradas = std::move(midi);
  // A thread MIDI só escreve um byte; o laço de eventos acorda e entrega o lote.
  avisoMidi_ = new QSocketNotifier(c.entradas->descritorAcordar(), QSocketNotifier::Read, janela_.get());
  QObject::connect(avisoMidi_, &QSocketNotifier::activated, janela_.get(),
                   [this] { oficina::entregarMidi(*oficina_); });
}

}  // namespace velmo::ui
