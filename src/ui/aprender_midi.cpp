/*
 * MIDI learn by clicking: an event filter on the whole application, active only while learning,
 * intercepts mouse clicks inside the window, resolves the clicked control to a mapping target and
 * hands it to `escolherAlvo`. The chosen widget carries the `alvoMidi` property and, while
 * learning, sliders and `bt-` buttons carry `aprendivel`, both for the style sheet. `atualizar`
 * has to be called after state changes to keep these marks in step.
 */
#include "ui/aprender_midi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>

#include "projeto/enderecos.h"
#include "ui/janela.h"
#include "ui/mixer_vista.h"

namespace velmo::ui {

namespace {

std::string texto(const QString& s) { return s.toStdString(); }

// Style sheets do not re-read dynamic properties on their own, so the widget is unpolished and
// repolished; an unchanged value returns early and skips that work.
void marcarWidget(QWidget* w, const char* prop, bool v) {
  if (!w || w->property(prop).toBool() == v) return;
  w->setProperty(prop, v);
  w->style()->unpolish(w);
  w->style()->polish(w);
  w->update();
}

bool dentroDe(const QWidget* w, const QWidget* pai) {
  for (; w; w = w->parentWidget())
    if (w == pai) return true;
  return false;
}

}  // namespace

AprenderMidi::AprenderMidi(oficina::Oficina& of, Janela& janela) : QObject(&janela), of_(of), janela_(janela) {
  qApp->installEventFilter(this);
}

// Walks up from the clicked widget to the window, and the first button, slider or mixer strip it
// meets decides: an unusable one gives no target rather than falling back to an outer control.
std::optional<controladora::AlvoMapa> AprenderMidi::alvoEm(QWidget* w, QPoint global) const {
  const std::string sel = of_.est.sel.f.value_or("");
  for (QWidget* x = w; x && x != &janela_; x = x->parentWidget()) {
    if (auto* b = qobject_cast<QAbstractButton*>(x)) {
      if (b->objectName().isEmpty() || b->objectName() == "bt-ctrl") return std::nullopt;
      const QString nome = !b->toolTip().isEmpty() ? b->toolTip() : b->text();
      return oficina::alvoDeBotao(texto(b->objectName()), texto(nome));
    }
    if (auto* s = qobject_cast<QSlider*>(x)) {
      const std::string id = texto(s->objectName());
      // Cabeçalho de faixa: o endereço vem marcado no próprio deslizador.
      if (auto e = s->property("endereco"); e.isValid()) return oficina::alvoDeEndereco(of_, texto(e.toString()));
      // Painel do instrumento: o nome do deslizador já é o endereço.
      if (lerEndereco(id)) return oficina::alvoDeEndereco(of_, id, texto(s->accessibleName()));
      // Efeito: o cartão "fx-<id>" em volta diz qual.
      for (QWidget* c = s->parentWidget(); c; c = c->parentWidget())
        if (c->objectName().startsWith("fx-"))
          return oficina::alvoDeEndereco(of_, enderecoEfeito(sel, texto(c->objectName().mid(3)), id),
                                         texto(s->accessibleName()));
      return std::nullopt;
    }
    if (auto* t = qobject_cast<TiraMixer*>(x)) {
      const QPoint p = t->mapFromGlobal(global);
      // Each fader's track is widened by 12 px on every side for hit-testing, so a 10 px wide
      // track answers across 34 px.
      for (const auto& d : t->deslizadores)
        if (d.trilho.adjusted(-12, -12, 12, 12).contains(p))
          return oficina::alvoDeEndereco(of_, d.endereco, texto(d.rotulo));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool AprenderMidi::eventFilter(QObject* o, QEvent* e) {
  if (!of_.est.midi.aprendendo) return false;
  const auto tipo = e->type();
  if (tipo != QEvent::MouseButtonPress && tipo != QEvent::MouseButtonRelease && tipo != QEvent::MouseButtonDblClick)
    return false;
  auto* w = qobject_cast<QWidget*>(o);
  if (!w || !dentroDe(w, &janela_)) return false;
  // Clicks on the learn toggle itself or anything inside it pass through, so it can still leave
  // the mode.
  for (QWidget* x = w; x; x = x->parentWidget())
    if (x->objectName() == "bt-ctrl") return false;  // sair do modo
  auto* me = static_cast<QMouseEvent*>(e);
  auto alvo = alvoEm(w, me->globalPosition().toPoint());
  // With no target the click goes through normally; with one, press, release and double-click are
  // all eaten, but only the press chooses and marks.
  if (!alvo) return false;
  if (tipo == QEvent::MouseButtonPress) {
    // O controle escolhido fica marcado; o que a janela redesenhar depois não tira a marca.
    QWidget* c = w;
    while (c && !qobject_cast<QAbstractButton*>(c) && !qobject_cast<QSlider*>(c) && !qobject_cast<TiraMixer*>(c))
      c = c->parentWidget();
    marcarWidget(marcado_, "alvoMidi", false);
    marcado_ = c;
    oficina::escolherAlvo(of_, *alvo);
    marcarWidget(marcado_, "alvoMidi", true);
  }
  return true;  // escolher um botão não aperta o botão
}

void AprenderMidi::atualizar() {
  const bool aprendendo = of_.est.midi.aprendendo;
  if (!of_.est.midi.alvo) {
    marcarWidget(marcado_, "alvoMidi", false);
    marcado_.clear();
  }
  // Stops only when neither learning nor marked; while learning every call re-marks, so widgets
  // created since the last call still get `aprendivel`.
  if (aprendendo == marcas_ && !aprendendo) return;
  marcas_ = aprendendo;
  for (auto* s : janela_.findChildren<QSlider*>()) marcarWidget(s, "aprendivel", aprendendo);
  for (auto* b : janela_.findChildren<QAbstractButton*>())
    if (b->objectName().startsWith("bt-") && b->objectName() != "bt-ctrl") marcarWidget(b, "aprendivel", aprendendo);
}

}  // namespace velmo::ui
