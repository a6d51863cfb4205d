/*
 * Paints and edits the selected clip: a step grid for drum patterns, a scrolling piano roll for
 * note clips, a waveform for audio clips and a sampler waveform inside the instrument panel, all
 * laid out by EditorVista next to a scrollable instrument panel. desenharEditor builds a string
 * key from the selected track and one from the clip and rebuilds the panel, the top bar or the
 * audio body only when its key changes; otherwise it just refreshes values. Replaced widgets are
 * taken out of the tree and deleted later, since the redraw may come from one of their own
 * signals. Edits go to oficina functions, and every paint reads the current state again from of_.
 */
#include "ui/editor_vista.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "oficina/gravacao.h"
#include "projeto/enderecos.h"
#include "projeto/musica.h"
#include "projeto/sons.h"
#include "ui/dica.h"
#include "ui/tema.h"

namespace velmo::ui {

using namespace oficina;

namespace {

// A missing track or a colour string QColor cannot parse falls back to cor::azul.
QColor corDaFaixa(const Faixa* f) {
  QColor c(f ? QString::fromStdString(f->cor) : QString());
  return c.isValid() ? c : cor::azul;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// O envelope de picos numa largura: o maior pico de cada coluna.
void pintarPicos(QPainter& g, const std::vector<float>& picos, QRectF area, double altUtil,
                 const std::function<QColor(int x)>& corDaColuna) {
  // Column x takes the largest absolute peak of the slice [a, b): with 1000 peaks in 200 px, x = 3
  // reads peaks 15 to 19. When there are more columns than peaks, b is raised to a + 1 so each
  // column still reads one peak, and min(b, size) keeps the last slice in range.
  const int w = int(area.width());
  if (picos.empty() || w <= 0) return;
  const double meio = area.center().y();
  for (int x = 0; x < w; ++x) {
    const size_t a = size_t(double(x) / w * double(picos.size()));
    const size_t b = std::max(a + 1, size_t(double(x + 1) / w * double(picos.size())));
    float v = 0;
    for (size_t i = a; i < std::min(b, picos.size()); ++i) v = std::max(v, std::fabs(picos[i]));
    // Bars are centred on the middle line and never thinner than 1 px, so silence still draws a
    // line.
    const double h = std::max(1.0, double(v) * altUtil);
    g.fillRect(QRectF(area.left() + x, meio - h / 2, 1, h), corDaColuna(x));
  }
}

// Sai da árvore já (ninguém mais o acha) e morre depois: pode estar no meio do sinal
// que pediu o redesenho.
void descartar(QWidget* w) {
  // Hiding and dropping the parent removes the widget from findChildren at once; deleteLater frees
  // it only after the current event returns.
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

// A clip without a sample id gives null; otherwise the lookup result from the sample store is
// returned.
AmostraPtr amostraDoClipe(Oficina& of, const Clipe& c) {
  return c.amostra ? of.est.amostras.por(*c.amostra) : nullptr;
}

AmostraPtr amostraDoSampler(Oficina& of, const Faixa& f) {
  // The sampler sample needs the sound, the optional id and a truthy id inside it; any missing
  // level gives null.
  return f.som && f.som->amostra && *f.som->amostra ? of.est.amostras.por(**f.som->amostra) : nullptr;
}

QLabel* subtitulo(const QString& texto, QWidget* pai) {
  auto* l = new QLabel(texto, pai);
  l->setObjectName("subtitulo");
  l->setWordWrap(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, cor::apagado);
  l->setPalette(pal);
  return l;
}

// Uma linha do painel: rótulo de 82 px e o controle.
// Um select cabe na coluna de 250 px: a largura não segue o nome mais longo da lista.
QComboBox* selectEstreito() {
  // The box sizes itself to about six characters instead of its longest entry.
  auto* c = new QComboBox;
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(6);
  return c;
}

// The control is reparented into the row; the label has a fixed width so the controls of all rows
// line up.
QWidget* linhaDoPainel(const QString& rotulo, QWidget* controle, QWidget* pai, int larguraRotulo = 82) {
  auto* linha = new QWidget(pai);
  auto* h = new QHBoxLayout(linha);
  h->setContentsMargins(0, 0, 0, 0);
  auto* rot = new QLabel(rotulo, linha);
  rot->setFixedWidth(larguraRotulo);
  h->addWidget(rot);
  controle->setParent(linha);
  h->addWidget(controle, 1);
  return linha;
}

}  // namespace

// --- grade de passos --------------------------------------------------------------------

GradePassos::GradePassos(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("gradePassos");
  // The minimum height fits the count header plus one row per voice.
  setMinimumHeight(CONTA_PX + int(VOZES.size()) * CASA_ALT + 4);
}

// Preferred width is the name column plus 16 steps of 34 px.
QSize GradePassos::sizeHint() const { return {NOME_PX + 16 * 34, CONTA_PX + int(VOZES.size()) * CASA_ALT + 4}; }

// Steps share the width left after the name column, but never shrink below CASA_MIN; a narrow
// widget then overflows instead of squeezing.
int GradePassos::largCasa() const { return std::max(CASA_MIN, (width() - NOME_PX - 4) / PASSOS); }

QRect GradePassos::retanguloPasso(int voz, int casa) const {
  const int w = largCasa();
  // Each cell is 2 px narrower and 3 px shorter than its slot, which leaves the gaps between
  // cells.
  return {NOME_PX + casa * w, CONTA_PX + voz * CASA_ALT, w - 2, CASA_ALT - 3};
}

QRect GradePassos::retanguloColuna(int casa) const {
  // The column spans the first to the last voice's cell, 1 px larger on every side so the frame
  // drawn around the current step is covered.
  const QRect a = retanguloPasso(0, casa), b = retanguloPasso(int(VOZES.size()) - 1, casa);
  return a.united(b).adjusted(-1, -1, 1, 1);
}

// Only the old and new columns are repainted; -1 means no current step, and an unchanged step does
// nothing.
void GradePassos::definirAgora(int casa) {
  if (casa == agora_) return;
  if (agora_ >= 0) update(retanguloColuna(agora_).adjusted(-1, -1, 1, 1));
  agora_ = casa;
  if (agora_ >= 0) update(retanguloColuna(agora_).adjusted(-1, -1, 1, 1));
}

// The name takes the top half of a voice row; retanguloSomVoz takes the bottom half, 2 px shorter.
QRect GradePassos::retanguloNome(int voz) const { return {0, CONTA_PX + voz * CASA_ALT, NOME_PX - 6, CASA_ALT / 2}; }

QRect GradePassos::retanguloSomVoz(int voz) const {
  return {0, CONTA_PX + voz * CASA_ALT + CASA_ALT / 2, NOME_PX - 6, CASA_ALT / 2 - 2};
}

void GradePassos::paintEvent(QPaintEvent*) {
  // pinturas_ counts every paint of this widget.
  ++pinturas_;
  QPainter g(this);
  g.fillRect(rect(), cor::painel2);
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  // Without a track, a clip or a drum pattern only the background is painted.
  if (!f || !c || !c->padrao) return;
  const QColor corF = corDaFaixa(f);
  QColor fraco = corF;
  fraco.setAlphaF(0.4);
  QFont fonte = g.font();
  fonte.setPixelSize(10);
  g.setFont(fonte);
  // Header row: steps 0, 4, 8, 12 show 1, 2, 3, 4; the other steps show a dot.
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
      // A voice absent from the pattern, or with fewer entries than PASSOS, reads as 0 for the
      // missing steps.
      const int val = passos && size_t(s) < passos->size() ? (*passos)[size_t(s)] : 0;
      const QRect r = retanguloPasso(v, s);
      g.fillRect(r, s % 4 == 0 ? cor::linha.lighter(140) : cor::linha);
      // Value 1 fills with the track colour, any other non-zero value with the 40% alpha version,
      // and 0 leaves the base cell, which is lighter on the first step of each beat.
      if (val == 1) g.fillRect(r, corF);
      else if (val != 0) g.fillRect(r, fraco);
    }
  }
  // The playing step gets a 1 px frame on every voice's cell.
  if (agora_ >= 0 && agora_ < PASSOS) {
    g.setPen(QPen(cor::texto, 1));
    g.setBrush(Qt::NoBrush);
    for (int v = 0; v < int(VOZES.size()); ++v) g.drawRect(retanguloPasso(v, agora_).adjusted(0, 0, -1, -1));
  }
}

// Names say "Ouvir"; the sound label names the voice's sample (its id when the sample is not in
// the store) or the synthetic sound; everywhere else the empty text hides the tooltip.
QString GradePassos::dicaEm(QPoint p) const {
  const Faixa* f = faixaDoEditor(of_);
  if (!f) return {};
  for (int v = 0; v < int(VOZES.size()); ++v) {
    if (retanguloNome(v).contains(p)) return "Ouvir";
    if (!retanguloSomVoz(v).contains(p)) continue;
    if (f->som && f->som->amostras)
      for (const auto& [voz, id] : *f->som->amostras)
        if (voz == VOZES[size_t(v)].id) {
          AmostraPtr a = of_.est.amostras.por(id);
          return "Sample: " + q(a ? a->nome : id) + QString::fromUtf8(". Clique para trocar, Alt e clique volta ao sintético");
        }
    return QString::fromUtf8("Som sintético da Velmo. Clique ou solte um WAV aqui para usar um sample");
  }
  return {};
}

bool GradePassos::event(QEvent* e) {
  // Tooltip events are answered here; every other event goes on to QWidget::event.
  return responderDica(e, this, [this](QPoint p) { return dicaEm(p); }) || QWidget::event(e);
}

// Only the left button acts; hits are tested per voice as name, then sound label, then step cells,
// and the first hit ends the click.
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
      // Alt is passed on so clicarSomDaVoz can go back to the synthetic sound; when it returns
      // false and a picker callback is set, the audio picker opens.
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
  // Without mouse tracking, moves arrive only while a button is held, which is when a gesture can
  // exist.
  viewport()->setMouseTracking(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Any scroll repaints the viewport, since paintEvent draws from the scroll values.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void PianoRoll::ajustarBarras() {
  // Content is the key column plus passos_ steps wide and one ROLL_LINHA_PX row per line tall;
  // each scroll range is the overflow beyond the viewport, 0 when it fits.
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

// mesmoClipe keeps the scroll position; without a track or clip the rows are cleared so the roll
// paints empty.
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
          // Row i starts at i * ROLL_LINHA_PX, so the first row with a note lands 60 px below the
          // top, or at 0 when it is near the top.
          y = std::max(0, int(i) * ROLL_LINHA_PX - 60);
          break;
        }
    verticalScrollBar()->setValue(y);
    // A newly shown clip always starts at its first step.
    horizontalScrollBar()->setValue(0);
  }
  viewport()->update();
}

QPoint PianoRoll::pontoDaCelula(int coluna, int linha) const {
  // Centre of a cell in viewport coordinates, with the scroll offsets subtracted.
  return {ROLL_TECLAS_PX + coluna * ROLL_PASSO_PX + ROLL_PASSO_PX / 2 - horizontalScrollBar()->value(),
          linha * ROLL_LINHA_PX + ROLL_LINHA_PX / 2 - verticalScrollBar()->value()};
}

QPoint PianoRoll::pontoDaTecla(int linha) const {
  return {ROLL_TECLAS_PX / 2, linha * ROLL_LINHA_PX + ROLL_LINHA_PX / 2 - verticalScrollBar()->value()};
}

// x is in content pixels from the start of the grid; only a 5 px strip at the old and new
// positions is repainted, and nullopt hides the needle.
void PianoRoll::definirAgulha(std::optional<double> x) {
  if (x == agulha_) return;
  const int hx = horizontalScrollBar()->value();
  auto faixa = [&](double v) { return QRect(ROLL_TECLAS_PX + int(std::floor(v)) - hx - 2, 0, 5, viewport()->height()); };
  if (agulha_) viewport()->update(faixa(*agulha_));
  agulha_ = x;
  if (agulha_) viewport()->update(faixa(*agulha_));
}

Celula PianoRoll::celula(QPoint p) const {
  // The point is moved into content coordinates, with x counted from the start of the grid, before
  // celulaDoRoll maps it to a cell.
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
  // The clip leaves the key column untouched, and the translation lets the grid be drawn in
  // content coordinates.
  g.setClipRect(QRect(ROLL_TECLAS_PX, 0, viewport()->width(), viewport()->height()));
  g.translate(ROLL_TECLAS_PX - hx, -vy);
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const int n = linhas_[i];
    const QRect r(s0 * ROLL_PASSO_PX, int(i) * ROLL_LINHA_PX, (s1 - s0) * ROLL_PASSO_PX, ROLL_LINHA_PX);
    QColor fundo = cor::painel2;
    // The double modulo keeps pitch classes in 0..11 for negative note numbers; the tonic row gets
    // an amber tint and notes outside the scale a darker one.
    if (((n % 12) + 12) % 12 == tom.raiz) fundo = QColor(255, 176, 32, 40);
    else if (!naEscala(n, tom)) fundo = QColor(0, 0, 0, 90);
    g.fillRect(r, fundo);
    g.setPen(cor::linha);
    g.drawLine(r.bottomLeft(), r.bottomRight());
  }
  const int altura = int(linhas_.size()) * ROLL_LINHA_PX;
  // Every 16th line uses apagado, every 4th a lighter line, the rest the plain line colour.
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
      // Notes on rows missing from linhas_ or entirely outside the visible steps are skipped, then
      // those above or below the view.
      if (it == linhas_.end() || n.t > s1 || n.t + n.d < s0) continue;
      const double ly = double(it - linhas_.begin()) * ROLL_LINHA_PX;
      if (ly + ROLL_LINHA_PX < y0 || ly > y1) continue;
      // One pixel is taken off width and height so adjacent notes stay apart.
      const QRectF r(n.t * ROLL_PASSO_PX, double(it - linhas_.begin()) * ROLL_LINHA_PX, n.d * ROLL_PASSO_PX - 1,
                     ROLL_LINHA_PX - 1);
      g.fillRect(r, corF);
      // Notes outside the scale get a red diagonal hatch over the track colour.
      if (!naEscala(n.p, tom)) g.fillRect(r, QBrush(cor::vermelho, Qt::BDiagPattern));
    }
  // The needle is drawn at the translated top vy, so it fills the visible height whatever the
  // vertical scroll.
  if (agulha_) g.fillRect(QRectF(*agulha_, vy, 2, viewport()->height()), cor::verde);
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
    // Key labels: the tonic in amber, scale notes in text colour, the rest dimmed.
    g.setPen(((n % 12) + 12) % 12 == tom.raiz ? cor::ambar : naEscala(n, tom) ? cor::texto : cor::apagado);
    g.drawText(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, q(nomeNota(n)));
  }
}

QString PianoRoll::dicaEm(QPoint p) const {
  const Clipe* c = clipeDoEditor(of_);
  // No tooltip over the key column, for clips without notes, or before rows exist.
  if (!c || !c->notas || linhas_.empty() || p.x() < ROLL_TECLAS_PX) return {};
  const Celula cel = celula(p);
  if (cel.linha < 0 || cel.linha >= int(linhas_.size())) return {};
  const int n = linhas_[size_t(cel.linha)];
  for (const Nota& x : *c->notas)
    if (x.p == n && x.t <= cel.coluna && cel.coluna < x.t + x.d) return q(nomeNota(n));
  return {};
}

bool PianoRoll::viewportEvent(QEvent* e) {
  return responderDica(e, viewport(), [this](QPoint p) { return dicaEm(p); }) || QAbstractScrollArea::viewportEvent(e);
}

void PianoRoll::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || linhas_.empty()) return;
  const QPoint p = e->position().toPoint();
  if (p.x() < ROLL_TECLAS_PX) {
    // In the key column the row comes from y plus the vertical scroll; the note plays on the
    // selected track if one is selected.
    const int i = (p.y() + verticalScrollBar()->value()) / ROLL_LINHA_PX;
    if (i >= 0 && i < int(linhas_.size()) && of_.est.sel.f) ouvirNota(of_, *of_.est.sel.f, linhas_[size_t(i)]);
    return;
  }
  const Celula c = celula(p);
  // A gesture starts at the pressed cell and is dropped at once when it did not become active.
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
  // gesto_ is emptied before soltar runs, so any move or redraw during it sees no gesture.
  auto g = std::move(gesto_);
  g->soltar();
}

// --- ondas ----------------------------------------------------------------------------------

OndaAudio::OndaAudio(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("ondaAudio");
  setFixedHeight(ALTURA);
}

double OndaAudio::xDoTempo(double t) const {
  const Clipe* c = clipeDoEditor(of_);
  AmostraPtr a = c ? amostraDoClipe(of_, *c) : nullptr;
  // Seconds become pixels over the whole sample: 1 s of a 4 s sample in 800 px gives 200; without
  // a buffer the result is 0.
  const double D = a && a->buffer ? a->buffer->duracao() : 0;
  return D > 0 ? t / D * width() : 0;
}

void OndaAudio::paintEvent(QPaintEvent*) {
  ++pinturas_;
  QPainter g(this);
  g.fillRect(rect(), cor::painel2);
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  AmostraPtr a = c ? amostraDoClipe(of_, *c) : nullptr;
  if (!f || !c || !a || !a->buffer) return;
  const double D = a->buffer->duracao();
  if (!(D > 0)) return;
  const double w = width(), h = height();
  const double off = c->offset.value_or(0);
  // Beat lines start at the offset and repeat every 60 / bpmOrig seconds (0.5 s at 120), falling
  // back to the project BPM; every fourth line is brighter. t is recomputed from off each time so
  // rounding does not build up.
  const double bpmOrig = c->bpmOrig.value_or(of_.est.p.bpm);
  if (bpmOrig > 0) {
    const double passo = 60 / bpmOrig;
    int i = 0;
    for (double t = off; t < D; t = off + passo * ++i)
      g.fillRect(QRectF(t / D * w, 0, 1, h), QColor(255, 255, 255, i % 4 == 0 ? 56 : 18));
  }
  if (a->picos) {
    const QColor corF = corDaFaixa(f);
    pintarPicos(g, *a->picos, QRectF(0, 0, w, h), h - 10, [&](int) { return corF; });
  }
  // The amber bar marks where playback starts, at the clip's offset.
  g.fillRect(QRectF(off / D * w, 0, 3, h), cor::ambar);
}

OndaSampler::OndaSampler(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("ondaSampler");
  setFixedHeight(ALTURA);
}

void OndaSampler::paintEvent(QPaintEvent*) {
  ++pinturas_;
  QPainter g(this);
  g.fillRect(rect(), cor::painel2);
  const Faixa* f = faixaDoEditor(of_);
  AmostraPtr a = f ? amostraDoSampler(of_, *f) : nullptr;
  if (!f || !a) return;
  const double w = width(), h = height();
  // ini and fim are fractions of the width (defaults 0 and 1); outside them the area is darkened
  // and the peaks fainter.
  const double ini = f->som->ini.value_or(0) * w, fim = f->som->fim.value_or(1) * w;
  g.fillRect(QRectF(0, 0, ini, h), QColor(0, 0, 0, 140));
  g.fillRect(QRectF(fim, 0, w - fim, h), QColor(0, 0, 0, 140));
  if (a->picos) {
    const QColor cheia = corDaFaixa(f);
    QColor fraca = cheia;
    fraca.setAlphaF(0.3);
    pintarPicos(g, *a->picos, QRectF(0, 0, w, h), h - 6,
                [&](int x) { return x >= ini && x <= fim ? cheia : fraca; });
  }
  g.fillRect(QRectF(ini, 0, 2, h), cor::ambar);
  g.fillRect(QRectF(fim - 2, 0, 2, h), cor::ambar);
}

// --- o editor -------------------------------------------------------------------------------

EditorVista::EditorVista(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("editor");
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 8, 8, 8);
  h->setSpacing(10);
  // O painel rola: em alturas pequenas nenhum select fica cortado.
  rolagem_ = new QScrollArea(this);
  rolagem_->setObjectName("rolagemPainel");
  // The panel column starts at 250 px; resizeEvent changes this in the narrow layout.
  rolagem_->setFixedWidth(250);
  rolagem_->setFrameShape(QFrame::NoFrame);
  rolagem_->setWidgetResizable(true);
  rolagem_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  painel_ = new QWidget(rolagem_);
  rolagem_->setWidget(painel_);
  h->addWidget(rolagem_);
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
  // The grid forwards to this view's callback, read at click time, so abrirSeletorAudio can be set
  // after construction.
  grade_->abrirSeletorAudio = [this] {
    if (abrirSeletorAudio) abrirSeletorAudio();
  };
  v->addWidget(grade_);
  roll_ = new PianoRoll(of, corpo_);
  // The roll's stretch of 100 against the trailing stretch of 1 gives the roll almost all spare
  // height when visible.
  v->addWidget(roll_, 100);
  audio_ = new QWidget(corpo_);
  audio_->setObjectName("corpoAudio");
  audio_->hide();
  v->addWidget(audio_);
  v->addStretch(1);  // a grade de passos fica no alto quando o roll está escondido
  h->addWidget(corpo_, 1);
  registrarAcoesEditor(of);
}

// Estreito (menos de 900 px): uma coluna, o painel do instrumento em cima do corpo.
void EditorVista::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  auto* l = static_cast<QBoxLayout*>(layout());
  // The layout changes only when the width crosses 900 px; in one column the panel takes the full
  // width and at most two fifths of the height, not under 120 px (600 px tall gives 240). These
  // limits are set at the switch only.
  const auto sentido = width() < 900 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (l->direction() == sentido) return;
  l->setDirection(sentido);
  if (sentido == QBoxLayout::TopToBottom) {
    rolagem_->setMinimumWidth(0);
    rolagem_->setMaximumWidth(QWIDGETSIZE_MAX);
    rolagem_->setMaximumHeight(std::max(120, height() * 2 / 5));
  } else {
    rolagem_->setFixedWidth(250);
    rolagem_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

// The panel key joins the track id, type, preset, waveform, the sampler sample and the armed state
// of audio tracks; it is empty without a selection. Slider values are not in it, so moving them
// refreshes values instead of rebuilding.
std::string EditorVista::chavePainel() const {
  const Faixa* f = of_.est.sel.f ? of_.faixa(*of_.est.sel.f) : nullptr;
  if (!f) return "";
  std::string k = f->id + "|" + nomeTipo(f->tipo);
  if (f->som) {
    k += "|" + f->som->preset.value_or("") + "|" + (f->som->forma ? textoDe(*f->som->forma) : "");
    if (f->som->amostra && *f->som->amostra) k += "|" + **f->som->amostra;
  }
  if (f->tipo == TipoFaixa::Audio && f->armada.value_or(false)) k += "|armada";
  return k;
}

std::string EditorVista::chaveCorpo() const {
  Clipe* c = of_.clipeSel();
  // The body key adds the clip's id, start, length, pattern size and sample, plus "|fora" while
  // the sample is missing from the store, so the arrival of the sample rebuilds the body.
  return chavePainel() + "|" + (c ? c->id + "|" + std::to_string(c->ini) + "|" + std::to_string(c->comp) + "|" +
                                        std::to_string(c->len.value_or(0)) + "|" + c->amostra.value_or("") +
                                        (c->amostra && !of_.est.amostras.tem(*c->amostra) ? "|fora" : "")
                                  : std::string());
}

void EditorVista::desenharEditor() {
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  const std::string kp = chavePainel(), kc = chaveCorpo();
  // An unchanged panel key only refreshes slider values; a changed one rebuilds, with an empty
  // Faixa for a blank panel.
  if (kp != chavePainel_) {
    ++reconstrucoes_;
    chavePainel_ = kp;
    if (f) montarPainel(*f);
    else montarPainel(Faixa{});
  } else {
    atualizarValores();
  }
  const bool mesmoCorpo = kc == chaveCorpo_;
  // The audio body is used only for audio tracks whose clip sample resolves in the store.
  const bool audio = f && c && f->tipo == TipoFaixa::Audio && amostraDoClipe(of_, *c);
  if (!mesmoCorpo) {
    chaveCorpo_ = kc;
    if (f && c) montarBarra(*f, *c);
    else barra_->hide();
    // The audio body is rebuilt only with the body key; its fields are refreshed by atualizarAudio
    // on every call.
    if (audio) montarAudio(*f, *c);
  }
  const std::string txt = oficina::textoVazio(of_);
  vazio_->setVisible(!txt.empty());
  if (!f) vazio_->setText(QString::fromUtf8(MSG_SEM_FAIXA) + "\n" + QString::fromUtf8(MSG_SEM_FAIXA_2));
  else vazio_->setText(q(txt));
  const bool bateria = c && c->padrao;
  const bool notas = c && c->notas;
  grade_->setVisible(bateria);
  roll_->setVisible(notas);
  audio_->setVisible(audio);
  if (audio) atualizarAudio();
  if (ondaSampler_) ondaSampler_->update();
  if (bateria) grade_->update();
  if (notas) {
    // The out-of-key warning is refreshed on every draw, since note edits do not change the body
    // key.
    if (foraDoTom_) foraDoTom_->setVisible(temNotaForaDoTom(of_.est.p, *c));
    // The roll keeps its scroll when rollDe already names this clip; the id is stored afterwards
    // for the next draw.
    const bool mesmo = of_.est.rollDe && *of_.est.rollDe == c->id;
    roll_->atualizar(mesmo);
    of_.est.rollDe = c->id;
  }
}

void EditorVista::reconstruir() {
  // Every key built above is empty or contains "|", so "\x01" never matches and both parts are
  // rebuilt; clearing rollDe also repositions the roll.
  chavePainel_ = chaveCorpo_ = "\x01";
  of_.est.rollDe.reset();
  desenharEditor();
}

void EditorVista::montarPainel(const Faixa& f) {
  // The sliders listed in controles_ die with the old panel, and montarSampler recreates
  // ondaSampler_ when needed.
  controles_.clear();
  ondaSampler_ = nullptr;
  // O painel antigo pode estar no meio do sinal que pediu este redesenho.
  if (QWidget* antigo = rolagem_->takeWidget()) descartar(antigo);
  painel_ = new QWidget;
  painel_->setObjectName("painelInstrumento");
  auto* v = new QVBoxLayout(painel_);
  v->setContentsMargins(0, 0, 6, 0);
  v->setSpacing(4);
  // An empty id (the Faixa{} given without a selection) leaves a blank panel.
  if (f.id.empty()) {
    v->addStretch(1);
    rolagem_->setWidget(painel_);
    return;
  }
  const char* titulo = f.tipo == TipoFaixa::Bateria ? "Bateria Velmo"
                       : f.tipo == TipoFaixa::Synth ? "Synth Velmo"
                       : f.tipo == TipoFaixa::Sampler ? "Sampler Velmo"
                                             : "Áudio";
  const char* sub =
      f.tipo == TipoFaixa::Bateria
          ? "Kit sintetizado de house. Cada kick bombeia as faixas com \"Bombear\"."
      : f.tipo == TipoFaixa::Synth
          ? "Wavetable e subtrativo: onda, filtro com envelope e volume. Troque o Som para ouvir os presets."
      : f.tipo == TipoFaixa::Sampler ? "Um som gravado vira instrumento: cada nota toca ele mais grave ou mais agudo."
                                     : "WAV, MP3, AIFF. Loop curto repete sozinho até fechar a frase.";
  auto* t = new QLabel(QString::fromUtf8(titulo), painel_);
  t->setObjectName("tituloInstrumento");
  v->addWidget(t);
  v->addWidget(subtitulo(QString::fromUtf8(sub), painel_));
  if (f.tipo == TipoFaixa::Synth && f.som) {
    auto* som = selectEstreito();
    som->setObjectName("som");
    for (const auto& ps : SONS) {
      som->addItem(q(ps.som.nome.value_or(ps.chave)), q(ps.chave));
      if (f.som->preset && *f.som->preset == ps.chave) som->setCurrentIndex(som->count() - 1);
    }
    // activated fires only for the user's choice, not for the setCurrentIndex above.
    connect(som, &QComboBox::activated, this,
            [this, som](int i) { trocarSom(of_, som->itemData(i).toString().toStdString()); });
    v->addWidget(linhaDoPainel("Som", som, painel_));
    auto* onda = selectEstreito();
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
    v->addWidget(linhaDoPainel("Onda", onda, painel_));
  }
  if (f.tipo == TipoFaixa::Sampler) montarSampler(f, v);
  if (f.tipo == TipoFaixa::Audio) montarEntrada(f, v);
  const bool samplerSemSom = f.tipo == TipoFaixa::Sampler && !(f.som && f.som->amostra && *f.som->amostra);
  auto lista = controlesDaFaixa(f);
  // O som primeiro, a mixagem no fim; "Posição" só com a wavetable.
  std::stable_partition(lista.begin(), lista.end(), [](const velmo::Controle& c) { return c.endereco.rfind("som:", 0) == 0; });
  auto* grade = new QGridLayout;
  grade->setContentsMargins(0, 0, 0, 0);
  grade->setHorizontalSpacing(6);
  grade->setVerticalSpacing(4);
  grade->setColumnStretch(1, 1);
  v->addLayout(grade);
  for (const auto& c : lista) {
    const auto e = lerEndereco(c.endereco);
    // Unreadable addresses and effect controls get no slider here.
    if (!e || e->tipo == Endereco::Tipo::Efeito) continue;
    // A sampler without a sound shows no sound controls, and "pos" only shows with the wavetable.
    if (e->tipo == Endereco::Tipo::Som && (samplerSemSom || (e->param == "pos" && f.som->forma != Forma::Tabela)))
      continue;
    // Uma grade só para as linhas: sem um widget por linha, a reconstrução polhe menos.
    auto* rot = new QLabel(q(c.nome), painel_);
    rot->setFixedWidth(82);
    auto* s = new QSlider(Qt::Horizontal, painel_);
    s->setObjectName(q(c.endereco));
    // The slider works in integer steps of passo, which defaults to a thousandth of the range: min
    // 0, max 1, passo 0.01 gives 0..100, and 0.37 sits at 37.
    const double passo = c.passo > 0 ? c.passo : (c.max - c.min) / 1000;
    s->setRange(0, int(std::lround((c.max - c.min) / passo)));
    auto* val = new QLabel(painel_);
    val->setFixedWidth(40);
    const int linha = grade->rowCount();
    grade->addWidget(rot, linha, 0);
    grade->addWidget(s, linha, 1);
    grade->addWidget(val, linha, 2);
    controles_.push_back({c.endereco, s, val, c.min, passo});
    // The lambdas capture a copy, since controles_ may reallocate while more rows are added.
    const Controle ctl = controles_.back();
    connect(s, &QSlider::valueChanged, this, [this, ctl](int x) {
      // Os valores vindos do projeto entram com os sinais bloqueados: isto é sempre o usuário.
      const double valor = ctl.min + x * ctl.passo;
      const bool onda = deslizarControle(of_, ctl.endereco, valor);
      // The label shows what the project holds after the rule ran, falling back to the slider's
      // value.
      const double lido = lerValor(of_.est.p, ctl.endereco).value_or(valor);
      ctl.valor->setText(q(textoValor(of_.est.p, ctl.endereco, lido)));
      if (onda) {
        // When deslizarControle reports a change to the waveform, all sliders are re-read so the
        // linked sampler edge follows.
        atualizarValores();  // a outra ponta do sampler se move junto
        if (ondaSampler_) ondaSampler_->update();
      }
      // Teclado e roda não têm soltura: cada passo fecha o seu deslize.
      if (!ctl.s->isSliderDown()) terminarControle(of_, ctl.endereco);
    });
    connect(s, &QSlider::sliderReleased, this, [this, ctl] { terminarControle(of_, ctl.endereco); });
  }
  v->addStretch(1);
  rolagem_->setWidget(painel_);
  atualizarValores();
}

void EditorVista::montarSampler(const Faixa& f, QVBoxLayout* v) {
  // The waveform is a child of painel_ and is destroyed with it.
  ondaSampler_ = new OndaSampler(of_, painel_);
  v->addWidget(ondaSampler_);
  AmostraPtr a = amostraDoSampler(of_, f);
  const bool comSom = f.som && f.som->amostra && *f.som->amostra;
  auto* linha = new QWidget(painel_);
  auto* h = new QHBoxLayout(linha);
  h->setContentsMargins(0, 0, 0, 0);
  auto* carregar = new QPushButton(comSom ? "Trocar som" : "Carregar som", linha);
  carregar->setObjectName("carregarSom");
  carregar->setFocusPolicy(Qt::NoFocus);
  const std::string fid = f.id;
  // The picker is told to load into this track's sampler before it opens.
  connect(carregar, &QPushButton::clicked, this, [this, fid] {
    AlvoAudio alvo;
    alvo.f = fid;
    alvo.sampler = true;
    of_.est.alvoAudio = alvo;
    if (abrirSeletorAudio) abrirSeletorAudio();
  });
  h->addWidget(carregar);
  // The sound's own name wins over the sample's; the label shows at most 26 characters.
  const std::string nome = f.som && f.som->nome ? *f.som->nome : a ? a->nome : std::string();
  auto* rotNome = new QLabel(q(nome).left(26), linha);
  rotNome->setObjectName("nomeSom");
  h->addWidget(rotNome, 1);
  v->addWidget(linha);
  // Root, mode and repeat exist only once a sound is loaded.
  if (!comSom) return;
  auto* raiz = selectEstreito();
  raiz->setObjectName("raiz");
  // Root defaults to 60; a root outside 24..96 matches no item, leaving the first entry shown.
  const int atual = int(std::lround(f.som->raiz.value_or(60)));
  for (int m = 24; m <= 96; ++m) {
    raiz->addItem(q(nomeNota(m)), m);
    if (m == atual) raiz->setCurrentIndex(raiz->count() - 1);
  }
  connect(raiz, &QComboBox::activated, this, [this, raiz](int i) { definirRaizSampler(of_, raiz->itemData(i).toInt()); });
  v->addWidget(linhaDoPainel("Nota raiz", raiz, painel_));
  auto* modo = selectEstreito();
  modo->setObjectName("modo");
  modo->addItem("Segue a nota", int(ModoSampler::Nota));
  modo->addItem("Um tiro (toca inteiro)", int(ModoSampler::UmTiro));
  modo->setCurrentIndex(f.som->modo == ModoSampler::UmTiro ? 1 : 0);
  connect(modo, &QComboBox::activated, this,
          [this, modo](int i) { definirModoSampler(of_, ModoSampler(modo->itemData(i).toInt())); });
  v->addWidget(linhaDoPainel("Modo", modo, painel_));
  auto* repetir = new QCheckBox("Repetir enquanto a nota durar", painel_);
  repetir->setObjectName("repetir");
  repetir->setChecked(f.som->repetir.value_or(false));
  // The checkbox is set before connecting, so only later changes call definirRepetirSampler.
  connect(repetir, &QCheckBox::toggled, this, [this](bool l) { definirRepetirSampler(of_, l); });
  v->addWidget(repetir);
}

// A entrada de gravação: o dispositivo, o atraso extra, o nível ao vivo e a linha da faixa armada.
void EditorVista::montarEntrada(const Faixa& f, QVBoxLayout* v) {
  auto* secao = new QWidget(painel_);
  secao->setObjectName("secaoEntrada");
  auto* sv = new QVBoxLayout(secao);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(4);
  auto* entrada = selectEstreito();
  entrada->setObjectName("entrada");
  // The first item carries empty data for the system default; a saved input missing from the list
  // leaves it selected.
  entrada->addItem(QString::fromUtf8("Padrão do sistema"), QString());
  const std::string escolhida = oficina::entradaEscolhida(of_);
  for (const auto& nome : oficina::entradasDoSistema(of_))
    entrada->addItem(q(nome.empty() ? "Entrada de áudio" : nome), q(nome));
  if (int i = entrada->findData(q(escolhida)); i >= 0) entrada->setCurrentIndex(i);
  // Connected after the index is set, so building the list does not call escolherEntrada.
  connect(entrada, &QComboBox::currentIndexChanged, this, [this, entrada](int i) {
    oficina::escolherEntrada(of_, entrada->itemData(i).toString().toStdString());
  });
  sv->addWidget(linhaDoPainel("Entrada", entrada, secao));
  auto* atraso = new QSpinBox;
  atraso->setObjectName("atraso");
  atraso->setRange(-1000, 1000);
  atraso->setSingleStep(1);
  atraso->setValue(int(std::lround(oficina::atrasoExtraMs(of_))));
  atraso->setSuffix(" ms");
  connect(atraso, &QSpinBox::valueChanged, this,
          [this](int ms) { oficina::definirAtrasoExtra(of_, std::to_string(ms)); });
  sv->addWidget(linhaDoPainel("Atraso extra", atraso, secao));
  auto* nivel = new QProgressBar(secao);
  nivel->setObjectName("nivelEntrada");
  nivel->setRange(0, 100);
  nivel->setValue(0);
  nivel->setTextVisible(false);
  nivel->setFixedHeight(6);
  sv->addWidget(nivel);
  // Enquanto o painel está na tela, o nível da entrada aberta a cada quadro.
  auto* quadro = new QTimer(secao);
  quadro->setInterval(16);
  connect(quadro, &QTimer::timeout, nivel, [this, nivel] {
    if (!nivel->isVisible()) return;
    nivel->setValue(int(std::lround(100 * oficina::larguraNivelEntrada(oficina::nivelEntrada(of_)))));
  });
  quadro->start();
  auto* fone = new QLabel(q(oficina::TEXTO_FONE), secao);
  fone->setObjectName("dicaFone");
  fone->setWordWrap(true);
  sv->addWidget(fone);
  v->addWidget(secao);
  auto* armada = new QLabel(q(oficina::linhaArmada(f)), painel_);
  armada->setObjectName("linhaArmada");
  armada->setWordWrap(true);
  v->addWidget(armada);
}

void EditorVista::atualizarValores() {
  for (auto& c : controles_) {
    const auto v = lerValor(of_.est.p, c.endereco);
    if (!v) continue;
    // Signals are blocked so writing project values does not run the slider's edit handler; a
    // slider being dragged is left where the user holds it.
    const QSignalBlocker b(c.s);
    if (!c.s->isSliderDown()) c.s->setValue(int(std::lround((*v - c.min) / c.passo)));
    c.valor->setText(q(textoValor(of_.est.p, c.endereco, *v)));
  }
}

void EditorVista::montarBarra(const Faixa& f, const Clipe& c) {
  auto* antiga = barra_;
  foraDoTom_ = nullptr;
  barra_ = new QWidget(corpo_);
  barra_->setObjectName("barraEditor");
  // The new bar takes the old one's place in the body layout; foraDoTom_ was cleared because its
  // label dies with the old bar.
  static_cast<QVBoxLayout*>(corpo_->layout())->replaceWidget(antiga, barra_);
  descartar(antiga);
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
    // Duas linhas: os controles e, embaixo, o aviso de fora do tom e a dica do gesto.
    auto* v = new QVBoxLayout;
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    h->addLayout(v, 1);
    auto* cima = new QHBoxLayout;
    auto* baixo = new QHBoxLayout;
    v->addLayout(cima);
    v->addLayout(baixo);
    auto botaoEm = [&](QHBoxLayout* l, const QString& t, std::function<void()> fn) {
      auto* b = new QPushButton(t, barra_);
      b->setFocusPolicy(Qt::NoFocus);
      connect(b, &QPushButton::clicked, this, std::move(fn));
      l->addWidget(b);
      return b;
    };
    cima->addWidget(new QLabel(q(f.nome) + "  " + q(textoIntervalo(c)) + QString::fromUtf8("  padrão de"), barra_));
    const int len = c.len.value_or(1);
    // Pattern size buttons for 1, 2, 4 and 8 bars; the current size, 1 by default, is marked
    // "ligado".
    for (int L : {1, 2, 4, 8}) {
      auto* b = botaoEm(cima, QString::number(L), [this, L] { mudarTamanho(of_, L); });
      marcar(b, "ligado", L == len);
    }
    cima->addWidget(new QLabel(len > 1 ? "compassos" : "compasso", barra_));
    const Tom& tom = of_.est.p.tom;
    // The tonic index is reduced to 0..11 first, so a root of -1 names pitch class 11.
    auto* so = new QCheckBox(QString::fromUtf8("Só notas do tom (%1 %2, %3)")
                                 .arg(QString::fromUtf8(NOMES_PT[size_t(((tom.raiz % 12) + 12) % 12)]),
                                      q(textoDe(tom.modo)), q(camelot(tom))),
                             barra_);
    so->setChecked(of_.est.soTom);
    connect(so, &QCheckBox::toggled, this, [this](bool l) { definirSoTom(of_, l); });
    cima->addWidget(so);
    botaoEm(cima, QString::fromUtf8("✨ Gerar no tom"), [this] { of_.acoes.executar("gerarNoTom"); });
    botaoEm(cima, QString::fromUtf8("Oitava −"), [this] { mudarOitava(of_, -1); });
    botaoEm(cima, QString::fromUtf8("Oitava +"), [this] { mudarOitava(of_, +1); });
    cima->addStretch(1);
    foraDoTom_ = new QLabel("notas listradas estão fora do tom", barra_);
    foraDoTom_->setObjectName("foraDoTom");
    QPalette pal = foraDoTom_->palette();
    pal.setColor(QPalette::WindowText, cor::vermelho);
    foraDoTom_->setPalette(pal);
    foraDoTom_->setVisible(temNotaForaDoTom(of_.est.p, c));
    baixo->addWidget(foraDoTom_);
    baixo->addStretch(1);
    auto* dica = subtitulo(QString::fromUtf8("clique cria, arraste estica · clique na nota apaga · arraste a nota move"), barra_);
    dica->setWordWrap(false);
    baixo->addWidget(dica);
  } else {
    AmostraPtr a = amostraDoClipe(of_, c);
    if (a) h->addWidget(new QLabel(q(a->nome), barra_));
    h->addWidget(new QLabel(q(textoIntervalo(c)), barra_));
    if (a && a->buffer) h->addWidget(new QLabel(QString::number(a->buffer->duracao(), 'f', 2) + " s", barra_));
    h->addStretch(1);
  }
  barra_->show();
}

QPushButton* EditorVista::botao(const QString& texto) const {
  // Buttons are matched by visible text in the bar, the audio body and the panel, in that order;
  // the first match wins.
  for (QWidget* w : {barra_, audio_, painel_})
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->text() == texto) return b;
  return nullptr;
}

void EditorVista::montarAudio(const Faixa&, const Clipe&) {
  auto* antigo = audio_;
  // O corpo rola: a onda e os campos nunca se espremem num painel baixo.
  auto* rolagem = new QScrollArea(corpo_);
  rolagem->setObjectName("corpoAudio");
  rolagem->setFrameShape(QFrame::NoFrame);
  rolagem->setWidgetResizable(true);
  rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  audio_ = rolagem;
  // Each rebuild swaps in a new scroll area at the old body's place and gives it stretch 100, the
  // same as the roll.
  static_cast<QVBoxLayout*>(corpo_->layout())->replaceWidget(antigo, audio_);
  static_cast<QVBoxLayout*>(corpo_->layout())->setStretchFactor(audio_, 100);
  descartar(antigo);
  // The old fields died with the discarded body, so every pointer is reset before the new ones are
  // built.
  campos_ = {};
  auto* conteudo = new QWidget;
  auto* v = new QVBoxLayout(conteudo);
  v->setContentsMargins(0, 0, 0, 0);
  ondaAudio_ = new OndaAudio(of_, conteudo);
  v->addWidget(ondaAudio_);
  auto* painel = new QWidget(conteudo);
  painel->setObjectName("camposAudio");
  painel->setMaximumWidth(520);
  auto* pv = new QVBoxLayout(painel);
  pv->setContentsMargins(0, 4, 0, 0);
  pv->setSpacing(4);
  auto linha = [&](const QString& rotulo, QWidget* w) {
    QWidget* l = linhaDoPainel(rotulo, w, painel, 110);
    pv->addWidget(l);
    return l;
  };
  // Campos digitados valem na saída do campo; o texto igual ao mostrado não é edição.
  auto aoDigitar = [this](QLineEdit* e, void (*regra)(Oficina&, const std::string&)) {
    // editingFinished also fires on focus loss; only modified text reaches the rule, and clearing
    // the flag lets atualizarAudio show the clip again.
    connect(e, &QLineEdit::editingFinished, this, [this, e, regra] {
      if (!e->isModified()) return;
      e->setModified(false);
      regra(of_, e->text().toStdString());
    });
  };
  campos_.bpm = new QLineEdit;
  campos_.bpm->setObjectName("bpmOrig");
  aoDigitar(campos_.bpm, &definirBpmOrig);
  linha("BPM do áudio", campos_.bpm);
  campos_.ajustar = new QCheckBox(painel);
  campos_.ajustar->setObjectName("ajustar");
  connect(campos_.ajustar, &QCheckBox::clicked, this, [this](bool l) { definirAjustar(of_, l); });
  pv->addWidget(campos_.ajustar);
  campos_.warp = new QComboBox;
  campos_.warp->setObjectName("warp");
  campos_.warp->addItem("Batidas: bateria e loops", int(ModoWarp::Batidas));
  campos_.warp->addItem(QString::fromUtf8("Completo: música e voz"), int(ModoWarp::Completo));
  campos_.warp->addItem("Vinil: muda o tom junto", int(ModoWarp::Vinil));
  connect(campos_.warp, &QComboBox::activated, this,
          [this](int i) { definirWarp(of_, ModoWarp(campos_.warp->itemData(i).toInt())); });
  campos_.linhaWarp = new QWidget(painel);
  {
    auto* wv = new QVBoxLayout(campos_.linhaWarp);
    wv->setContentsMargins(0, 0, 0, 0);
    auto* l = new QWidget(campos_.linhaWarp);
    auto* h = new QHBoxLayout(l);
    h->setContentsMargins(0, 0, 0, 0);
    auto* r = new QLabel("Warp", l);
    r->setFixedWidth(110);
    h->addWidget(r);
    campos_.warp->setParent(l);
    h->addWidget(campos_.warp, 1);
    wv->addWidget(l);
    campos_.dicaWarp = subtitulo({}, campos_.linhaWarp);
    wv->addWidget(campos_.dicaWarp);
  }
  pv->addWidget(campos_.linhaWarp);
  campos_.repetir = new QCheckBox(QString::fromUtf8("Repetir até o fim do clipe"), painel);
  campos_.repetir->setObjectName("repetirAudio");
  connect(campos_.repetir, &QCheckBox::clicked, this, [this](bool l) { definirRepetirAudio(of_, l); });
  pv->addWidget(campos_.repetir);
  {
    auto* g = new QWidget;
    auto* h = new QHBoxLayout(g);
    h->setContentsMargins(0, 0, 0, 0);
    campos_.ganho = new QSlider(Qt::Horizontal, g);
    campos_.ganho->setObjectName("ganho");
    // Gain is stored as hundredths: 0..200 covers 0 to 2.0, and 150 means 1.5.
    campos_.ganho->setRange(0, 200);
    campos_.ganhoTexto = new QLabel(g);
    campos_.ganhoTexto->setFixedWidth(56);
    h->addWidget(campos_.ganho, 1);
    h->addWidget(campos_.ganhoTexto);
    linha("Ganho", g);
    connect(campos_.ganho, &QSlider::valueChanged, this, [this](int x) {
      deslizarGanho(of_, x / 100.0);
      campos_.ganhoTexto->setText(q(textoGanho(x / 100.0)));
      // Keyboard and wheel changes end the slide immediately; drags end on sliderReleased below.
      if (!campos_.ganho->isSliderDown()) of_.terminarDeslize(Sujas::nenhuma());
    });
    connect(campos_.ganho, &QSlider::sliderReleased, this, [this] { of_.terminarDeslize(Sujas::nenhuma()); });
  }
  campos_.offset = new QLineEdit;
  campos_.offset->setObjectName("offset");
  aoDigitar(campos_.offset, &definirOffset);
  linha(QString::fromUtf8("Começa em (s)"), campos_.offset);
  auto* botoes = new QWidget(painel);
  auto* bh = new QHBoxLayout(botoes);
  bh->setContentsMargins(0, 0, 0, 0);
  // Each button simply runs its rule on the oficina.
  for (auto [texto, fn] : {std::pair{QString::fromUtf8("Cortar o silêncio do começo"), &cortarSilencio},
                           std::pair{QString::fromUtf8("Clipe do tamanho do áudio"), &clipeDoTamanhoDoAudio}}) {
    auto* b = new QPushButton(texto, botoes);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, this, [this, fn = fn] { fn(of_); });
    bh->addWidget(b);
  }
  bh->addStretch(1);
  pv->addWidget(botoes);
  v->addWidget(painel);
  v->addStretch(1);
  rolagem->setWidget(conteudo);
}

void EditorVista::atualizarAudio() {
  const Clipe* c = clipeDoEditor(of_);
  if (!c || !campos_.bpm) return;
  const double bpm = of_.est.p.bpm;
  const double bpmOrig = c->bpmOrig.value_or(bpm);
  auto numero = [](double v, int casas) {
    // Trailing zeros and a bare point are removed: 120.50 shows "120.5" and 128.00 shows "128".
    QString t = QString::number(v, 'f', casas);
    if (t.contains('.')) {
      while (t.endsWith('0')) t.chop(1);
      if (t.endsWith('.')) t.chop(1);
    }
    return t;
  };
  // O que o usuário ainda está digitando fica; o resto mostra o clipe.
  if (!campos_.bpm->isModified()) campos_.bpm->setText(numero(bpmOrig, 2));
  const bool ajustar = c->ajustar.value_or(false);
  campos_.ajustar->setText(QString::fromUtf8("Acompanhar o BPM do projeto (%1 → %2)").arg(numero(bpmOrig, 2), numero(bpm, 2)));
  campos_.ajustar->setChecked(ajustar);
  campos_.linhaWarp->setVisible(ajustar);
  // A clip without a warp mode shows Vinil.
  const ModoWarp warp = c->warp.value_or(ModoWarp::Vinil);
  campos_.warp->setCurrentIndex(campos_.warp->findData(int(warp)));
  campos_.dicaWarp->setText(warp == ModoWarp::Vinil ? "Como o pitch do CDJ: mais rápido fica mais agudo."
                                                    : "O tom fica igual, só o andamento muda.");
  campos_.repetir->setChecked(c->repetir.value_or(false));
  const double ganho = c->ganho.value_or(1);
  // The blocker stops setValue from running deslizarGanho; a slider being dragged is not moved.
  if (!campos_.ganho->isSliderDown()) {
    const QSignalBlocker b(campos_.ganho);
    campos_.ganho->setValue(int(std::lround(ganho * 100)));
  }
  campos_.ganhoTexto->setText(q(textoGanho(ganho)));
  // The start offset shows three decimals, 0 when unset.
  if (!campos_.offset->isModified()) campos_.offset->setText(QString::number(c->offset.value_or(0), 'f', 3));
  ondaAudio_->update();
}

void EditorVista::posicionarAgulha(double casa, bool tocando) {
  const Faixa* f = faixaDoEditor(of_);
  const Clipe* c = clipeDoEditor(of_);
  const int passo = int(std::floor(casa));
  // The clip covers steps ini * PASSOS up to (ini + comp) * PASSOS; nothing is marked when stopped
  // or outside it.
  const bool dentro = tocando && f && c && c->ini * PASSOS <= passo && passo < (c->ini + c->comp) * PASSOS;
  // Drum clips mark the step within the bar, kept non-negative by the double modulo: passo ini *
  // PASSOS + 3 marks column 3.
  grade_->definirAgora(dentro && f->tipo == TipoFaixa::Bateria && c->padrao ? ((passo % PASSOS) + PASSOS) % PASSOS : -1);
  std::optional<double> x;
  if (dentro && c->notas && (f->tipo == TipoFaixa::Synth || f->tipo == TipoFaixa::Sampler)) {
    const double n = passosDoPadrao(*c);
    // The needle wraps at the pattern length: a 32-step pattern and casa 40.5 steps past the clip
    // start give 8.5 * ROLL_PASSO_PX.
    x = std::fmod(std::fmod(casa - c->ini * PASSOS, n) + n, n) * ROLL_PASSO_PX;
  }
  roll_->definirAgulha(x);
}

QSlider* EditorVista::deslizador(const std::string& endereco) const {
  // Linear search by address among the current panel's sliders; null when that control is not
  // shown.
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
