/*
 * Builds the Effects tab as a horizontal row of fixed-width cards in a scroll area: a rack card
 * with the track name and the "Pôr" combo, then one card per effect of the track with on/off, move
 * and remove buttons and a slider or combo for each parameter. desenharEfeitos is the entry point.
 * While the tab is hidden it only sets velha_, and showEvent replays it. When visible it compares
 * a signature of the track and its effect list with the last one, rebuilding everything on change
 * and otherwise only syncing sliders and value labels. Controls never edit the track themselves;
 * they call oficina functions, and the new state arrives through the next desenharEfeitos.
 * numericos_ and cartoes_ point into the current content, are rebuilt with it, and back the lookup
 * methods.
 */
#include "ui/efeitos_vista.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "oficina/mixer.h"
#include "projeto/efeitos_tabela.h"
#include "ui/tema.h"

namespace velmo::ui {

namespace {
// O conteúdo velho sai depois do evento: o botão que pediu a troca ainda está no meio do clique.
void trocarConteudo(QScrollArea* a, QWidget* novo) {
  if (QWidget* velho = a->takeWidget()) {
    velho->hide();
    velho->deleteLater();
  }
  a->setWidget(novo);
}

// Short helper for the many std::string to QString conversions below.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The rules are scoped by the "efeitos" object name set in the constructor, and the "apagado" and
// "titulo" object names select the dimmed and bold labels.
QString estilo() {
  return QStringLiteral(R"(
#efeitos QWidget { background: transparent; }
#efeitos QLabel { color: #e8ecf0; font-size: 11px; }
#efeitos #apagado { color: #7d8792; }
#efeitos #titulo { font-weight: 600; font-size: 12px; }
#efeitos QPushButton { padding: 0px; border-radius: 3px; font-size: 12px; background: #0e1013; border: 1px solid #262a30; }
#efeitos QPushButton:hover { border-color: #7d8792; }
#efeitos QComboBox { background: #0e1013; border: 1px solid #262a30; border-radius: 3px; padding: 1px 4px; font-size: 11px; }
)");
}

// The rack card is 10 px wider than an effect card.
constexpr int LARG_RACK = 230;
constexpr int LARG_CARTAO = 220;
}  // namespace

CartaoEfeito::CartaoEfeito(int largura, QWidget* pai) : QWidget(pai) { setFixedWidth(largura); }

void CartaoEfeito::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.fillRect(rect(), cor::painel);
  g.setPen(cor::linha);
  // Shrinking by one pixel keeps the right and bottom border lines inside the widget; drawing
  // rect() as is would put them one pixel outside.
  g.drawRect(rect().adjusted(0, 0, -1, -1));
  // Only effect cards get a colour, so the rack card has no top strip.
  if (cor.isValid()) g.fillRect(QRect(0, 0, width(), 3), cor);
}

EfeitosVista::EfeitosVista(oficina::Oficina& of, QWidget* pai) : QScrollArea(pai), of_(of) {
  setObjectName("efeitos");
  setStyleSheet(estilo());
  // The content widget stretches to the viewport height, and the horizontal layout grows it
  // sideways until the scroll bar appears.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

std::string EfeitosVista::assinatura() const {
  // The const_cast only lets faixa() be called from this const method. With nothing selected, or
  // an unknown id, the signature is "-".
  const Faixa* f = of_.est.sel.f ? const_cast<oficina::Oficina&>(of_).faixa(*of_.est.sel.f) : nullptr;
  if (!f) return "-";
  // The \x1f and \x1e separators keep fields and effects apart, so two different lists can't join
  // into the same string. Parameter values are left out, so a moved slider never triggers a
  // rebuild; the on/off flag is included because it changes the button face and the card opacity.
  std::string s = f->id + '\x1f' + f->nome + '\x1f' + f->cor + '\x1e';
  if (f->efeitos)
    for (const auto& e : *f->efeitos) s += e.id + '\x1f' + e.tipo + (e.liga ? "1" : "0") + '\x1e';
  return s;
}

void EfeitosVista::showEvent(QShowEvent* e) {
  QScrollArea::showEvent(e);
  if (velha_) desenharEfeitos();
}

void EfeitosVista::desenharEfeitos() {
  if (!isVisible()) {
    velha_ = true;
    return;
  }
  velha_ = false;
  const std::string a = assinatura();
  // The !widget() check forces the first build even if the signature happens to match the empty
  // stored one.
  if (a != assinatura_ || !widget()) {
    assinatura_ = a;
    reconstruir();
    return;
  }
  atualizarValores();
}

void EfeitosVista::reconstruir() {
  // The lists are cleared first because they hold pointers into the old content, which
  // trocarConteudo below schedules for deletion.
  ++reconstrucoes_;
  numericos_.clear();
  cartoes_.clear();
  por_ = nullptr;
  vazio_ = nullptr;
  auto* c = new QWidget;
  auto* h = new QHBoxLayout(c);
  h->setContentsMargins(10, 8, 10, 8);
  h->setSpacing(8);
  h->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const Faixa* f = oficina::faixaDosEfeitos(of_);
  // Without a track only the message is shown. por_ stays null and numericos_ empty, so
  // atualizarValores and the lookups find nothing.
  if (!f) {
    vazio_ = new QLabel(oficina::MSG_SEM_FAIXA_EFEITOS, c);
    vazio_->setObjectName("apagado");
    h->addWidget(vazio_);
    trocarConteudo(this, c);
    return;
  }
  const QColor corFaixa(q(f->cor));
  const std::string fid = f->id;

  // O cartão do rack.
  auto* rack = new CartaoEfeito(LARG_RACK, c);
  rack->setObjectName("rack");
  {
    auto* v = new QVBoxLayout(rack);
    v->setContentsMargins(10, 10, 10, 10);
    auto* nome = new QLabel(q(f->nome), rack);
    nome->setObjectName("titulo");
    v->addWidget(nome);
    auto* txt = new QLabel(oficina::TEXTO_RACK, rack);
    txt->setObjectName("apagado");
    txt->setWordWrap(true);
    v->addWidget(txt);
    v->addWidget(new QLabel("Pôr", rack));
    por_ = new QComboBox(rack);
    por_->setObjectName("por");
    por_->setAccessibleName("Pôr");
    por_->setFocusPolicy(Qt::NoFocus);
    // Index 0 is a placeholder with empty data. The handler ignores it, so only choosing a real
    // effect type calls porEfeito.
    por_->addItem(oficina::OPCAO_ESCOLHA, QString());
    for (const auto& t : EFEITOS) por_->addItem(q(t.nome), q(t.tipo));
    connect(por_, &QComboBox::currentIndexChanged, this, [this](int i) {
      if (i <= 0) return;
      const std::string tipo = por_->itemData(i).toString().toStdString();
      oficina::porEfeito(of_, tipo);
    });
    v->addWidget(por_);
    v->addStretch(1);
  }
  h->addWidget(rack);

  if (!f->efeitos || f->efeitos->empty()) {
    vazio_ = new QLabel(oficina::MSG_SEM_EFEITOS, c);
    vazio_->setObjectName("apagado");
    h->addWidget(vazio_);
  } else {
    for (const Efeito& e : *f->efeitos) {
      const TipoEfeito* t = tipoEfeito(e.tipo);
      auto* card = new CartaoEfeito(LARG_CARTAO, c);
      card->setObjectName(q("fx-" + e.id));
      card->cor = corFaixa;
      auto* v = new QVBoxLayout(card);
      v->setContentsMargins(8, 8, 8, 8);
      v->setSpacing(3);
      auto* cab = new QWidget(card);
      auto* ch = new QHBoxLayout(cab);
      ch->setContentsMargins(0, 0, 0, 0);
      ch->setSpacing(3);
      const std::string id = e.id;
      // The buttons are fixed at 22×20 and take no focus, so a click doesn't steal keyboard focus
      // from the window shortcuts.
      auto botao = [&](const QString& face, const char* nome, const char* dica) {
        auto* b = new QPushButton(face, cab);
        b->setObjectName(nome);
        b->setToolTip(QString::fromUtf8(dica));
        b->setFixedSize(22, 20);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        return b;
      };
      auto* liga = botao(e.liga ? "●" : "○", "liga", "Liga e desliga");
      connect(liga, &QPushButton::clicked, this, [this, id] { oficina::alternarEfeito(of_, id); });
      ch->addWidget(liga);
      auto* nome = new QLabel(q(t ? t->nome : e.tipo), cab);
      nome->setObjectName("titulo");
      ch->addWidget(nome, 1);
      auto* antes = botao("‹", "antes", "Mover para antes");
      auto* depois = botao("›", "depois", "Mover para depois");
      auto* tirar = botao("×", "tirar", "Tirar");
      connect(antes, &QPushButton::clicked, this, [this, id] { oficina::moverEfeito(of_, id, -1); });
      connect(depois, &QPushButton::clicked, this, [this, id] { oficina::moverEfeito(of_, id, +1); });
      connect(tirar, &QPushButton::clicked, this, [this, id] { oficina::tirarEfeito(of_, id); });
      for (auto* b : {antes, depois, tirar}) ch->addWidget(b);
      v->addWidget(cab);
      auto* ab = new QLabel("no Ableton: " + q(t ? t->ableton : std::string()), card);
      ab->setObjectName("apagado");
      v->addWidget(ab);
      if (t)
        for (const ParamEfeito& pe : t->p) {
          v->addWidget(new QLabel(q(oficina::rotuloEfeito(pe.nome)), card));
          const std::string param = pe.nome;
          if (pe.escolha) {
            auto* cb = new QComboBox(card);
            cb->setObjectName(q(param));
            cb->setAccessibleName(q(oficina::rotuloEfeito(param)));
            cb->setFocusPolicy(Qt::NoFocus);
            for (const auto& o : pe.opcoes) cb->addItem(q(o));
            // Setting the text here, before the connect, keeps the initial value from being sent
            // back as a change.
            cb->setCurrentText(q(oficina::valorEscolha(e, pe)));
            connect(cb, &QComboBox::currentTextChanged, this, [this, id, param](const QString& o) {
              oficina::escolherParamEfeito(of_, id, param, o.toStdString());
            });
            v->addWidget(cb);
            continue;
          }
          auto* linha = new QWidget(card);
          auto* lh = new QHBoxLayout(linha);
          lh->setContentsMargins(0, 0, 0, 0);
          auto* s = new QSlider(Qt::Horizontal, linha);
          s->setObjectName(q(param));
          s->setAccessibleName(q(oficina::rotuloEfeito(param)));
          s->setFocusPolicy(Qt::NoFocus);
          // The slider works in whole steps of passo from min. For example min 0, max 1, passo
          // 0.01 gives the range 0..100, and position 25 means 0.25.
          s->setRange(0, int(std::lround((pe.max - pe.min) / pe.passo)));
          auto* val = new QLabel(linha);
          val->setFixedWidth(48);
          val->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
          lh->addWidget(s, 1);
          lh->addWidget(val);
          v->addWidget(linha);
          numericos_.push_back({id, param, s, val, pe.min, pe.passo});
          // The lambda gets a copy of the entry because later push_backs can move the vector and
          // leave a reference dangling. The copied pointers stay valid as long as this content
          // exists.
          const Numerico n = numericos_.back();
          connect(s, &QSlider::valueChanged, this, [this, n](int x) {
            const std::string txt = oficina::deslizarParamEfeito(of_, n.efeito, n.param, n.min + x * n.passo);
            n.valor->setText(q(txt));
            // While the thumb is dragged, the change stays open until sliderReleased. Keyboard,
            // wheel and track clicks end it at once.
            if (!n.s->isSliderDown()) oficina::terminarParamEfeito(of_);
          });
          connect(s, &QSlider::sliderReleased, this, [this] { oficina::terminarParamEfeito(of_); });
        }
      v->addStretch(1);
      // A disabled effect stays editable but is drawn at 45 % opacity.
      if (!e.liga) {
        auto* op = new QGraphicsOpacityEffect(card);
        op->setOpacity(0.45);
        card->setGraphicsEffect(op);
      }
      h->addWidget(card);
      cartoes_.push_back({e.id, card});
    }
  }
  h->addStretch(1);
  trocarConteudo(this, c);
  // The controls start at their neutral position. This call moves them to the effect's current
  // values and fills the value labels.
  atualizarValores();
}

void EfeitosVista::atualizarValores() {
  Faixa* f = oficina::faixaDosEfeitos(of_);
  // The track comes from faixaDosEfeitos, the same source reconstruir used, so the ids in
  // numericos_ match its effects.
  if (!f || !f->efeitos) return;
  for (auto& n : numericos_) {
    for (const Efeito& e : *f->efeitos) {
      if (e.id != n.efeito) continue;
      const ParamEfeito* pe = paramEfeito(e.tipo, n.param);
      if (!pe) continue;
      const double v = oficina::valorNumerico(e, *pe);
      // A slider the user is dragging is not moved back, so the thumb doesn't jump under the
      // pointer. Its label is still updated.
      if (!n.s->isSliderDown()) {
        // Blocking signals keeps this sync from reaching valueChanged and writing the value back
        // to the project.
        const QSignalBlocker b(n.s);
        // This is the inverse of the mapping above: v = 0.25 with min 0 and passo 0.01 gives
        // position 25.
        n.s->setValue(int(std::lround((v - n.min) / n.passo)));
      }
      n.valor->setText(q(oficina::fmtFx(v, pe->unidade)));
    }
  }
}

CartaoEfeito* EfeitosVista::cartao(const std::string& idEfeito) const {
  for (const auto& c : cartoes_)
    if (c.id == idEfeito) return c.w;
  return nullptr;
}

QPushButton* EfeitosVista::botao(const std::string& idEfeito, const QString& face) const {
  CartaoEfeito* c = cartao(idEfeito);
  if (!c) return nullptr;
  // Buttons are matched by face text, and the on/off face is fixed at build time as "●" or "○". A
  // state change only shows up after the rebuild the signature triggers.
  for (auto* b : c->findChildren<QPushButton*>())
    if (b->text() == face) return b;
  return nullptr;
}

QSlider* EfeitosVista::deslizador(const std::string& idEfeito, const std::string& param) const {
  for (const auto& n : numericos_)
    if (n.efeito == idEfeito && n.param == param) return n.s;
  return nullptr;
}

QLabel* EfeitosVista::rotuloValor(const std::string& idEfeito, const std::string& param) const {
  for (const auto& n : numericos_)
    if (n.efeito == idEfeito && n.param == param) return n.valor;
  return nullptr;
}

QComboBox* EfeitosVista::escolha(const std::string& idEfeito, const std::string& param) const {
  CartaoEfeito* c = cartao(idEfeito);
  // Each parameter combo is named after its parameter, so findChild inside the card finds it.
  return c ? c->findChild<QComboBox*>(q(param)) : nullptr;
}

std::vector<std::string> EfeitosVista::ordem() const {
  std::vector<std::string> r;
  // cartoes_ is filled in the track's effect order, which is also the left-to-right order in the
  // layout.
  for (const auto& c : cartoes_) r.push_back(c.id);
  return r;
}

}  // namespace velmo::ui
