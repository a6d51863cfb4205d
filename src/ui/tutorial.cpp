#include "ui/tutorial.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "projeto/armazem.h"
#include "ui/arranjo_vista.h"
#include "ui/janela.h"
#include "ui/tema.h"

namespace velmo::ui {

const PassoTutorial PASSOS_TUTORIAL[PASSOS_NO_TUTORIAL] = {
    {"", "Bem-vinda, bem-vindo à Velmo DAW",
     "Em dois minutos você faz a primeira batida. É tudo pensado para quem é DJ."},
    {"bt-play", "Toque a demo", "Aperte o play ou a barra de espaço. A linha verde mostra onde a música está."},
    {"secoes", "A faixa em frases de 8",
     "Igual você conta no set: Intro, Groove, Break, Drop e Outro. Clique numa frase para trocar o nome."},
    {"clipe", "Clipes",
     "Clique num clipe para editar embaixo. Arraste para mover, puxe a borda para esticar. Duas vezes na faixa vazia "
     "cria um."},
    {"abas", "Editor, Mixer e Efeitos",
     "No Editor você mexe nas notas. No Mixer, volume e pan. Em Efeitos: EQ, compressor, filtro, delay, reverb e mais."},
    {"tom", "Tom e Camelot",
     "A faixa tem tom. Trocou aqui, as notas vão junto. O código Camelot é o mesmo da roda que você usa para mixar."},
    {"bt-wav", "Pronto para o CDJ",
     "Exportar WAV gera o arquivo com BPM e tom no nome e confere se intro e outro estão limpos para mixar."},
};

namespace {

constexpr int LARGURA_CAIXA = 340;
const QColor AMBAR{"#ffb020"};

QString estilo() {
  return QStringLiteral(R"(
#tutorial-caixa { background: #16191d; border: 1px solid #262a30; border-radius: 10px; }
#tutorial-caixa QLabel { background: transparent; }
#tutorial-passo { color: #ffb020; font-size: 11px; font-weight: 600; }
#tutorial-titulo { font-size: 15px; font-weight: 700; }
#tutorial-texto { color: #c9d0d8; }
)");
}

}  // namespace

bool tutorialPendente(Armazem* armazem) {
  if (!armazem) return true;
  return !armazem->lerLocal(CHAVE_TUTORIAL).has_value();
}

QRect caixaDoTutorial(const QRect& alvo, QSize caixa, QSize janela) {
  const int w = caixa.width(), h = caixa.height();
  if (alvo.isNull()) return QRect((janela.width() - w) / 2, int(janela.height() * 0.4) - h / 2, w, h);
  const int fundo = alvo.y() + alvo.height();
  int y = fundo + 14;
  if (fundo + 220 > janela.height()) y = std::max(12, alvo.y() - 14 - h);
  const int x = std::clamp(alvo.x(), 12, std::max(12, janela.width() - 352));
  return QRect(x, y, w, h);
}

Tutorial::Tutorial(Janela& janela, oficina::Oficina& of)
    : QWidget(&janela), janela_(janela), of_(of), armazem_(of.armazem()) {
  setObjectName("tutorial");
  // O destaque e o escuro não pegam o ponteiro: a janela continua usável por baixo.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();

  caixa_ = new QFrame(&janela);
  caixa_->setObjectName("tutorial-caixa");
  caixa_->setStyleSheet(estilo());
  caixa_->setFixedWidth(LARGURA_CAIXA);
  auto* l = new QVBoxLayout(caixa_);
  l->setContentsMargins(18, 14, 18, 14);
  l->setSpacing(6);
  contagem_ = new QLabel(caixa_);
  contagem_->setObjectName("tutorial-passo");
  titulo_ = new QLabel(caixa_);
  titulo_->setObjectName("tutorial-titulo");
  titulo_->setWordWrap(true);
  texto_ = new QLabel(caixa_);
  texto_->setObjectName("tutorial-texto");
  texto_->setWordWrap(true);
  auto* botoes = new QHBoxLayout;
  botoes->setSpacing(8);
  pular_ = new QPushButton("Pular", caixa_);
  pular_->setObjectName("tutorial-pular");
  proximo_ = new QPushButton("Próximo", caixa_);
  proximo_->setObjectName("tutorial-proximo");
  marcar(proximo_, "primario", true);
  // Sem foco: o Espaço e os outros atalhos continuam da janela.
  for (auto* b : {pular_, proximo_}) b->setFocusPolicy(Qt::NoFocus);
  botoes->addStretch(1);
  botoes->addWidget(pular_);
  botoes->addWidget(proximo_);
  l->addWidget(contagem_);
  l->addWidget(titulo_);
  l->addWidget(texto_);
  l->addSpacing(4);
  l->addLayout(botoes);
  caixa_->hide();

  connect(pular_, &QPushButton::clicked, this, [this] { mostrar(PASSOS_NO_TUTORIAL); });
  connect(proximo_, &QPushButton::clicked, this, [this] { mostrar(passo_ + 1); });
  janela.installEventFilter(this);
}

void Tutorial::mostrar(int n) {
  hide();
  caixa_->hide();
  alvo_ = {};
  if (n >= PASSOS_NO_TUTORIAL || n < 0) {
    passo_ = -1;
    if (armazem_) armazem_->guardarLocal(CHAVE_TUTORIAL, "feito");  // uma falha não atrapalha
    return;
  }
  passo_ = n;
  const PassoTutorial& p = PASSOS_TUTORIAL[n];
  contagem_->setText(QString("%1 de %2").arg(n + 1).arg(PASSOS_NO_TUTORIAL));
  titulo_->setText(QString::fromUtf8(p.titulo));
  texto_->setText(QString::fromUtf8(p.texto));
  proximo_->setText(n == PASSOS_NO_TUTORIAL - 1 ? "Começar" : "Próximo");
  posicionar();
  show();
  raise();
  caixa_->show();
  caixa_->raise();
}

QRect Tutorial::alvoNaJanela(int n) const {
  const std::string alvo = PASSOS_TUTORIAL[n].alvo;
  if (alvo.empty()) return {};
  QWidget* w = nullptr;
  QRect r;
  ArranjoVista* arr = janela_.arranjo();
  if (alvo == "secoes") {
    if (!arr || !arr->isVisible()) return {};
    w = arr->viewport();
    r = QRect(0, 0, w->width(), ArranjoVista::ALT_SECOES);
  } else if (alvo == "clipe") {
    if (!arr || !arr->isVisible()) return {};
    w = arr->viewport();
    int fi = -1;
    const auto& p = of_.est.p.faixas;
    for (size_t i = 0; i < p.size() && fi < 0; ++i)
      if (!p[i].clipes.empty()) fi = int(i);
    if (fi < 0) return {};
    r = arr->retanguloClipe(fi, 0);
    // Só o que aparece nas raias (fora da coluna dos cabeçalhos e abaixo da régua).
    const QRect raias(arr->cab(), ArranjoVista::TOPO, w->width() - arr->cab(), w->height() - ArranjoVista::TOPO);
    if (!raias.intersects(r)) return {};
    r = r.intersected(raias);
  } else {
    w = janela_.findChild<QWidget*>(QString::fromStdString(alvo));
    if (!w) return {};
    r = w->rect();
  }
  if (!w || !w->isVisible() || r.isEmpty()) return {};
  r = QRect(w->mapTo(&janela_, r.topLeft()), r.size());
  if (!janela_.rect().intersects(r)) return {};
  return r;
}

void Tutorial::posicionar() {
  if (passo_ < 0) return;
  setGeometry(janela_.rect());
  alvo_ = alvoNaJanela(passo_);
  caixa_->adjustSize();
  const QSize tam(LARGURA_CAIXA, caixa_->heightForWidth(LARGURA_CAIXA) > 0 ? caixa_->heightForWidth(LARGURA_CAIXA)
                                                                          : caixa_->sizeHint().height());
  caixa_->setGeometry(caixaDoTutorial(alvo_, tam, janela_.size()));
  update();
}

bool Tutorial::eventFilter(QObject* o, QEvent* e) {
  if (o == &janela_ && e->type() == QEvent::Resize && passo_ >= 0) posicionar();
  return QWidget::eventFilter(o, e);
}

void Tutorial::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.setRenderHint(QPainter::Antialiasing);
  QPainterPath escuro;
  escuro.setFillRule(Qt::OddEvenFill);
  escuro.addRect(rect());
  const QRect d = destaque();
  if (!d.isNull()) escuro.addRoundedRect(QRectF(d), 8, 8);
  g.fillPath(escuro, QColor(0, 0, 0, int(0.62 * 255 + 0.5)));
  if (!d.isNull()) {
    g.setPen(QPen(AMBAR, 2));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(QRectF(d).adjusted(1, 1, -1, -1), 7, 7);
  }
}

}  // namespace velmo::ui
