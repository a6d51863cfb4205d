/*
 * Builds the modal master dialog (target buttons, result label, on/off checkbox, progress bar and
 * the action row) and forwards every click to the oficina master rules. redesenhar is where each
 * widget's state is derived from masterDe, resultadoValido and masterizando, so handlers that
 * change the project call it afterwards. andar only moves the bar while a job runs. When
 * masterizing ends, the completion callback redraws and, if it succeeded and the dialog is still
 * shown, plays the "after" side of the comparison. Any hide stops the A/B playback.
 */
#include "ui/dialogo_master.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "oficina/master.h"
#include "oficina/oficina.h"
#include "oficina/transporte.h"
#include "ui/tema.h"

namespace velmo::ui {

using namespace oficina;

DialogoMaster::DialogoMaster(Oficina& of, QWidget* pai) : QDialog(pai), of_(of) {
  setObjectName("dialogo-master");
  setModal(true);
  setWindowTitle("✨ Velmo Master");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(20, 18, 20, 16);
  l->setSpacing(10);
  auto* titulo = new QLabel("✨ Velmo Master", this);
  titulo->setStyleSheet("font-weight: 700; font-size: 15px;");
  auto* texto = new QLabel(TEXTO_MASTER, this);
  texto->setWordWrap(true);
  l->addWidget(titulo);
  l->addWidget(texto);

  auto* linhaAlvos = new QHBoxLayout;
  for (size_t i = 0; i < ALVOS.size(); ++i) {
    alvos_[i] = new QPushButton(ALVOS[i].rotulo, this);
    alvos_[i]->setObjectName(QString("alvo-") + QString::fromUtf8(nomeDe(ALVOS[i].chave).data()));
    const AlvoMaster chave = ALVOS[i].chave;
    // The key is captured by value, so each button always selects its own target; any A/B playback
    // is stopped before the target changes.
    connect(alvos_[i], &QPushButton::clicked, this, [this, chave] {
      pararAB(of_);
      escolherAlvo(of_, chave);
      redesenhar();
    });
    linhaAlvos->addWidget(alvos_[i]);
  }
  l->addLayout(linhaAlvos);

  resultado_ = new QLabel(this);
  resultado_->setObjectName("resultado-master");
  resultado_->setWordWrap(true);
  resultado_->setTextFormat(Qt::RichText);
  l->addWidget(resultado_);

  usar_ = new QCheckBox(TEXTO_USAR_MASTER, this);
  usar_->setObjectName("usar-master");
  connect(usar_, &QCheckBox::clicked, this, [this](bool ligado) {
    usarMaster(of_, ligado);
    redesenhar();
  });
  l->addWidget(usar_);

  barra_ = new QProgressBar(this);
  barra_->setObjectName("progresso-master");
  // The bar works in thousandths of the progress fraction: 0.4567 becomes 456.
  barra_->setRange(0, 1000);
  barra_->setTextVisible(false);
  l->addWidget(barra_);

  auto* acoes = new QHBoxLayout;
  auto botao = [this, acoes](const char* id, const char* rotulo) {
    auto* b = new QPushButton(rotulo, this);
    b->setObjectName(id);
    acoes->addWidget(b);
    return b;
  };
  antes_ = botao("ab-antes", "▶ Antes");
  depois_ = botao("ab-depois", "▶ Depois");
  parar_ = botao("ab-parar", "■");
  acoes->addStretch(1);
  masterizar_ = botao("bt-masterizar", "Masterizar");
  marcar(masterizar_, "primario", true);
  cancelar_ = botao("bt-cancelar-master", "Cancelar");
  fechar_ = botao("bt-fechar-master", "Fechar");
  l->addLayout(acoes);

  connect(antes_, &QPushButton::clicked, this, [this] { tocarAB(of_, false); });
  connect(depois_, &QPushButton::clicked, this, [this] { tocarAB(of_, true); });
  connect(parar_, &QPushButton::clicked, this, [this] { pararAB(of_); });
  connect(masterizar_, &QPushButton::clicked, this, [this] {
    // masterizarMusica takes a completion callback with the success flag and a per-step callback
    // that moves the bar; the redraw right after the call shows the running state at once.
    masterizarMusica(
        of_,
        [this](bool ok) {
          redesenhar();
          // isVisible keeps the automatic "after" playback from starting once the dialog has been
          // closed during the job.
          if (ok && isVisible()) tocarAB(of_, true);
        },
        [this] { andar(); });
    redesenhar();
  });
  connect(cancelar_, &QPushButton::clicked, this, [this] { cancelarMaster(of_); });
  connect(fechar_, &QPushButton::clicked, this, [this] { hide(); });
}

void DialogoMaster::mostrar() {
  // The project's playback is stopped before the dialog opens.
  if (tocando(of_)) parar(of_);
  // Width cap is 92% of the parent, at most 560 px: a 500 px parent gives 460, an 800 px one gives
  // 560.
  if (auto* p = parentWidget()) setMaximumWidth(std::min(560, int(p->width() * 0.92)));
  redesenhar();
  if (!isVisible()) show();
}

void DialogoMaster::redesenhar() {
  const Master m = masterDe(of_.est.p);
  for (size_t i = 0; i < ALVOS.size(); ++i) marcar(alvos_[i], "on", ALVOS[i].chave == m.modo);
  // r is null until there is a valid result; the before/after/stop buttons are shown only when it
  // exists.
  const ResultadoDialogo* r = resultadoValido(of_);
  const bool rodando = masterizando(of_);
  resultado_->setText(r ? QString::fromStdString(resultadoMaster(r->info))
                        : QString("<span style='color:#7d8792'>%1</span>").arg(MSG_CLIQUE_MASTERIZAR));
  usar_->setChecked(m.ligado);
  antes_->setVisible(r);
  depois_->setVisible(r);
  parar_->setVisible(r);
  masterizar_->setEnabled(!rodando);
  // Running beats everything; otherwise an existing result turns the label into "Masterizar de
  // novo".
  masterizar_->setText(rodando ? "Masterizando…" : r ? "Masterizar de novo" : "Masterizar");
  cancelar_->setVisible(rodando);
  barra_->setVisible(rodando);
  // Progress outside 0..1 is clamped before scaling, so the bar never leaves its 0..1000 range.
  if (rodando) barra_->setValue(int(std::clamp(of_.masterizacao.progresso, 0.0, 1.0) * 1000));
}

void DialogoMaster::andar() {
  if (masterizando(of_)) barra_->setValue(int(std::clamp(of_.masterizacao.progresso, 0.0, 1.0) * 1000));
}

// Every way of hiding (Fechar, closing the window, the parent hiding it) stops the A/B comparison.
void DialogoMaster::hideEvent(QHideEvent* e) {
  pararAB(of_);
  QDialog::hideEvent(e);
}

}  // namespace velmo::ui
