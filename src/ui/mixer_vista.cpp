#include "ui/mixer_vista.h"

#include <QHelpEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolTip>
#include <cmath>

#include "oficina/mixer.h"
#include "projeto/enderecos.h"
#include "ui/medidor.h"
#include "ui/tema.h"

namespace velmo::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

std::string assinaturaDe(const Faixa& f) {
  return f.id + '\x1f' + nomeTipo(f.tipo) + '\x1f' + f.nome + '\x1f' + f.cor;
}

constexpr int MARGEM = 8, ESPACO = 6;
constexpr int Y_FADER = TiraMixer::ALTURA - 30 - 124;  // 120 de fader, os botões embaixo
constexpr int Y_BOTOES = TiraMixer::ALTURA - 28;
const QRect TITULO{MARGEM, 10, TiraMixer::LARGURA - 2 * MARGEM, 18};
}  // namespace

// --- botões e tiras ------------------------------------------------------------------

BotaoTira::BotaoTira(const QString& face, QColor ligado, QWidget* pai) : QAbstractButton(pai), corLigado_(ligado) {
  setText(face);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void BotaoTira::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  g.setPen(ligado ? corLigado_ : (underMouse() ? cor::apagado : cor::linha));
  g.setBrush(ligado ? corLigado_ : cor::painel2);
  g.drawRoundedRect(r, 3, 3);
  g.setPen(ligado && corLigado_ == cor::ambar ? cor::fundo : cor::texto);
  QFont fo = font();
  fo.setPixelSize(11);
  g.setFont(fo);
  g.drawText(rect(), Qt::AlignCenter, text());
}

TiraMixer::TiraMixer(QWidget* pai) : QWidget(pai) {
  setObjectName("canal");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(LARGURA, ALTURA);
}

bool TiraMixer::temRotulo(const QString& t) const {
  for (const auto& r : rotulos)
    if (r.first == t) return true;
  return false;
}

void TiraMixer::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.fillRect(rect(), cor::painel);
  if (selecionada) {
    g.setPen(QPen(cor, 2));
    g.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  } else {
    g.setPen(cor::linha);
    g.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  if (cor.isValid() && objectName() != "canal-mestre") g.fillRect(QRect(MARGEM, 6, LARGURA - 2 * MARGEM, 3), cor);
  QFont fo = font();
  fo.setPixelSize(12);
  fo.setBold(true);
  g.setFont(fo);
  g.setPen(cor::texto);
  g.drawText(TITULO, Qt::AlignLeft | Qt::AlignVCenter, g.fontMetrics().elidedText(titulo, Qt::ElideRight, TITULO.width()));
  fo.setBold(false);
  fo.setPixelSize(11);
  g.setFont(fo);
  if (!subtitulo.isEmpty()) {
    g.setPen(cor::apagado);
    g.drawText(QRect(MARGEM, 28, LARGURA - 2 * MARGEM, 14), Qt::AlignLeft | Qt::AlignVCenter, subtitulo);
  }
  for (const auto& [t, y] : rotulos) {
    g.setPen(t == "Kick bombeia" ? cor::apagado : cor::texto);
    g.drawText(QRect(MARGEM, y, LARGURA - 2 * MARGEM, 14), Qt::AlignLeft | Qt::AlignVCenter, t);
  }
}

bool TiraMixer::event(QEvent* e) {
  // O nome inteiro quando o ponteiro para sobre o título.
  if (e->type() == QEvent::ToolTip) {
    auto* h = static_cast<QHelpEvent*>(e);
    if (TITULO.contains(h->pos())) QToolTip::showText(h->globalPos(), titulo, this);
    else QToolTip::hideText();
    return true;
  }
  return QWidget::event(e);
}

// --- a aba ---------------------------------------------------------------------------

MixerVista::MixerVista(oficina::Oficina& of, QWidget* pai) : QScrollArea(pai), of_(of) {
  setObjectName("mixer");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  conteudo_ = new QWidget;
  conteudo_->setObjectName("mixer-conteudo");
  setWidget(conteudo_);
}

QSlider* MixerVista::novoDeslizador(Tira& t, Qt::Orientation o, const std::string& endereco, double min,
                                    double max, double passo, const QString& rotulo, QRect onde) {
  auto* s = new QSlider(o, t.w);
  s->setObjectName(q(endereco));
  s->setAccessibleName(rotulo);
  s->setFocusPolicy(Qt::NoFocus);
  s->setRange(0, int(std::lround((max - min) / passo)));
  s->setGeometry(onde);
  t.controles.push_back({endereco, s, min, passo});
  const Controle c = t.controles.back();
  connect(s, &QSlider::valueChanged, this, [this, c](int x) {
    oficina::deslizarMix(of_, c.endereco, c.min + x * c.passo);
    // Teclado e roda não têm soltura: cada passo fecha o seu deslize.
    if (!c.s->isSliderDown()) oficina::terminarMix(of_);
  });
  connect(s, &QSlider::sliderReleased, this, [this] { oficina::terminarMix(of_); });
  return s;
}

MixerVista::Tira MixerVista::novaTira(const Faixa* f) {
  Tira t;
  t.w = new TiraMixer(conteudo_);
  const int largura = TiraMixer::LARGURA - 2 * MARGEM;
  auto fader = [&](const std::string& endereco, double max, const QString& rot) {
    novoDeslizador(t, Qt::Vertical, endereco, 0, max, 0.01, rot, QRect(MARGEM + 22, Y_FADER, 22, 120));
    t.medidor = new Medidor(true, t.w);
    t.medidor->setObjectName("medidor");
    t.medidor->setGeometry(MARGEM + 52, Y_FADER, 14, 120);
  };
  if (!f) {
    t.id = oficina::CHAVE_MEDIDOR_MESTRE;
    t.w->setObjectName("canal-mestre");
    t.w->titulo = "Master";
    t.w->subtitulo = "Cola + limitador";
    const auto fm = oficina::faderMestre();
    fader(fm.endereco, fm.max, q(fm.rotulo));
    return t;
  }
  t.id = f->id;
  t.assinatura = assinaturaDe(*f);
  t.w->cor = QColor(q(f->cor));
  t.w->titulo = q(f->nome);
  int y = 32;
  for (const auto& ct : oficina::controlesDaTira(*f)) {
    if (ct.rotulo == "Volume") continue;
    t.w->rotulos.emplace_back(q(ct.rotulo), y);
    novoDeslizador(t, Qt::Horizontal, ct.endereco, ct.min, ct.max, ct.passo, q(ct.rotulo),
                   QRect(MARGEM, y + 14, largura, 16));
    y += 34;
  }
  if (f->tipo == TipoFaixa::Bateria) t.w->rotulos.emplace_back("Kick bombeia", y);
  fader(enderecoMixer(f->id, "vol"), 1, "Volume");
  t.mudo = new BotaoTira("M", cor::ambar, t.w);
  t.mudo->setObjectName("bt-mudo");
  t.mudo->setToolTip("Mudo");
  t.solo = new BotaoTira("S", cor::azul, t.w);
  t.solo->setObjectName("bt-solo");
  t.solo->setToolTip("Solo");
  t.mudo->setGeometry(MARGEM, Y_BOTOES, 26, 20);
  t.solo->setGeometry(MARGEM + 30, Y_BOTOES, 26, 20);
  const std::string id = f->id;
  connect(t.mudo, &QAbstractButton::clicked, this, [this, id] { oficina::alternarMudo(of_, id); });
  connect(t.solo, &QAbstractButton::clicked, this, [this, id] { oficina::alternarSolo(of_, id); });
  return t;
}

void MixerVista::montar(bool tudo) {
  const Projeto& p = of_.est.p;
  std::vector<Tira> velhas = std::move(tiras_);
  tiras_.clear();
  tiras_.reserve(p.faixas.size() + 1);
  auto tomar = [&](const std::string& id, const std::string& assinatura) -> std::optional<Tira> {
    if (tudo) return std::nullopt;
    for (auto& v : velhas)
      if (v.w && v.id == id && v.assinatura == assinatura) {
        Tira t = std::move(v);
        v.w = nullptr;
        return t;
      }
    return std::nullopt;
  };
  bool mudou = tudo;
  for (const auto& f : p.faixas) {
    auto t = tomar(f.id, assinaturaDe(f));
    if (!t) mudou = true;
    tiras_.push_back(t ? std::move(*t) : novaTira(&f));
  }
  auto m = tomar(oficina::CHAVE_MEDIDOR_MESTRE, "");
  tiras_.push_back(m ? std::move(*m) : novaTira(nullptr));
  // As que sobraram saem depois do evento (um clique nelas pode estar em curso).
  for (auto& v : velhas)
    if (v.w) {
      mudou = true;
      v.w->hide();
      v.w->deleteLater();
    }
  if (mudou) ++reconstrucoes_;
  int x = 10;
  for (auto& t : tiras_) {
    t.w->move(x, 8);
    t.w->show();
    x += TiraMixer::LARGURA + ESPACO;
  }
  conteudo_->resize(x + 4, TiraMixer::ALTURA + 16);
  atualizarValores();
}

void MixerVista::reconstruir() { montar(true); }

void MixerVista::showEvent(QShowEvent* e) {
  QScrollArea::showEvent(e);
  if (velha_) desenharMixer();
}

void MixerVista::desenharMixer() {
  if (!isVisible()) {
    velha_ = true;
    return;
  }
  velha_ = false;
  montar(false);
}

void MixerVista::atualizarValores() {
  const Projeto& p = of_.est.p;
  for (size_t i = 0; i < tiras_.size(); ++i) {
    Tira& t = tiras_[i];
    for (auto& c : t.controles) {
      if (c.s->isSliderDown()) continue;
      const auto v = lerValor(p, c.endereco);
      if (!v) continue;
      const int x = int(std::lround((*v - c.min) / c.passo));
      if (c.s->value() == x) continue;
      const QSignalBlocker b(c.s);
      c.s->setValue(x);
    }
    if (i >= p.faixas.size()) continue;
    const Faixa& f = p.faixas[i];
    const bool sel = of_.est.sel.f && *of_.est.sel.f == f.id;
    if (t.w->selecionada != sel) {
      t.w->selecionada = sel;
      t.w->update();
    }
    for (auto [b, ligado] : {std::pair{t.mudo, f.mudo}, std::pair{t.solo, f.solo}})
      if (b->ligado != ligado) {
        b->ligado = ligado;
        b->update();
      }
  }
}

void MixerVista::desenharMedidores(const std::vector<std::pair<std::string, double>>& fracoes) {
  // Mesma ordem nos dois lados (faixas e o master por último): sem busca por quadro.
  const bool alinhado = fracoes.size() == tiras_.size();
  for (size_t i = 0; i < fracoes.size(); ++i) {
    if (alinhado && tiras_[i].id == fracoes[i].first) {
      tiras_[i].medidor->definir(fracoes[i].second);
      continue;
    }
    if (Medidor* m = medidor(fracoes[i].first)) m->definir(fracoes[i].second);
  }
}

QSlider* MixerVista::deslizador(const std::string& endereco) const {
  for (const auto& t : tiras_)
    for (const auto& c : t.controles)
      if (c.endereco == endereco) return c.s;
  return nullptr;
}

QAbstractButton* MixerVista::botao(const std::string& idFaixa, const QString& face) const {
  for (const auto& t : tiras_)
    if (t.id == idFaixa && t.mudo) return face == "M" ? static_cast<QAbstractButton*>(t.mudo) : t.solo;
  return nullptr;
}

Medidor* MixerVista::medidor(const std::string& chave) const {
  for (const auto& t : tiras_)
    if (t.id == chave) return t.medidor;
  return nullptr;
}

TiraMixer* MixerVista::tira(const std::string& idFaixa) const {
  for (const auto& t : tiras_)
    if (t.id == idFaixa) return t.w;
  return nullptr;
}

}  // namespace velmo::ui
