#include "ui/editor_vista.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "projeto/enderecos.h"
#include "projeto/musica.h"
#include "projeto/sons.h"
#include "ui/tema.h"

namespace velmo::ui {

using namespace oficina;

namespace {

QColor corDaFaixa(const Faixa* f) {
  QColor c(f ? QString::fromStdString(f->cor) : QString());
  return c.isValid() ? c : cor::azul;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// --- grade de passos --------------------------------------------------------------------

GradePassos::GradePassos(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("gradePassos");
  setMinimumHeight(CONTA_PX + int(VOZES.size()) * CASA_ALT + 4);
}

QSize GradePassos::sizeHint() const { return {NOME_PX + 16 * 34, CONTA_PX + int(VOZES.size()) * CASA_ALT + 4}; }

int GradePassos::largCasa() const { return std::max(CASA_MIN, (width() - NOME_PX - 4) / PASSOS); }

QRect GradePassos::retanguloPasso(int voz, int casa) const {
  const int w = largCasa();
  return {NOME_PX + casa * w, CONTA_PX + voz * CASA_ALT, w - 2, CASA_ALT - 3};
}

QRect GradePassos::retanguloNome(int voz) const { return {0, CONTA_PX + voz * CASA_ALT, NOME_PX - 6, CASA_ALT / 2}; }

QRect GradePassos::retanguloSomVoz(int voz) const {
  return {0, CONTA_PX + voz * CASA_ALT + CASA_ALT / 2, NOME_PX - 6, CASA_ALT / 2 - 2};
}

void GradePassos::paintEvent(QPaintEvent*) {
  ++pinturas_;
  QPainter g(this);
  g.fillRect(rect(), cor::painel2);
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  if (!f || !c || !c->padrao) return;
  const QColor corF = corDaFaixa(f);
  QColor fraco = corF;
  fraco.setAlphaF(0.4);
  QFont fonte = g.font();
  fonte.setPixelSize(10);
  g.setFont(fonte);
  for (int s = 0; s < PASSOS; ++s) {
    QRect r = retanguloPasso(0, s);
    r.moveTop(0);
    r.setHeight(CONTA_PX);
    g.setPen(cor::apagado);
    g.drawText(r, Qt::AlignCenter, s % 4 == 0 ? QString::number(s / 4 + 1) : QString("·"));
  }
  for (int v = 0; v < int(VOZES.size()); ++v) {
    const std::string id = VOZES[size_t(v)].id;
    g.setPen(cor::texto);
    g.drawText(retanguloNome(v), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(VOZES[size_t(v)].nome));
    g.setPen(cor::apagado);
    g.drawText(retanguloSomVoz(v), Qt::AlignLeft | Qt::AlignVCenter, q(rotuloSomDaVoz(of_, *f, id)));
    const std::vector<int>* passos = c->padrao->voz(id);
    for (int s = 0; s < PASSOS; ++s) {
      const int val = passos && size_t(s) < passos->size() ? (*passos)[size_t(s)] : 0;
      const QRect r = retanguloPasso(v, s);
      g.fillRect(r, s % 4 == 0 ? cor::linha.lighter(140) : cor::linha);
      if (val == 1) g.fillRect(r, corF);
      else if (val != 0) g.fillRect(r, fraco);
    }
  }
}

void GradePassos::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const Faixa* f = faixaDoEditor(of_);
  if (!f) return;
  const std::string fid = f->id;
  const QPoint p = e->position().toPoint();
  for (int v = 0; v < int(VOZES.size()); ++v) {
    const std::string id = VOZES[size_t(v)].id;
    if (retanguloNome(v).contains(p)) {
      ouvirVoz(of_, fid, id);
      return;
    }
    if (retanguloSomVoz(v).contains(p)) {
      if (!clicarSomDaVoz(of_, id, e->modifiers() & Qt::AltModifier) && abrirSeletorAudio) abrirSeletorAudio();
      return;
    }
    for (int s = 0; s < PASSOS; ++s)
      if (retanguloPasso(v, s).contains(p)) {
        clicarPasso(of_, id, s);
        return;
      }
  }
}

// --- piano roll ----------------------------------------------------------------------------

PianoRoll::PianoRoll(oficina::Oficina& of, QWidget* pai) : QAbstractScrollArea(pai), of_(of) {
  setObjectName("pianoRoll");
  viewport()->setMouseTracking(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void PianoRoll::ajustarBarras() {
  const int largura = ROLL_TECLAS_PX + passos_ * ROLL_PASSO_PX;
  const int altura = int(linhas_.size()) * ROLL_LINHA_PX;
  horizontalScrollBar()->setRange(0, std::max(0, largura - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setRange(0, std::max(0, altura - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
}

void PianoRoll::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  ajustarBarras();
}

void PianoRoll::atualizar(bool mesmoClipe) {
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  if (!f || !c) {
    linhas_.clear();
    viewport()->update();
    return;
  }
  linhas_ = linhasRoll(of_.est, of_.est.p, *f, *c);
  passos_ = passosDoPadrao(*c);
  ajustarBarras();
  if (!mesmoClipe) {
    // Outro clipe: a primeira nota à vista fica 60 px abaixo do topo.
    int y = 0;
    if (c->notas)
      for (size_t i = 0; i < linhas_.size(); ++i)
        if (std::any_of(c->notas->begin(), c->notas->end(), [&](const Nota& n) { return n.p == linhas_[i]; })) {
          y = std::max(0, int(i) * ROLL_LINHA_PX - 60);
          break;
        }
    verticalScrollBar()->setValue(y);
    horizontalScrollBar()->setValue(0);
  }
  viewport()->update();
}

QPoint PianoRoll::pontoDaCelula(int coluna, int linha) const {
  return {ROLL_TECLAS_PX + coluna * ROLL_PASSO_PX + ROLL_PASSO_PX / 2 - horizontalScrollBar()->value(),
          linha * ROLL_LINHA_PX + ROLL_LINHA_PX / 2 - verticalScrollBar()->value()};
}

QPoint PianoRoll::pontoDaTecla(int linha) const {
  return {ROLL_TECLAS_PX / 2, linha * ROLL_LINHA_PX + ROLL_LINHA_PX / 2 - verticalScrollBar()->value()};
}

Celula PianoRoll::celula(QPoint p) const {
  return celulaDoRoll(p.x() - ROLL_TECLAS_PX + horizontalScrollBar()->value(), p.y() + verticalScrollBar()->value());
}

void PianoRoll::paintEvent(QPaintEvent*) {
  ++pinturas_;
  QPainter g(viewport());
  g.fillRect(viewport()->rect(), cor::painel2);
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  if (!f || !c) return;
  const Tom& tom = of_.est.p.tom;
  const int hx = horizontalScrollBar()->value(), vy = verticalScrollBar()->value();
  // Só o que está à vista: um padrão de 8 compassos tem 2304 px e centenas de notas.
  const int s0 = std::max(0, hx / ROLL_PASSO_PX - 1);
  const int s1 = std::min(passos_, (hx + viewport()->width()) / ROLL_PASSO_PX + 1);
  const double y0 = vy, y1 = vy + viewport()->height();
  // Grade: fundo das linhas, depois as verticais.
  g.save();
  g.setClipRect(QRect(ROLL_TECLAS_PX, 0, viewport()->width(), viewport()->height()));
  g.translate(ROLL_TECLAS_PX - hx, -vy);
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const int n = linhas_[i];
    const QRect r(s0 * ROLL_PASSO_PX, int(i) * ROLL_LINHA_PX, (s1 - s0) * ROLL_PASSO_PX, ROLL_LINHA_PX);
    QColor fundo = cor::painel2;
    if (((n % 12) + 12) % 12 == tom.raiz) fundo = QColor(255, 176, 32, 40);
    else if (!naEscala(n, tom)) fundo = QColor(0, 0, 0, 90);
    g.fillRect(r, fundo);
    g.setPen(cor::linha);
    g.drawLine(r.bottomLeft(), r.bottomRight());
  }
  const int altura = int(linhas_.size()) * ROLL_LINHA_PX;
  for (int s = s0; s <= s1; ++s) {
    QColor l = cor::linha;
    if (s % 16 == 0) l = cor::apagado;
    else if (s % 4 == 0) l = cor::linha.lighter(160);
    g.setPen(l);
    g.drawLine(s * ROLL_PASSO_PX, 0, s * ROLL_PASSO_PX, altura);
  }
  const QColor corF = corDaFaixa(f);
  if (c->notas)
    for (const Nota& n : *c->notas) {
      auto it = std::find(linhas_.begin(), linhas_.end(), n.p);
      if (it == linhas_.end() || n.t > s1 || n.t + n.d < s0) continue;
      const double ly = double(it - linhas_.begin()) * ROLL_LINHA_PX;
      if (ly + ROLL_LINHA_PX < y0 || ly > y1) continue;
      const QRectF r(n.t * ROLL_PASSO_PX, double(it - linhas_.begin()) * ROLL_LINHA_PX, n.d * ROLL_PASSO_PX - 1,
                     ROLL_LINHA_PX - 1);
      g.fillRect(r, corF);
      if (!naEscala(n.p, tom)) g.fillRect(r, QBrush(cor::vermelho, Qt::BDiagPattern));
    }
  g.restore();
  // A coluna de teclas só rola na vertical.
  g.translate(0, -vy);
  QFont fonte = g.font();
  fonte.setPixelSize(10);
  g.setFont(fonte);
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const int n = linhas_[i];
    const QRect r(0, int(i) * ROLL_LINHA_PX, ROLL_TECLAS_PX - 1, ROLL_LINHA_PX);
    g.fillRect(r, cor::painel);
    g.setPen(((n % 12) + 12) % 12 == tom.raiz ? cor::ambar : naEscala(n, tom) ? cor::texto : cor::apagado);
    g.drawText(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, q(nomeNota(n)));
  }
}

void PianoRoll::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || linhas_.empty()) return;
  const QPoint p = e->position().toPoint();
  if (p.x() < ROLL_TECLAS_PX) {
    const int i = (p.y() + verticalScrollBar()->value()) / ROLL_LINHA_PX;
    if (i >= 0 && i < int(linhas_.size()) && of_.est.sel.f) ouvirNota(of_, *of_.est.sel.f, linhas_[size_t(i)]);
    return;
  }
  const Celula c = celula(p);
  gesto_ = std::make_unique<GestoRoll>(of_, c.coluna, c.linha);
  if (!gesto_->ativo()) gesto_.reset();
}

void PianoRoll::mouseMoveEvent(QMouseEvent* e) {
  if (!gesto_) return;
  const Celula c = celula(e->position().toPoint());
  gesto_->mover(c.coluna, c.linha);
}

void PianoRoll::mouseReleaseEvent(QMouseEvent* e) {
  if (!gesto_ || e->button() != Qt::LeftButton) return;
  auto g = std::move(gesto_);
  g->soltar();
}

// --- o editor -------------------------------------------------------------------------------

EditorVista::EditorVista(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("editor");
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 8, 8, 8);
  h->setSpacing(10);
  painel_ = new QWidget(this);
  painel_->setFixedWidth(250);
  h->addWidget(painel_);
  corpo_ = new QWidget(this);
  auto* v = new QVBoxLayout(corpo_);
  v->setContentsMargins(0, 0, 0, 0);
  barra_ = new QWidget(corpo_);
  v->addWidget(barra_);
  vazio_ = new QLabel(corpo_);
  vazio_->setObjectName("vazio");
  vazio_->setAlignment(Qt::AlignCenter);
  vazio_->setWordWrap(true);
  v->addWidget(vazio_, 1);
  grade_ = new GradePassos(of, corpo_);
  grade_->abrirSeletorAudio = [this] {
    if (abrirSeletorAudio) abrirSeletorAudio();
  };
  v->addWidget(grade_);
  roll_ = new PianoRoll(of, corpo_);
  v->addWidget(roll_, 100);
  v->addStretch(1);  // a grade de passos fica no alto quando o roll está escondido
  h->addWidget(corpo_, 1);
  registrarAcoesEditor(of);
}

std::string EditorVista::chavePainel() const {
  const Faixa* f = of_.est.sel.f ? of_.faixa(*of_.est.sel.f) : nullptr;
  if (!f) return "";
  std::string k = f->id + "|" + nomeTipo(f->tipo);
  if (f->som) {
    k += "|" + f->som->preset.value_or("") + "|" + (f->som->forma ? textoDe(*f->som->forma) : "");
    if (f->som->amostra && *f->som->amostra) k += "|" + **f->som->amostra;
  }
  return k;
}

std::string EditorVista::chaveCorpo() const {
  Clipe* c = of_.clipeSel();
  return chavePainel() + "|" + (c ? c->id + "|" + std::to_string(c->ini) + "|" + std::to_string(c->comp) + "|" +
                                        std::to_string(c->len.value_or(0))
                                  : std::string());
}

void EditorVista::desenharEditor() {
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  const std::string kp = chavePainel(), kc = chaveCorpo();
  if (kp != chavePainel_) {
    ++reconstrucoes_;
    chavePainel_ = kp;
    if (f) montarPainel(*f);
    else montarPainel(Faixa{});
  } else {
    atualizarValores();
  }
  const bool mesmoCorpo = kc == chaveCorpo_;
  if (!mesmoCorpo) {
    chaveCorpo_ = kc;
    if (f && c) montarBarra(*f, *c);
    else barra_->hide();
  }
  const std::string txt = oficina::textoVazio(of_);
  vazio_->setVisible(!f || !c);
  if (!f) vazio_->setText(QString::fromUtf8(MSG_SEM_FAIXA) + "\n" + QString::fromUtf8(MSG_SEM_FAIXA_2));
  else vazio_->setText(q(txt));
  const bool bateria = c && c->padrao;
  const bool notas = c && c->notas;
  grade_->setVisible(bateria);
  roll_->setVisible(notas);
  if (bateria) grade_->update();
  if (notas) {
    const bool mesmo = of_.est.rollDe && *of_.est.rollDe == c->id;
    roll_->atualizar(mesmo);
    of_.est.rollDe = c->id;
  }
}

void EditorVista::reconstruir() {
  chavePainel_ = chaveCorpo_ = "\x01";
  of_.est.rollDe.reset();
  desenharEditor();
}

void EditorVista::montarPainel(const Faixa& f) {
  controles_.clear();
  auto* antigo = painel_;
  painel_ = new QWidget(this);
  painel_->setObjectName("painelInstrumento");
  painel_->setFixedWidth(250);
  static_cast<QHBoxLayout*>(layout())->replaceWidget(antigo, painel_);
  antigo->deleteLater();
  auto* v = new QVBoxLayout(painel_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  if (f.id.empty()) {
    v->addStretch(1);
    return;
  }
  const char* titulo = f.tipo == TipoFaixa::Bateria ? "Bateria Velmo"
                       : f.tipo == TipoFaixa::Synth ? "Synth Velmo"
                       : f.tipo == TipoFaixa::Sampler ? "Sampler Velmo"
                                             : "Áudio";
  v->addWidget(new QLabel(QString::fromUtf8(titulo), painel_));
  if (f.tipo == TipoFaixa::Synth && f.som) {
    auto* som = new QComboBox(painel_);
    som->setObjectName("som");
    for (const auto& ps : SONS) {
      som->addItem(q(ps.som.nome.value_or(ps.chave)), q(ps.chave));
      if (f.som->preset && *f.som->preset == ps.chave) som->setCurrentIndex(som->count() - 1);
    }
    connect(som, &QComboBox::activated, this,
            [this, som](int i) { trocarSom(of_, som->itemData(i).toString().toStdString()); });
    v->addWidget(som);
    auto* onda = new QComboBox(painel_);
    onda->setObjectName("onda");
    const std::pair<Forma, const char*> formas[] = {{Forma::Tabela, "Wavetable"},
                                                    {Forma::Serra, "Serra"},
                                                    {Forma::Quadrada, "Quadrada"},
                                                    {Forma::Triangulo, "Triângulo"},
                                                    {Forma::Seno, "Seno"}};
    for (auto [k, nome] : formas) {
      onda->addItem(QString::fromUtf8(nome), int(k));
      if (f.som->forma == k) onda->setCurrentIndex(onda->count() - 1);
    }
    connect(onda, &QComboBox::activated, this, [this, onda](int i) { trocarOnda(of_, Forma(onda->itemData(i).toInt())); });
    v->addWidget(onda);
  }
  const bool samplerSemSom = f.tipo == TipoFaixa::Sampler && !(f.som && f.som->amostra && *f.som->amostra);
  auto lista = controlesDaFaixa(f);
  // O som primeiro, a mixagem no fim; "Posição" só com a wavetable.
  std::stable_partition(lista.begin(), lista.end(), [](const velmo::Controle& c) { return c.endereco.rfind("som:", 0) == 0; });
  for (const auto& c : lista) {
    const auto e = lerEndereco(c.endereco);
    if (!e || e->tipo == Endereco::Tipo::Efeito) continue;
    if (e->tipo == Endereco::Tipo::Som && (samplerSemSom || (e->param == "pos" && f.som->forma != Forma::Tabela)))
      continue;
    auto* linha = new QWidget(painel_);
    auto* h = new QHBoxLayout(linha);
    h->setContentsMargins(0, 0, 0, 0);
    auto* rot = new QLabel(q(c.nome), linha);
    rot->setFixedWidth(82);
    auto* s = new QSlider(Qt::Horizontal, linha);
    s->setObjectName(q(c.endereco));
    const double passo = c.passo > 0 ? c.passo : (c.max - c.min) / 1000;
    s->setRange(0, int(std::lround((c.max - c.min) / passo)));
    auto* val = new QLabel(linha);
    val->setFixedWidth(40);
    h->addWidget(rot);
    h->addWidget(s, 1);
    h->addWidget(val);
    v->addWidget(linha);
    controles_.push_back({c.endereco, s, val, c.min, passo});
    const Controle ctl = controles_.back();
    connect(s, &QSlider::valueChanged, this, [this, ctl](int x) {
      // Os valores vindos do projeto entram com os sinais bloqueados: isto é sempre o usuário.
      const double valor = ctl.min + x * ctl.passo;
      const bool onda = deslizarControle(of_, ctl.endereco, valor);
      const double lido = lerValor(of_.est.p, ctl.endereco).value_or(valor);
      ctl.valor->setText(q(textoValor(of_.est.p, ctl.endereco, lido)));
      if (onda) atualizarValores();  // a outra ponta do sampler se move junto
      // Teclado e roda não têm soltura: cada passo fecha o seu deslize.
      if (!ctl.s->isSliderDown()) terminarControle(of_, ctl.endereco);
    });
    connect(s, &QSlider::sliderReleased, this, [this, ctl] { terminarControle(of_, ctl.endereco); });
  }
  v->addStretch(1);
  atualizarValores();
}

void EditorVista::atualizarValores() {
  for (auto& c : controles_) {
    const auto v = lerValor(of_.est.p, c.endereco);
    if (!v) continue;
    const QSignalBlocker b(c.s);
    if (!c.s->isSliderDown()) c.s->setValue(int(std::lround((*v - c.min) / c.passo)));
    c.valor->setText(q(textoValor(of_.est.p, c.endereco, *v)));
  }
}

void EditorVista::montarBarra(const Faixa& f, const Clipe& c) {
  auto* antiga = barra_;
  barra_ = new QWidget(corpo_);
  barra_->setObjectName("barraEditor");
  static_cast<QVBoxLayout*>(corpo_->layout())->replaceWidget(antiga, barra_);
  antiga->deleteLater();
  auto* h = new QHBoxLayout(barra_);
  h->setContentsMargins(0, 0, 0, 0);
  auto botao = [&](const QString& t, std::function<void()> fn) {
    auto* b = new QPushButton(t, barra_);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, this, std::move(fn));
    h->addWidget(b);
    return b;
  };
  if (c.padrao) {
    h->addWidget(new QLabel("Batida", barra_));
    h->addWidget(new QLabel(q(textoIntervalo(c)), barra_));
    h->addWidget(new QLabel(QString::fromUtf8("um compasso que se repete · clique: forte, fraco, apaga"), barra_));
    h->addStretch(1);
    botao(QString::fromUtf8("✨ Gerar batida"), [this] { of_.acoes.executar("gerarBatida"); });
  } else if (c.notas) {
    h->addWidget(new QLabel(q(f.nome), barra_));
    h->addWidget(new QLabel(q(textoIntervalo(c)), barra_));
    h->addWidget(new QLabel(QString::fromUtf8("padrão de"), barra_));
    const int len = c.len.value_or(1);
    for (int L : {1, 2, 4, 8}) {
      auto* b = botao(QString::number(L), [this, L] { mudarTamanho(of_, L); });
      marcar(b, "ligado", L == len);
    }
    h->addWidget(new QLabel(len > 1 ? "compassos" : "compasso", barra_));
    const Tom& tom = of_.est.p.tom;
    auto* so = new QCheckBox(QString::fromUtf8("Só notas do tom (%1 %2, %3)")
                                 .arg(QString::fromUtf8(NOMES_PT[size_t(((tom.raiz % 12) + 12) % 12)]),
                                      q(textoDe(tom.modo)), q(camelot(tom))),
                             barra_);
    so->setChecked(of_.est.soTom);
    connect(so, &QCheckBox::toggled, this, [this](bool l) { definirSoTom(of_, l); });
    h->addWidget(so);
    botao(QString::fromUtf8("✨ Gerar no tom"), [this] { of_.acoes.executar("gerarNoTom"); });
    botao(QString::fromUtf8("Oitava −"), [this] { mudarOitava(of_, -1); });
    botao(QString::fromUtf8("Oitava +"), [this] { mudarOitava(of_, +1); });
    h->addStretch(1);
    h->addWidget(new QLabel(QString::fromUtf8("clique cria, arraste estica · clique na nota apaga · arraste a nota move"), barra_));
  } else {
    h->addWidget(new QLabel(q(textoIntervalo(c)), barra_));
    h->addStretch(1);
  }
  barra_->show();
}

QPushButton* EditorVista::botao(const QString& texto) const {
  for (auto* b : barra_->findChildren<QPushButton*>())
    if (b->text() == texto) return b;
  return nullptr;
}

QSlider* EditorVista::deslizador(const std::string& endereco) const {
  for (const auto& c : controles_)
    if (c.endereco == endereco) return c.s;
  return nullptr;
}

QLabel* EditorVista::rotuloValor(const std::string& endereco) const {
  for (const auto& c : controles_)
    if (c.endereco == endereco) return c.valor;
  return nullptr;
}

}  // namespace velmo::ui
