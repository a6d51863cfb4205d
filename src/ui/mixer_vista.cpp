#include "ui/mixer_vista.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "oficina/mixer.h"
#include "projeto/enderecos.h"
#include "ui/tema.h"

namespace velmo::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

std::string assinaturaDe(const Faixa& f) {
  return f.id + '\x1f' + nomeTipo(f.tipo) + '\x1f' + f.nome + '\x1f' + f.cor;
}

constexpr int MARGEM = 8, ESPACO = 6;
constexpr int ALT_FADER = 120;
constexpr int Y_FADER = TiraMixer::ALTURA - 30 - ALT_FADER - 4;
constexpr int Y_BOTOES = TiraMixer::ALTURA - 28;
const QRect TITULO{MARGEM, 10, TiraMixer::LARGURA - 2 * MARGEM, 18};
const QRect MEDIDOR{MARGEM + 52, Y_FADER, 14, ALT_FADER};
}  // namespace

// --- a tira ----------------------------------------------------------------------------

TiraMixer::TiraMixer(QWidget* pai) : QWidget(pai) {
  setObjectName("canal");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  setFixedSize(LARGURA, ALTURA);
}

bool TiraMixer::temRotulo(const QString& t) const {
  for (const auto& r : rotulos)
    if (r.first == t) return true;
  return false;
}

QPointF TiraMixer::centroAlca(const Deslizador& d) const {
  const double f = (d.max > d.min) ? std::clamp((d.valor - d.min) / (d.max - d.min), 0.0, 1.0) : 0;
  if (d.vertical) return QPointF(d.trilho.left(), d.trilho.bottom() - f * d.trilho.height());
  return QPointF(d.trilho.left() + f * d.trilho.width(), d.trilho.top());
}

QPoint TiraMixer::alca(const std::string& endereco) const {
  for (const auto& d : deslizadores)
    if (d.endereco == endereco) return centroAlca(d).toPoint();
  return {};
}

QRect TiraMixer::retanguloBotao(const QString& face) const {
  if (!temBotoes) return {};
  return QRect(MARGEM + (face == "S" ? 30 : 0), Y_BOTOES, 26, 20);
}

QRect TiraMixer::retanguloMedidor() const { return MEDIDOR; }

void TiraMixer::definirMedidor(double f) {
  f = std::clamp(f, 0.0, 1.0);
  if (f == medidor) return;
  medidor = f;
  update(MEDIDOR);
}

bool TiraMixer::definirValor(size_t i, double v) {
  if (i >= deslizadores.size() || deslizadores[i].valor == v) return false;
  Deslizador& d = deslizadores[i];
  const QRect antes = QRectF(centroAlca(d), QSizeF()).toRect();
  d.valor = v;
  const QRect faixa = d.vertical ? QRect(d.trilho.left() - 12, d.trilho.top() - 8, 24, d.trilho.height() + 16)
                                 : QRect(d.trilho.left() - 8, d.trilho.top() - 8, d.trilho.width() + 16, 16);
  update(faixa.united(antes));
  return true;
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
  if (temBotoes) g.fillRect(QRect(MARGEM, 6, LARGURA - 2 * MARGEM, 3), cor);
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
  g.setRenderHint(QPainter::Antialiasing);
  for (const auto& d : deslizadores) {
    const QPointF c = centroAlca(d);
    g.setPen(Qt::NoPen);
    if (d.vertical) {
      const double x = d.trilho.left();
      g.setBrush(cor::linha);
      g.drawRoundedRect(QRectF(x - 2, d.trilho.top(), 4, d.trilho.height()), 2, 2);
      g.setBrush(cor::azul);
      g.drawRoundedRect(QRectF(x - 2, c.y(), 4, d.trilho.bottom() - c.y()), 2, 2);
      g.setBrush(cor::texto);
      g.drawRoundedRect(QRectF(x - 9, c.y() - 4, 18, 8), 2, 2);
    } else {
      const double y = d.trilho.top();
      g.setBrush(cor::linha);
      g.drawRoundedRect(QRectF(d.trilho.left(), y - 2, d.trilho.width(), 4), 2, 2);
      g.setBrush(cor::azul);
      g.drawRoundedRect(QRectF(d.trilho.left(), y - 2, c.x() - d.trilho.left(), 4), 2, 2);
      g.setBrush(cor::texto);
      g.drawEllipse(c, 5, 5);
    }
  }
  g.setRenderHint(QPainter::Antialiasing, false);
  // O medidor: degradê verde → âmbar → vermelho até o nível.
  const QRectF m = MEDIDOR;
  g.fillRect(m, cor::painel2);
  g.setPen(cor::linha);
  g.setBrush(Qt::NoBrush);
  g.drawRect(m.adjusted(0, 0, -1, -1));
  if (medidor > 0) {
    QLinearGradient dg(m.bottomLeft(), m.topLeft());
    dg.setColorAt(0, QColor("#2fbf6b"));
    dg.setColorAt(0.75, QColor("#38e07b"));
    dg.setColorAt(0.9, QColor("#ffb020"));
    dg.setColorAt(1, QColor("#ff3b3b"));
    QRectF cheio = m.adjusted(1, 1, -1, -1);
    cheio.setTop(cheio.bottom() - cheio.height() * medidor);
    g.fillRect(cheio, dg);
  }
  if (temBotoes) {
    g.setRenderHint(QPainter::Antialiasing);
    for (const auto& [face, ligado, corLigado] :
         {std::tuple{QString("M"), mudo, cor::ambar}, std::tuple{QString("S"), solo, cor::azul}}) {
      const QRectF r = QRectF(retanguloBotao(face)).adjusted(0.5, 0.5, -0.5, -0.5);
      g.setPen(ligado ? corLigado : cor::linha);
      g.setBrush(ligado ? corLigado : cor::painel2);
      g.drawRoundedRect(r, 3, 3);
      g.setPen(ligado && face == "M" ? cor::fundo : cor::texto);
      g.drawText(r, Qt::AlignCenter, face);
    }
  }
}

bool TiraMixer::event(QEvent* e) {
  // O nome inteiro sobre o título; "Mudo" e "Solo" sobre os botões.
  if (e->type() == QEvent::ToolTip) {
    auto* h = static_cast<QHelpEvent*>(e);
    QString dica;
    if (TITULO.contains(h->pos())) dica = titulo;
    else if (retanguloBotao("M").contains(h->pos())) dica = "Mudo";
    else if (retanguloBotao("S").contains(h->pos())) dica = "Solo";
    else if (const int i = deslizadorEm(h->pos()); i >= 0) dica = deslizadores[size_t(i)].rotulo;
    if (dica.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(h->globalPos(), dica, this);
    return true;
  }
  return QWidget::event(e);
}

int TiraMixer::deslizadorEm(QPoint p) const {
  for (size_t i = 0; i < deslizadores.size(); ++i) {
    const auto& d = deslizadores[i];
    const QRect r = d.vertical ? QRect(d.trilho.left() - 10, d.trilho.top() - 6, 20, d.trilho.height() + 12)
                               : QRect(d.trilho.left() - 6, d.trilho.top() - 7, d.trilho.width() + 12, 14);
    if (r.contains(p)) return int(i);
  }
  return -1;
}

double TiraMixer::valorEm(const Deslizador& d, QPoint p) const {
  const double f = d.vertical ? (d.trilho.bottom() - p.y()) / double(std::max(1, d.trilho.height()))
                              : (p.x() - d.trilho.left()) / double(std::max(1, d.trilho.width()));
  const double v = d.min + std::clamp(f, 0.0, 1.0) * (d.max - d.min);
  return std::clamp(d.min + std::round((v - d.min) / d.passo) * d.passo, d.min, d.max);
}

void TiraMixer::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  for (const QString face : {"M", "S"})
    if (retanguloBotao(face).contains(p)) {
      if (aoClicar) aoClicar(face);
      return;
    }
  const int i = deslizadorEm(p);
  if (i < 0) return;
  arrasto_ = i;
  const auto& d = deslizadores[size_t(i)];
  const QPointF c = centroAlca(d);
  // Na alça, ela segue o ponteiro de onde foi pega; fora dela, pula para o ponteiro.
  if (std::abs(p.x() - c.x()) <= 9 && std::abs(p.y() - c.y()) <= 6) {
    agarre_ = (QPointF(p) - c).toPoint();
  } else {
    agarre_ = {};
    const double v = valorEm(d, p);
    if (definirValor(size_t(i), v) && aoDeslizar) aoDeslizar(d.endereco, v);
  }
}

void TiraMixer::mouseMoveEvent(QMouseEvent* e) {
  if (arrasto_ < 0) return;
  const auto& d = deslizadores[size_t(arrasto_)];
  const double v = valorEm(d, e->position().toPoint() - agarre_);
  if (definirValor(size_t(arrasto_), v) && aoDeslizar) aoDeslizar(d.endereco, v);
}

void TiraMixer::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || arrasto_ < 0) return;
  arrasto_ = -1;
  if (aoSoltar) aoSoltar();
}

void TiraMixer::wheelEvent(QWheelEvent* e) {
  const int i = deslizadorEm(e->position().toPoint());
  if (i < 0 || arrasto_ >= 0 || e->angleDelta().y() == 0) return;
  const auto& d = deslizadores[size_t(i)];
  const double v = std::clamp(d.valor + (e->angleDelta().y() > 0 ? d.passo : -d.passo), d.min, d.max);
  // Sem soltura: cada passo da roda fecha o seu deslize.
  if (definirValor(size_t(i), v) && aoDeslizar) {
    aoDeslizar(d.endereco, v);
    if (aoSoltar) aoSoltar();
  }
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

MixerVista::Tira MixerVista::novaTira(const Faixa* f) {
  Tira t;
  t.w = new TiraMixer(conteudo_);
  auto* w = t.w;
  const int x0 = MARGEM + 5, x1 = TiraMixer::LARGURA - MARGEM - 5;
  auto fader = [&](const std::string& endereco, double max, const QString& rot) {
    w->deslizadores.push_back({endereco, rot, 0, max, 0.01, QRect(MARGEM + 32, Y_FADER + 4, 1, ALT_FADER - 8), true});
  };
  if (!f) {
    t.id = oficina::CHAVE_MEDIDOR_MESTRE;
    w->setObjectName("canal-mestre");
    w->titulo = "Master";
    w->subtitulo = "Cola + limitador";
    const auto fm = oficina::faderMestre();
    fader(fm.endereco, fm.max, q(fm.rotulo));
  } else {
    t.id = f->id;
    t.assinatura = assinaturaDe(*f);
    w->cor = QColor(q(f->cor));
    w->titulo = q(f->nome);
    w->temBotoes = true;
    int y = 32;
    for (const auto& ct : oficina::controlesDaTira(*f)) {
      if (ct.rotulo == "Volume") continue;
      w->rotulos.emplace_back(q(ct.rotulo), y);
      w->deslizadores.push_back(
          {ct.endereco, q(ct.rotulo), ct.min, ct.max, ct.passo, QRect(x0, y + 22, x1 - x0, 1), false});
      y += 34;
    }
    if (f->tipo == TipoFaixa::Bateria) w->rotulos.emplace_back("Kick bombeia", y);
    fader(enderecoMixer(f->id, "vol"), 1, "Volume");
    const std::string id = f->id;
    w->aoClicar = [this, id](const QString& face) {
      if (face == "M") oficina::alternarMudo(of_, id);
      else oficina::alternarSolo(of_, id);
    };
  }
  w->aoDeslizar = [this](const std::string& endereco, double v) { oficina::deslizarMix(of_, endereco, v); };
  w->aoSoltar = [this] { oficina::terminarMix(of_); };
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
    if (t.w->pos() != QPoint(x, 8)) t.w->move(x, 8);
    if (!t.w->isVisibleTo(conteudo_)) t.w->show();
    x += TiraMixer::LARGURA + ESPACO;
  }
  if (conteudo_->size() != QSize(x + 4, TiraMixer::ALTURA + 16)) conteudo_->resize(x + 4, TiraMixer::ALTURA + 16);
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
    TiraMixer* w = tiras_[i].w;
    if (!w->arrastando())
      for (size_t k = 0; k < w->deslizadores.size(); ++k)
        if (auto v = lerValor(p, w->deslizadores[k].endereco)) w->definirValor(k, *v);
    if (i >= p.faixas.size()) continue;
    const Faixa& f = p.faixas[i];
    const bool sel = of_.est.sel.f && *of_.est.sel.f == f.id;
    if (w->selecionada != sel || w->mudo != f.mudo || w->solo != f.solo) {
      w->selecionada = sel;
      w->mudo = f.mudo;
      w->solo = f.solo;
      w->update();
    }
  }
}

void MixerVista::desenharMedidores(const std::vector<std::pair<std::string, double>>& fracoes) {
  // Mesma ordem nos dois lados (faixas e o master por último): sem busca por quadro.
  const bool alinhado = fracoes.size() == tiras_.size();
  for (size_t i = 0; i < fracoes.size(); ++i) {
    if (alinhado && tiras_[i].id == fracoes[i].first) {
      tiras_[i].w->definirMedidor(fracoes[i].second);
      continue;
    }
    if (TiraMixer* t = tira(fracoes[i].first)) t->definirMedidor(fracoes[i].second);
  }
}

TiraMixer* MixerVista::tira(const std::string& idFaixa) const {
  for (const auto& t : tiras_)
    if (t.id == idFaixa) return t.w;
  return nullptr;
}

TiraMixer* MixerVista::tiraDe(const std::string& endereco) const {
  for (const auto& t : tiras_)
    for (const auto& d : t.w->deslizadores)
      if (d.endereco == endereco) return t.w;
  return nullptr;
}

std::optional<double> MixerVista::nivel(const std::string& chave) const {
  if (TiraMixer* t = tira(chave)) return t->medidor;
  return std::nullopt;
}

}  // namespace velmo::ui
