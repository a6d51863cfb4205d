#include "ui/mixer_vista.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "oficina/mixer.h"
#include "projeto/enderecos.h"
#include "ui/medidor.h"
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

QString q(const std::string& s) { return QString::fromStdString(s); }

QString estilo() {
  return QStringLiteral(R"(
#mixer QWidget { background: transparent; }
#mixer QLabel { color: #e8ecf0; font-size: 11px; }
#mixer #apagado { color: #7d8792; }
#mixer #titulo { font-weight: 600; }
#mixer QPushButton { padding: 0px; border-radius: 3px; font-size: 11px; background: #0e1013; border: 1px solid #262a30; }
#mixer QPushButton:hover { border-color: #7d8792; }
#mixer #bt-mudo[ligado="true"] { background: #ffb020; color: #060709; border-color: #ffb020; }
#mixer #bt-solo[ligado="true"] { background: #2f6bff; color: white; border-color: #2f6bff; }
)");
}
}  // namespace

TiraMixer::TiraMixer(QWidget* pai) : QWidget(pai) {
  setObjectName("canal");
  setFixedWidth(LARGURA);
}

void TiraMixer::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.fillRect(rect(), cor::painel);
  if (selecionada) {
    g.setPen(QPen(cor, 2));
    g.setBrush(Qt::NoBrush);
    g.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  } else {
    g.setPen(cor::linha);
    g.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

MixerVista::MixerVista(oficina::Oficina& of, QWidget* pai) : QScrollArea(pai), of_(of) {
  setObjectName("mixer");
  setStyleSheet(estilo());
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

std::string MixerVista::assinatura() const {
  std::string s;
  for (const auto& f : of_.est.p.faixas) s += f.id + '\x1f' + nomeTipo(f.tipo) + '\x1f' + f.nome + '\x1f' + f.cor + '\x1e';
  return s;
}

QSlider* MixerVista::novoDeslizador(QWidget* pai, Qt::Orientation o, const std::string& endereco, double min,
                                    double max, double passo, const QString& rotulo) {
  auto* s = new QSlider(o, pai);
  s->setObjectName(q(endereco));
  s->setAccessibleName(rotulo);
  s->setFocusPolicy(Qt::NoFocus);
  s->setRange(0, int(std::lround((max - min) / passo)));
  controles_.push_back({endereco, s, min, passo});
  const Controle c = controles_.back();
  connect(s, &QSlider::valueChanged, this, [this, c](int x) {
    oficina::deslizarMix(of_, c.endereco, c.min + x * c.passo);
    // Teclado e roda não têm soltura: cada passo fecha o seu deslize.
    if (!c.s->isSliderDown()) oficina::terminarMix(of_);
  });
  connect(s, &QSlider::sliderReleased, this, [this] { oficina::terminarMix(of_); });
  return s;
}

void MixerVista::reconstruir() {
  ++reconstrucoes_;
  controles_.clear();
  tiras_.clear();
  medidores_.clear();
  botoes_.clear();
  auto* c = new QWidget;
  auto* h = new QHBoxLayout(c);
  h->setContentsMargins(10, 8, 10, 8);
  h->setSpacing(6);
  auto rotulo = [](const QString& t, QWidget* pai, const char* nome = nullptr) {
    auto* l = new QLabel(t, pai);
    if (nome) l->setObjectName(nome);
    return l;
  };
  auto faderEMedidor = [&](QWidget* tira, QVBoxLayout* v, const std::string& endereco, double max,
                           const QString& rot, const std::string& chave) {
    auto* linha = new QWidget(tira);
    auto* lh = new QHBoxLayout(linha);
    lh->setContentsMargins(0, 0, 0, 0);
    lh->setSpacing(6);
    auto* fader = novoDeslizador(linha, Qt::Vertical, endereco, 0, max, 0.01, rot);
    fader->setFixedHeight(120);
    auto* m = new Medidor(true, linha);
    m->setObjectName("medidor");
    m->setFixedSize(14, 120);
    lh->addStretch(1);
    lh->addWidget(fader);
    lh->addWidget(m);
    lh->addStretch(1);
    v->addWidget(linha);
    medidores_.emplace_back(chave, m);
  };
  for (const auto& f : of_.est.p.faixas) {
    auto* t = new TiraMixer(c);
    t->cor = QColor(q(f.cor));
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(8, 6, 8, 8);
    v->setSpacing(2);
    auto* barra = new QWidget(t);
    barra->setFixedHeight(3);
    barra->setAutoFillBackground(true);
    barra->setStyleSheet("background: " + q(f.cor) + ";");
    v->addWidget(barra);
    auto* titulo = rotulo(QString(), t, "titulo");
    const QString nome = q(f.nome);
    titulo->setText(titulo->fontMetrics().elidedText(nome, Qt::ElideRight, TiraMixer::LARGURA - 18));
    titulo->setToolTip(nome);
    v->addWidget(titulo);
    for (const auto& ct : oficina::controlesDaTira(f)) {
      if (ct.rotulo == "Volume") continue;
      v->addWidget(rotulo(q(ct.rotulo), t));
      auto* s = novoDeslizador(t, Qt::Horizontal, ct.endereco, ct.min, ct.max, ct.passo, q(ct.rotulo));
      v->addWidget(s);
    }
    if (f.tipo == TipoFaixa::Bateria) {
      v->addWidget(rotulo("Kick bombeia", t, "apagado"));
    }
    v->addStretch(1);
    faderEMedidor(t, v, enderecoMixer(f.id, "vol"), 1, "Volume", f.id);
    auto* bs = new QWidget(t);
    auto* bh = new QHBoxLayout(bs);
    bh->setContentsMargins(0, 0, 0, 0);
    bh->setSpacing(4);
    auto* m = new QPushButton("M", bs);
    m->setObjectName("bt-mudo");
    m->setToolTip("Mudo");
    auto* so = new QPushButton("S", bs);
    so->setObjectName("bt-solo");
    so->setToolTip("Solo");
    for (auto* b : {m, so}) {
      b->setFixedSize(26, 20);
      b->setFocusPolicy(Qt::NoFocus);
      b->setCursor(Qt::PointingHandCursor);
      bh->addWidget(b);
    }
    bh->addStretch(1);
    const std::string id = f.id;
    connect(m, &QPushButton::clicked, this, [this, id] { oficina::alternarMudo(of_, id); });
    connect(so, &QPushButton::clicked, this, [this, id] { oficina::alternarSolo(of_, id); });
    v->addWidget(bs);
    h->addWidget(t);
    tiras_.emplace_back(f.id, t);
    botoes_.push_back({f.id, {m, so}});
  }
  {
    auto* t = new TiraMixer(c);
    t->setObjectName("canal-mestre");
    t->cor = cor::apagado;
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(8, 6, 8, 8);
    v->setSpacing(2);
    v->addWidget(rotulo("Master", t, "titulo"));
    v->addWidget(rotulo("Cola + limitador", t, "apagado"));
    v->addStretch(1);
    const auto fm = oficina::faderMestre();
    faderEMedidor(t, v, fm.endereco, fm.max, q(fm.rotulo), oficina::CHAVE_MEDIDOR_MESTRE);
    v->addSpacing(22);  // sem M e S: o fader fica na altura dos outros
    h->addWidget(t);
  }
  h->addStretch(1);
  trocarConteudo(this, c);
  conteudo_ = c;
  atualizarValores();
}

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
  const std::string a = assinatura();
  if (a != assinatura_ || !conteudo_) {
    assinatura_ = a;
    reconstruir();
    return;
  }
  atualizarValores();
}

void MixerVista::atualizarValores() {
  const Projeto& p = of_.est.p;
  for (auto& c : controles_) {
    if (c.s->isSliderDown()) continue;
    const auto v = lerValor(p, c.endereco);
    if (!v) continue;
    const QSignalBlocker b(c.s);
    c.s->setValue(int(std::lround((*v - c.min) / c.passo)));
  }
  for (size_t i = 0; i < tiras_.size() && i < p.faixas.size(); ++i) {
    const Faixa& f = p.faixas[i];
    const bool sel = of_.est.sel.f && *of_.est.sel.f == f.id;
    if (tiras_[i].second->selecionada != sel) {
      tiras_[i].second->selecionada = sel;
      tiras_[i].second->update();
    }
    marcar(botoes_[i].second.first, "ligado", f.mudo);
    marcar(botoes_[i].second.second, "ligado", f.solo);
  }
}

void MixerVista::desenharMedidores(const std::vector<std::pair<std::string, double>>& fracoes) {
  // Mesma ordem nos dois lados (faixas e o master por último): sem busca por quadro.
  const bool alinhado = fracoes.size() == medidores_.size();
  for (size_t i = 0; i < fracoes.size(); ++i) {
    if (alinhado && medidores_[i].first == fracoes[i].first) {
      medidores_[i].second->definir(fracoes[i].second);
      continue;
    }
    if (Medidor* m = medidor(fracoes[i].first)) m->definir(fracoes[i].second);
  }
}

QSlider* MixerVista::deslizador(const std::string& endereco) const {
  for (const auto& c : controles_)
    if (c.endereco == endereco) return c.s;
  return nullptr;
}

QPushButton* MixerVista::botao(const std::string& idFaixa, const QString& face) const {
  for (const auto& [id, b] : botoes_)
    if (id == idFaixa) return face == "M" ? b.first : b.second;
  return nullptr;
}

Medidor* MixerVista::medidor(const std::string& chave) const {
  for (const auto& [k, m] : medidores_)
    if (k == chave) return m;
  return nullptr;
}

TiraMixer* MixerVista::tira(const std::string& idFaixa) const {
  for (const auto& [id, t] : tiras_)
    if (id == idFaixa) return t;
  return nullptr;
}

}  // namespace velmo::ui
