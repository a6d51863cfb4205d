/*
 * Builds the arrangement view: a scroll area whose viewport paints the section bar, the ruler, the
 * track and automation lanes, the clips, the loop, the time selection and the playhead, while a
 * column of header widgets scrolls vertically beside it. desenharArranjo rebuilds the row list
 * linhas_ from the project, then syncs the headers, the scroll ranges and the child positions.
 * Painting and hit-testing both read linhas_ and the same coordinate helpers (xDoCompasso, TOPO,
 * rolX, rolY), so they always agree on where a row or clip sits. A mouse press creates one Gesto,
 * moves update its preview and repaint only the touched rects, and the release commits it. Edits
 * go through of_.mudar, of_.deslizar or of_.terminarGesto.
 */
#include "ui/arranjo_vista.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "oficina/editor.h"
#include "oficina/pistas.h"
#include "projeto/enderecos.h"
#include "ui/tema.h"

namespace velmo::ui {

namespace {
// Fill and edge colour of the time selection drawn at the end of pintarRaias.
const QColor AZUL_CLARO{120, 180, 255};
const QColor ROXO{"#b07cff"};
// Shown by viewportEvent when the pointer rests on a section block; a click there cycles the name
// with proximaSecao.
constexpr const char* DICA_SECAO = "Clique para trocar: Intro, Groove, Break, Drop, Outro";

// Takes the colour by value, so the caller's colour keeps its alpha; for example comAlfa(cor,
// 0.22) gives the clip body at 22 % opacity.
QColor comAlfa(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// Every selector is scoped under the object name "arranjo" set in the constructor. The
// [ligado="true"] rules react to the dynamic property that sincronizarCabecalhos sets through
// marcar, so toggling mute, solo, automation or arm only changes that property.
QString estilo() {
  return QStringLiteral(R"(
#arranjo QWidget { background: transparent; }
#arranjo QPushButton { padding: 0px; border-radius: 3px; font-size: 11px; background: #0e1013; border: 1px solid #262a30; }
#arranjo QPushButton:hover { border-color: #7d8792; }
#arranjo #bt-mudo[ligado="true"] { background: #ffb020; color: #060709; border-color: #ffb020; }
#arranjo #bt-solo[ligado="true"] { background: #2f6bff; color: white; border-color: #2f6bff; }
#arranjo #bt-auto[ligado="true"] { background: #b07cff; color: #060709; border-color: #b07cff; }
#arranjo #bt-armar[ligado="true"] { background: #ff3b3b; color: white; border-color: #ff3b3b; }
#arranjo #bt-armar { color: #ff3b3b; }
#arranjo QLineEdit { background: #0e1013; border: 1px solid transparent; border-radius: 3px; padding: 1px 4px; font-size: 12px; font-weight: 600; }
#arranjo QLineEdit:focus { border-color: #2f6bff; }
#arranjo #comp { color: #7d8792; font-size: 11px; }
#arranjo #auto-nome { color: #7d8792; font-size: 10px; }
#arranjo #cab-auto { background: #0e1013; }
#arranjo QComboBox { background: #16191d; border: 1px solid #262a30; border-radius: 3px; padding: 1px 4px; font-size: 11px; }
#arranjo QComboBox QAbstractItemView { background: #16191d; color: #e8ecf0; border: 1px solid #262a30; outline: 0; selection-background-color: #2f6bff; selection-color: white; }
)");
}

// Both %1 placeholders get the colour's #rrggbb name, so the filled part of the groove and the
// handle take the track colour.
QString estiloVolume(const QColor& c) {
  return QStringLiteral(
             "QSlider::groove:horizontal { height: 4px; background: #262a30; border-radius: 2px; }"
             "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
             "QSlider::handle:horizontal { background: %1; width: 10px; margin: -4px 0; border-radius: 5px; }")
      .arg(c.name());
}

// The object name is what the stylesheet and botao-style lookups match on; NoFocus keeps a click
// from taking keyboard focus away from the window.
QPushButton* botaoPequeno(const QString& face, const QString& nome, const QString& dica, QWidget* pai) {
  auto* b = new QPushButton(face, pai);
  b->setObjectName(nome);
  b->setToolTip(dica);
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}
}  // namespace

// --- o gesto em andamento ---------------------------------------------------------

struct ArranjoVista::Gesto {
  // One drag in progress. tipo decides which optional is engaged: regua for Regua, selecao for
  // Selecao, pista for Pista. The plain fields below belong to Clipe, except faixa, which Pista
  // also uses.
  enum Tipo { Regua, Selecao, Clipe, Pista };
  Tipo tipo = Regua;
  std::optional<oficina::GestoRegua> regua;
  std::optional<oficina::GestoSelecao> selecao;
  std::optional<oficina::GestoPista> pista;
  // clipe
  int faixa = -1;
  std::string idClipe;
  oficina::Arrasto modo = oficina::Arrasto::Mover;
  bool copia = false;
  bool moveu = false;
  // x0 is the pointer x at the press; ini0 and comp0 are the clip's start and length in bars at
  // the press; ini and comp are the preview recomputed from the delta to x0 on each move and
  // written to the project only on release.
  int x0 = 0, ini0 = 0, comp0 = 0, ini = 0, comp = 0;
  // Snapshot from fotoGesto taken at the press, before anything changes, and handed to
  // terminarGesto on release.
  std::string foto;
};

// Callers pass a Gesto::Tipo enumerator as an int; it is cast back here.
static std::unique_ptr<ArranjoVista::Gesto> novoGesto(int tipo) {
  auto g = std::make_unique<ArranjoVista::Gesto>();
  g->tipo = ArranjoVista::Gesto::Tipo(tipo);
  return g;
}

// --- cabeçalho de faixa -------------------------------------------------------------

CabecalhoFaixa::CabecalhoFaixa(QWidget* pai) : QWidget(pai) {
  // Child widgets are placed with fixed geometry, not layouts: the toggle buttons at fixed x, and
  // the width-dependent pieces by definirLargura.
  setObjectName("cab-faixa");
  nome = new QLineEdit(this);
  nome->setObjectName("nome-faixa");
  nome->setAccessibleName("Nome da faixa");
  // Só pega o foco com o clique: o teclado fica com os atalhos da janela.
  nome->setFocusPolicy(Qt::ClickFocus);
  apagar = botaoPequeno("×", "bt-apagar", "Apagar faixa", this);
  mudo = botaoPequeno("M", "bt-mudo", "Mudo", this);
  solo = botaoPequeno("S", "bt-solo", "Solo", this);
  automacao = botaoPequeno("A", "bt-auto", "Automação: desenhar volume, filtro e efeitos ao longo da música", this);
  armar = botaoPequeno("●", "bt-armar", "Armar para gravar nesta faixa (com o ● de cima ligado)", this);
  // The four toggles sit at x 10, 32, 54 and 76 (22 px steps, 19 px wide) on the row at y 31; the
  // volume slider starts at x 100, just past them.
  int x = 10;
  for (QPushButton* b : {mudo, solo, automacao, armar}) {
    b->setGeometry(x, 31, 19, 18);
    x += 22;
  }
  // The 0..100 range maps to f.vol as value / 100, both here and in sincronizarCabecalhos (vol
  // 0.75 shows as 75).
  volume = new QSlider(Qt::Horizontal, this);
  volume->setObjectName("volume");
  volume->setRange(0, 100);
  volume->setSingleStep(1);
  volume->setPageStep(10);
  volume->setFocusPolicy(Qt::NoFocus);
  // Sizing goes through definirLargura so the narrow column in ajustarColuna can reuse the same
  // layout.
  definirLargura(ArranjoVista::CAB);
}

// Height is fixed to one track row; the name field stops 32 px before the right edge, the delete
// button occupies w-28..w-8, and the slider stretches from x 100 to 8 px before the edge.
void CabecalhoFaixa::definirLargura(int w) {
  setFixedSize(w, ArranjoVista::ALT_FAIXA);
  nome->setGeometry(10, 5, w - 42, 22);
  apagar->setGeometry(w - 28, 6, 20, 20);
  volume->setGeometry(100, 31, w - 108, 18);
}

// Header of an automation row: a label, the combo choosing what to automate and a clear button;
// its faixa field is set on each sync.
CabecalhoAuto::CabecalhoAuto(QWidget* pai) : QWidget(pai) {
  setObjectName("cab-auto");
  setAttribute(Qt::WA_StyledBackground);
  auto* rot = new QLabel("O que automatizar", this);
  rot->setObjectName("auto-nome");
  alvo = new QComboBox(this);
  alvo->setObjectName("alvo-auto");
  alvo->setAccessibleName("O que automatizar");
  alvo->setFocusPolicy(Qt::NoFocus);
  limpar = botaoPequeno("limpar", "bt-limpar", "Apagar os pontos desta automação", this);
  definirLargura(ArranjoVista::CAB);
}

void CabecalhoAuto::definirLargura(int w) {
  setFixedSize(w, ArranjoVista::ALT_AUTO);
  // The label is not kept as a member, so it is found again by its object name.
  if (auto* rot = findChild<QLabel*>("auto-nome")) rot->setGeometry(12, 4, w - 26, 14);
  alvo->setGeometry(10, 20, w - 68, 22);
  limpar->setGeometry(w - 54, 20, 46, 22);
}

// sincronizarCabecalhos calls this for every header on each rebuild; the early return avoids
// rebuilding the slider stylesheet when the colour is unchanged.
void CabecalhoFaixa::definirCor(const QColor& c) {
  if (c == cor) return;
  cor = c;
  volume->setStyleSheet(estiloVolume(c));
  update();
}

// A selected track gets a lighter fill; a 4 px strip in the track colour marks the left edge, with
// 1 px separators at the bottom and right.
void CabecalhoFaixa::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.fillRect(rect(), selecionada ? QColor("#232830") : cor::painel);
  g.fillRect(0, 0, 4, height(), cor);
  g.fillRect(0, height() - 1, width(), 1, cor::linha);
  g.fillRect(width() - 1, 0, 1, height(), cor::linha);
}

// Only the left button selects, and only when aoClicar has been assigned.
void CabecalhoFaixa::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && aoClicar) aoClicar();
}

// --- a vista ------------------------------------------------------------------------

ArranjoVista::ArranjoVista(oficina::Oficina& of, oficina::Vista& vista, QWidget* pai)
    : QAbstractScrollArea(pai), of_(of), vista_(vista) {
  // This object name is what the stylesheet's #arranjo selectors scope to.
  setObjectName("arranjo");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(estilo());
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Tracking lets mouseMoveEvent run with no button held, for the hovered automation point and the
  // clip cursors.
  viewport()->setMouseTracking(true);
  // paintEvent fills every rect it is asked for, so Qt need not clear the background first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  horizontalScrollBar()->setSingleStep(20);
  // The vertical arrow step scrolls half a track row.
  verticalScrollBar()->setSingleStep(ALT_FAIXA / 2);

  // colunaCab_ is the visible window of the header column below TOPO; interno_ holds all headers
  // at content coordinates and is moved by -rolY to scroll them.
  colunaCab_ = new QWidget(viewport());
  colunaCab_->setObjectName("coluna-cab");
  interno_ = new QWidget(colunaCab_);
  // Order matters: construirCanto pushes its four buttons into botoes_ first (indices 0..3, used
  // by the connects below) and construirAdd the next four (indices 4..7, placed by
  // posicionarFilhos).
  construirCanto();
  construirAdd(interno_);
}

ArranjoVista::~ArranjoVista() = default;

void ArranjoVista::construirCanto() {
  cantoRegua_ = new QWidget(viewport());
  cantoRegua_->setObjectName("canto-regua");
  rotuloComp_ = new QLabel(cantoRegua_);
  rotuloComp_->setObjectName("comp");
  struct B {
    const char* face;
    const char* dica;
  } bs[] = {{"−8", "Tirar 8 compassos do fim"}, {"+8", "Pôr 8 compassos no fim"}, {"−", "Afastar"}, {"+", "Aproximar"}};
  // Object names are "bt-" plus the face text.
  for (const auto& b : bs)
    botoes_.push_back(botaoPequeno(QString::fromUtf8(b.face), QString("bt-") + QString::fromUtf8(b.face),
                                   QString::fromUtf8(b.dica), cantoRegua_));
  // Uses the current cab_; ajustarColuna calls it again when the column width changes.
  posicionarCanto();
  connect(botoes_[0], &QPushButton::clicked, this, [this] {
    if (of_.est.p.compassos <= 8) return;  // nada muda: nenhum passo de desfazer vazio
    // Only the length changes here; the rebuild after the edit is left to whatever mudar triggers.
    of_.mudar([](Projeto& p) { oficina::menos8(p); });
  });
  connect(botoes_[1], &QPushButton::clicked, this, [this] { of_.mudar([](Projeto& p) { oficina::mais8(p); }); });
  // Zoom changes only the view's est.px, not the project, so it redraws directly instead of going
  // through mudar.
  connect(botoes_[2], &QPushButton::clicked, this, [this] {
    of_.est.px = oficina::zoomMenos(of_.est.px);
    desenharArranjo();
  });
  connect(botoes_[3], &QPushButton::clicked, this, [this] {
    of_.est.px = oficina::zoomMais(of_.est.px);
    desenharArranjo();
  });
}

// Height that shows every row without vertical scrolling: the top band, all rows and the add line,
// plus the horizontal scrollbar only when it has a range, plus the frame on both sides.
int ArranjoVista::alturaParaTudo() const {
  const auto* hb = horizontalScrollBar();
  return TOPO + altura_ + (hb->maximum() > 0 ? hb->sizeHint().height() : 0) + 2 * frameWidth();
}

void ArranjoVista::posicionarCanto() {
  cantoRegua_->setGeometry(0, ALT_SECOES, cab_, ALT_REGUA);
  // Na coluna estreita os quatro botões se apertam à direita e o rótulo fica com o resto.
  const bool estreita = cab_ < CAB;
  // Wide column: 24 px buttons in 26 px steps from x 86, so the last ends at 86 + 3 × 26 + 24 =
  // 188 and the label gets 10..86. Narrow: 22 px buttons in 23 px steps ending 2 px before the
  // column edge, at x0 = cab_ - 94.
  const int larg = estreita ? 22 : 24, passo = larg + (estreita ? 1 : 2);
  const int x0 = estreita ? cab_ - 4 * passo - 2 : 86;
  rotuloComp_->setGeometry(estreita ? 6 : 10, 0, x0 - (estreita ? 6 : 10), ALT_REGUA);
  for (int i = 0; i < 4; ++i) botoes_[size_t(i)]->setGeometry(x0 + i * passo, 3, larg, 18);
}

void ArranjoVista::ajustarColuna() {
  // A window under 900 px wide switches to the narrow header column; nothing is re-laid out when
  // the width class is unchanged.
  const int novo = window() && window()->width() < 900 ? CAB_ESTREITO : CAB;
  if (novo == cab_) return;
  cab_ = novo;
  posicionarCanto();
  for (auto* c : cabs_) c->definirLargura(cab_);
  for (auto* c : cabsAuto_) c->definirLargura(cab_);
}

// Each lambda captures its own copy of the type string. The audio button asks for a file for a new
// track (nullopt) placed at the current position, converted from steps to bars by dividing by
// PASSOS.
void ArranjoVista::construirAdd(QWidget* pai) {
  struct B {
    const char* face;
    const char* tipo;
  } bs[] = {{"+ Bateria", "bateria"}, {"+ Synth", "synth"}, {"+ Sampler", "sampler"}, {"+ Áudio", "audio"}};
  int i = 0;
  for (const auto& b : bs) {
    auto* w = botaoPequeno(QString::fromUtf8(b.face), QString("bt-add-") + b.tipo, QString(), pai);
    w->setProperty("add", true);
    botoes_.push_back(w);
    const std::string tipo = b.tipo;
    connect(w, &QPushButton::clicked, this, [this, tipo] {
      if (tipo == "audio")
        pedirAudio(std::nullopt, of_.est.pos / PASSOS);
      else
        adicionarFaixa(tipo);
    });
    ++i;
  }
}

// Matches the visible text and returns the first button with it, or nullptr.
QPushButton* ArranjoVista::botao(const QString& face) const {
  for (auto* b : botoes_)
    if (b->text() == face) return b;
  return nullptr;
}

// Returns nullptr for any out-of-range index, including negatives.
CabecalhoFaixa* ArranjoVista::cabecalho(int i) const {
  return i >= 0 && size_t(i) < cabs_.size() ? cabs_[size_t(i)] : nullptr;
}

int ArranjoVista::rolX() const { return horizontalScrollBar()->value(); }
int ArranjoVista::rolY() const { return verticalScrollBar()->value(); }
// Width of the song in pixels, for example 64 bars × 24 px = 1536.
int ArranjoVista::larguraRaias() const { return of_.est.p.compassos * of_.est.px; }
// Bar (may be fractional) to viewport x: column width plus bar × px, rounded, minus the horizontal
// scroll. With cab_ 200, px 24, b 2.5 and scroll 30: 200 + 60 - 30 = 230.
int ArranjoVista::xDoCompasso(double b) const { return cab_ + int(std::lround(b * of_.est.px)) - rolX(); }

// Viewport y of a track's main row, or -1 when linhas_ has no such row.
int ArranjoVista::yDaFaixa(int i) const {
  for (const auto& l : linhas_)
    if (!l.automacao && l.faixa == i) return TOPO + l.y - rolY();
  return -1;
}

// Empty rect for bad indices; the clip is inset 4 px from the top and bottom of its row.
QRect ArranjoVista::retanguloClipe(int fi, int ci) const {
  const auto& p = of_.est.p;
  if (fi < 0 || size_t(fi) >= p.faixas.size()) return {};
  const auto& cl = p.faixas[size_t(fi)].clipes;
  if (ci < 0 || size_t(ci) >= cl.size()) return {};
  const Clipe& c = cl[size_t(ci)];
  return QRect(xDoCompasso(c.ini), yDaFaixa(fi) + 4, c.comp * of_.est.px, ALT_FAIXA - 8);
}

// at() throws for an out-of-range index; the block leaves a 1 px gap on each side so neighbouring
// sections stay apart.
QRect ArranjoVista::retanguloSecao(int i) const {
  const auto& s = of_.est.p.secoes.at(size_t(i));
  return QRect(xDoCompasso(s.ini) + 1, 0, s.comp * of_.est.px - 2, ALT_SECOES);
}

// --- reconstrução ---------------------------------------------------------------------

void ArranjoVista::desenharArranjo() {
  // Rows are laid out top to bottom: each track row, then its automation row when autoAberta is
  // set. Two tracks with the first one's automation open give rows at 0 (track 0), ALT_FAIXA (its
  // automation) and ALT_FAIXA + ALT_AUTO (track 1).
  const Projeto& p = of_.est.p;
  linhas_.clear();
  int y = 0;
  for (size_t i = 0; i < p.faixas.size(); ++i) {
    linhas_.push_back({false, int(i), y});
    y += ALT_FAIXA;
    if (p.faixas[i].autoAberta.value_or(false)) {
      linhas_.push_back({true, int(i), y});
      y += ALT_AUTO;
    }
  }
  // yAdd_ is where the add buttons start; altura_ is the full content height used by the scroll
  // ranges.
  yAdd_ = y;
  altura_ = y + ALT_ADD;
  rotuloComp_->setText(QString("%1 comp.").arg(p.compassos));
  // The ids before syncing let mostrarFaixaNova tell which track just arrived.
  const std::vector<std::string> antes = idsCab_;
  sincronizarCabecalhos();
  mini_.podar(p);
  // A rolagem sobrevive: as barras só mudam de faixa de valores.
  atualizarBarras();
  mostrarFaixaNova(antes);
  posicionarFilhos();
  // While playing, the engine's live position is used, otherwise the stored one; both are in steps
  // and become pixels through PASSOS and px.
  const double casa = tocando(of_) ? of_.motor()->posicao() : double(of_.est.pos);
  agulhaX_ = casa / PASSOS * of_.est.px;
  viewport()->update();
}

// Uma faixa que chegou (as de antes continuam) rola para a vista com a linha de adicionar
// logo abaixo dela; trocar de projeto não rola.
void ArranjoVista::mostrarFaixaNova(const std::vector<std::string>& antes) {
  // Nothing scrolls on the first build (antes empty) or when no track was added; if any old id is
  // gone, the list belongs to another project or changed otherwise, so it does not scroll either.
  if (antes.empty() || idsCab_.size() <= antes.size()) return;
  for (const auto& id : antes)
    if (std::find(idsCab_.begin(), idsCab_.end(), id) == idsCab_.end()) return;
  int nova = -1;
  // The first id that was not in antes is taken as the new track.
  for (size_t i = 0; i < idsCab_.size() && nova < 0; ++i)
    if (std::find(antes.begin(), antes.end(), idsCab_[i]) == antes.end()) nova = int(i);
  int topo = -1, fim = 0;
  // topo comes from the track row; fim grows to cover its automation row when present.
  for (const auto& l : linhas_)
    if (l.faixa == nova && topo < 0) topo = l.y, fim = l.y + ALT_FAIXA;
    else if (l.faixa == nova) fim = l.y + ALT_AUTO;
  if (topo < 0) return;
  if (nova == int(idsCab_.size()) - 1) fim = altura_;  // a última leva junto a linha de adicionar
  auto* vb = verticalScrollBar();
  // Scrolls the least needed: first so the bottom is visible, then the top wins if the row is
  // taller than the visible area.
  const int visivel = viewport()->height() - TOPO;
  int v = vb->value();
  if (fim > v + visivel) v = fim - visivel;
  if (topo < v) v = topo;
  vb->setValue(v);
}

// Headers are rebuilt wholesale only when the id list differs (add, remove or reorder); otherwise
// the existing ones are just refreshed from the project.
void ArranjoVista::sincronizarCabecalhos() {
  const Projeto& p = of_.est.p;
  std::vector<std::string> ids;
  ids.reserve(p.faixas.size());
  for (const auto& f : p.faixas) ids.push_back(f.id);
  if (ids != idsCab_) {
    // deleteLater rather than delete, so a header whose own signal led here is not destroyed while
    // its handler still runs; hide takes it out of sight at once.
    for (auto* c : cabs_) c->deleteLater(), c->hide();
    cabs_.clear();
    idsCab_ = ids;
    for (const auto& id : ids) {
      auto* c = new CabecalhoFaixa(interno_);
      c->definirLargura(cab_);
      cabs_.push_back(c);
      // Every handler captures the track id, not its index, and looks it up again with of_.faixa,
      // so it does nothing if the track is gone.
      connect(c->nome, &QLineEdit::editingFinished, this, [this, c, id] {
        Faixa* f = of_.faixa(id);
        if (!f) return;
        // If nomeDoCampo yields the current name, no edit is made and the field is reset to that
        // name, undoing whatever was typed.
        const std::string novo = oficina::nomeDoCampo(c->nome->text().toStdString(), f->nome);
        if (novo == f->nome) {
          c->nome->setText(QString::fromStdString(novo));
          return;
        }
        of_.mudar([&](Projeto&) {
          if (Faixa* x = of_.faixa(id)) x->nome = novo;
        });
      });
      connect(c->mudo, &QPushButton::clicked, this, [this, id] {
        of_.mudar([this, id](Projeto&) { if (Faixa* f = of_.faixa(id)) f->mudo = !f->mudo; }, false);
      });
      connect(c->solo, &QPushButton::clicked, this, [this, id] {
        of_.mudar([this, id](Projeto&) { if (Faixa* f = of_.faixa(id)) f->solo = !f->solo; }, false);
      });
      connect(c->automacao, &QPushButton::clicked, this, [this, id] { oficina::alternarLinhaAuto(of_, id); });
      // armada is written inside the lambda and read after mudar returns; the hint appears only
      // when the track became armed and abrirEntrada reports success.
      connect(c->armar, &QPushButton::clicked, this, [this, id] {
        bool armada = false;
        of_.mudar([&](Projeto& pr) { armada = oficina::alternarArmada(pr, id); }, false);
        if (armada && abrirEntrada && abrirEntrada())
          of_.aviso("Faixa armada. Ligue o ● de cima e dê play para gravar.", 4000);
      });
      connect(c->apagar, &QPushButton::clicked, this, [this, id] { apagarFaixa(id); });
      // sincronizando_ stops the setValue calls of the refresh loop from writing back to the
      // project. A mouse drag keeps one deslizar step open until sliderReleased.
      connect(c->volume, &QSlider::valueChanged, this, [this, c, id](int v) {
        if (sincronizando_) return;
        of_.deslizar([this, id, v](Projeto&) { if (Faixa* f = of_.faixa(id)) f->vol = v / 100.0; });
        // Teclado e roda mudam sem arrasto: cada mudança fecha o seu próprio passo.
        if (!c->volume->isSliderDown()) of_.terminarDeslize();
      });
      connect(c->volume, &QSlider::sliderReleased, this, [this] { of_.terminarDeslize(); });
      // Maps the id to the track's current index on each click, so reordering does not break
      // selection.
      c->aoClicar = [this, id] {
        for (size_t i = 0; i < of_.est.p.faixas.size(); ++i)
          if (of_.est.p.faixas[i].id == id) selecionarFaixa(int(i));
      };
      c->show();
    }
  }
  // From here on, cabs_[i] pairs with p.faixas[i]: the ids matched idsCab_ above, so both lists
  // have the same length and order.
  sincronizando_ = true;
  for (size_t i = 0; i < cabs_.size(); ++i) {
    const Faixa& f = p.faixas[i];
    CabecalhoFaixa* c = cabs_[i];
    c->definirCor(QColor(QString::fromStdString(f.cor)));
    const QString nome = QString::fromStdString(f.nome);
    // The text is not replaced while the field has focus, so a name being typed survives a
    // refresh.
    if (!c->nome->hasFocus() && c->nome->text() != nome) c->nome->setText(nome);
    const QString rotuloVol = "Volume de " + nome;
    if (c->volume->accessibleName() != rotuloVol) c->volume->setAccessibleName(rotuloVol);
    // Stores this track's mixer volume address as a dynamic property on the slider.
    c->volume->setProperty("endereco", QString::fromStdString(enderecoMixer(f.id, "vol")));
    const QString dica = QString::fromStdString(oficina::dicaCabecalho(f));
    if (c->toolTip() != dica) c->setToolTip(dica);
    marcar(c->mudo, "ligado", f.mudo);
    marcar(c->solo, "ligado", f.solo);
    marcar(c->automacao, "ligado", f.autoAberta.value_or(false));
    marcar(c->armar, "ligado", f.armada.value_or(false));
    // The arm button is shown only for audio tracks.
    c->armar->setVisible(f.tipo == TipoFaixa::Audio);
    // Not moved while the user holds it, so the handle doesn't jump under the pointer.
    if (!c->volume->isSliderDown()) c->volume->setValue(int(std::lround(f.vol * 100)));
    const bool sel = of_.est.sel.f && *of_.est.sel.f == f.id;
    if (sel != c->selecionada) {
      c->selecionada = sel;
      c->update();
    }
  }
  sincronizando_ = false;
  // As linhas de automação: o select dos alvos e "limpar".
  size_t n = 0;
  for (const auto& l : linhas_) {
    if (!l.automacao) continue;
    Faixa& f = of_.est.p.faixas[size_t(l.faixa)];
    if (n == cabsAuto_.size()) {
      auto* c = new CabecalhoAuto(interno_);
      c->definirLargura(cab_);
      connect(c->alvo, &QComboBox::currentIndexChanged, this, [this, c](int i) {
        if (i < 0 || sincronizando_) return;
        oficina::escolherAlvo(of_, c->faixa, c->alvo->itemData(i).toString().toStdString());
      });
      connect(c->limpar, &QPushButton::clicked, this, [this, c] { oficina::limparPista(of_, c->faixa); });
      cabsAuto_.push_back(c);
    }
    CabecalhoAuto* c = cabsAuto_[n++];
    c->faixa = f.id;
    const Alvo visto = oficina::alvoVisto(f);
    std::string opcoes;
    const auto ops = oficina::opcoesAlvo(f);
    // The options are joined with the ASCII unit and record separators into a signature; the combo
    // is cleared and refilled only when the signature changes.
    for (const auto& o : ops) opcoes += o.chave + '\x1f' + o.rotulo + '\x1e';
    sincronizando_ = true;
    if (opcoes != c->opcoes) {
      c->opcoes = opcoes;
      c->alvo->clear();
      for (const auto& o : ops) c->alvo->addItem(QString::fromStdString(o.rotulo), QString::fromStdString(o.chave));
    }
    // findData gives -1 when the shown target isn't in the list, which clears the selection; the
    // handler ignores -1 and anything raised while sincronizando_ is set.
    c->alvo->setCurrentIndex(c->alvo->findData(QString::fromStdString(visto.chave)));
    sincronizando_ = false;
    // Positioned in interno_'s content coordinates, the same y as the row in linhas_.
    c->move(0, l.y);
    c->show();
  }
  for (size_t i = n; i < cabsAuto_.size(); ++i) cabsAuto_[i]->hide();
}

// The horizontal range adds 40 px of slack past the song end. With lanes 1536 px, viewport 1000
// and cab_ 200, the visible lane width is 800 and the maximum is 1536 + 40 - 800 = 776. Vertically
// the content height is compared with the area below TOPO.
void ArranjoVista::atualizarBarras() {
  const int vw = viewport()->width(), vh = viewport()->height();
  auto* hb = horizontalScrollBar();
  hb->setPageStep(std::max(1, vw - cab_));
  hb->setRange(0, std::max(0, larguraRaias() + 40 - (vw - cab_)));
  auto* vb = verticalScrollBar();
  vb->setPageStep(std::max(1, vh - TOPO));
  vb->setRange(0, std::max(0, altura_ - (vh - TOPO)));
}

void ArranjoVista::posicionarFilhos() {
  const int vh = viewport()->height();
  colunaCab_->setGeometry(0, TOPO, cab_, std::max(0, vh - TOPO));
  interno_->setGeometry(0, -rolY(), cab_, altura_);
  for (const auto& l : linhas_)
    if (!l.automacao) cabs_[size_t(l.faixa)]->move(0, l.y);
  // A linha de adicionar: 2 × 2 botões na coluna dos cabeçalhos.
  const int larg = (cab_ - 10 - 6) / 2;
  for (int i = 0; i < 4; ++i) {
    QPushButton* b = botoes_[size_t(4 + i)];
    b->setGeometry(10 + (i % 2) * (larg + 4), yAdd_ + 6 + (i / 2) * 26, larg, 22);
  }
}

void ArranjoVista::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The column width can change with the window, which changes both the scroll ranges and every
  // child's geometry, so the order is column, then ranges, then children.
  ajustarColuna();
  atualizarBarras();
  posicionarFilhos();
}

// The deltas are ignored: painting reads rolX and rolY directly, so a full repaint suffices, and
// only the header stack has to follow the vertical scroll.
void ArranjoVista::scrollContentsBy(int, int) {
  interno_->move(0, -rolY());
  viewport()->update();
}

// Only headers whose state changed are repainted; then the lane area, since clip highlighting
// depends on the selected track.
void ArranjoVista::marcarSelecao() {
  const auto& p = of_.est.p;
  for (size_t i = 0; i < cabs_.size() && i < p.faixas.size(); ++i) {
    const bool sel = of_.est.sel.f && *of_.est.sel.f == p.faixas[i].id;
    if (sel != cabs_[i]->selecionada) {
      cabs_[i]->selecionada = sel;
      cabs_[i]->update();
    }
  }
  viewport()->update(QRect(cab_, TOPO, viewport()->width() - cab_, viewport()->height() - TOPO));
}

// Repaints the lane area only, below TOPO and right of the header column.
void ArranjoVista::desenharSelecao() {
  viewport()->update(QRect(cab_, TOPO, viewport()->width() - cab_, viewport()->height() - TOPO));
}

// Finds the first clip with that id and repaints its rect; an unknown id repaints nothing.
void ArranjoVista::redesenharClipe(const std::string& idClipe) {
  const auto& p = of_.est.p;
  for (size_t fi = 0; fi < p.faixas.size(); ++fi)
    for (size_t ci = 0; ci < p.faixas[fi].clipes.size(); ++ci)
      if (p.faixas[fi].clipes[ci].id == idClipe) {
        // A miniatura confere o clipe guardado: se ele mudou, é desenhada de novo na pintura.
        viewport()->update(retanguloClipe(int(fi), int(ci)));
        return;
      }
}

// casa is in steps. With seguir, a needle outside the window [off, off + w - 40] scrolls so it
// sits 40 px from the left edge. Needle 900 px, scroll 0, w 800: 900 > 760, so the scroll becomes
// 860.
void ArranjoVista::posicionarAgulha(double casa, bool seguir) {
  const double antigo = agulhaX_;
  agulhaX_ = casa / PASSOS * of_.est.px;
  if (seguir) {
    const int w = viewport()->width() - cab_;
    const int off = rolX();
    if (agulhaX_ < off || agulhaX_ > off + w - 40) {
      horizontalScrollBar()->setValue(std::max(0, int(agulhaX_ - 40)));
      return;  // a rolagem já repinta tudo
    }
  }
  atualizarAgulhaRegiao(antigo);
}

void ArranjoVista::atualizarAgulhaRegiao(double xAntigo) {
  const int h = viewport()->height();
  // Repaints a 5 px strip centred on the old and on the new needle position, enough for the 2 px
  // needle.
  const int a = cab_ + int(std::floor(xAntigo)) - rolX(), b = cab_ + int(std::floor(agulhaX_)) - rolX();
  viewport()->update(QRect(a - 2, 0, 5, h));
  viewport()->update(QRect(b - 2, 0, 5, h));
}

// --- pintura --------------------------------------------------------------------------

void ArranjoVista::paintEvent(QPaintEvent* e) {
  // Each band is clipped to its own rect intersected with the dirty rect: lanes first, then the
  // section bar and ruler, then the fixed corner and column background, and the needle last so it
  // lies over all of them.
  QPainter g(viewport());
  const QRect r = e->rect();
  const int w = viewport()->width(), h = viewport()->height();
  g.fillRect(r, cor::painel2);

  const QRect raias(cab_, TOPO, w - cab_, h - TOPO);
  if (r.intersects(raias)) {
    g.save();
    g.setClipRect(raias & r);
    pintarRaias(g, raias & r);
    g.restore();
  }
  const QRect secoes(cab_, 0, w - cab_, ALT_SECOES), regua(cab_, ALT_SECOES, w - cab_, ALT_REGUA);
  if (r.intersects(secoes)) {
    g.save();
    g.setClipRect(secoes & r);
    pintarSecoes(g, secoes & r);
    g.restore();
  }
  if (r.intersects(regua)) {
    g.save();
    g.setClipRect(regua & r);
    pintarRegua(g, regua & r);
    g.restore();
  }
  // Canto fixo e fundo da coluna dos cabeçalhos.
  if (r.left() < cab_) {
    g.fillRect(QRect(0, 0, cab_, TOPO), cor::painel);
    g.fillRect(QRect(0, TOPO, cab_, h - TOPO), cor::painel2);
    g.setPen(cor::apagado);
    QFont f = g.font();
    f.setPixelSize(11);
    g.setFont(f);
    g.drawText(QRect(10, 0, cab_ - 10, ALT_SECOES), Qt::AlignVCenter | Qt::AlignLeft, "Estrutura");
    g.fillRect(QRect(0, TOPO - 1, cab_, 1), cor::linha);
    g.fillRect(QRect(cab_ - 1, 0, 1, h), cor::linha);
  }
  // A agulha: 2 px verdes por todo o arranjo.
  const int xa = cab_ + int(std::floor(agulhaX_)) - rolX();
  // The needle starts 1 px left of the column edge so bar 0 is still visible; it is skipped once
  // scrolled behind the column or past the right edge.
  if (xa >= cab_ - 1 && xa < w) g.fillRect(QRect(xa, 0, 2, h), cor::verde);
}

// Each section is drawn as a coloured block inset 3 px top and bottom, with its upper-cased name
// in the background colour.
void ArranjoVista::pintarSecoes(QPainter& g, const QRect& r) {
  const auto& p = of_.est.p;
  g.fillRect(r, cor::painel);
  QFont f = g.font();
  f.setPixelSize(10);
  f.setBold(true);
  g.setFont(f);
  for (size_t i = 0; i < p.secoes.size(); ++i) {
    QRect s = retanguloSecao(int(i)).adjusted(0, 3, 0, -3);
    if (!s.intersects(r)) continue;
    g.fillRect(s, QColor(oficina::corDaSecao(p.secoes[i].nome)));
    g.setPen(cor::fundo);
    g.drawText(s.adjusted(6, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(p.secoes[i].nome).toUpper());
  }
}

// The loop span is drawn only when fim > ini, stronger when the loop is on. b0 and b1 cover the
// dirty rect plus one bar on each side; max(1, px) avoids a division by zero. r.left 200, cab_
// 200, scroll 0 and px 24 give b0 = max(0, -1) = 0.
void ArranjoVista::pintarRegua(QPainter& g, const QRect& r) {
  const auto& p = of_.est.p;
  const int px = of_.est.px;
  g.fillRect(r, cor::painel2);
  const int y0 = ALT_SECOES, y1 = TOPO;
  // A chave do loop por baixo dos traços.
  if (p.loop.fim > p.loop.ini) {
    const int xi = xDoCompasso(p.loop.ini), xf = xDoCompasso(p.loop.fim);
    const bool on = p.loop.ligado;
    g.fillRect(QRect(xi, y0, xf - xi, ALT_REGUA), comAlfa(cor::ambar, on ? 0.28 : 0.12));
    const QColor borda = on ? cor::ambar : comAlfa(cor::ambar, 0.5);
    g.fillRect(QRect(xi, y0, 2, ALT_REGUA), borda);
    g.fillRect(QRect(xf - 2, y0, 2, ALT_REGUA), borda);
  }
  const int b0 = std::max(0, (r.left() - cab_ + rolX()) / std::max(1, px) - 1);
  const int b1 = std::min(p.compassos, (r.right() - cab_ + rolX()) / std::max(1, px) + 1);
  QFont f = g.font();
  f.setPixelSize(10);
  g.setFont(f);
  const QColor traco(255, 255, 255, 70);
  for (int b = b0; b <= b1; ++b) {
    const int x = xDoCompasso(b);
    // Every 8th bar gets a full-height line; the others a 6 px tick at the bottom.
    if (b % 8 == 0)
      g.fillRect(QRect(x, y0, 1, ALT_REGUA), QColor(255, 255, 255, 110));
    else
      g.fillRect(QRect(x, y1 - 6, 1, 6), traco);
    // numeroNaRegua decides whether a label fits; labels are 1-based, so bar 0 reads "1".
    if (oficina::numeroNaRegua(b, px, p.compassos)) {
      const bool frase = b % 8 == 0;
      f.setBold(frase);
      g.setFont(f);
      g.setPen(frase ? cor::texto : cor::apagado);
      g.drawText(QPoint(x + 3, y0 + 12), QString::number(b + 1));
    }
  }
  g.fillRect(QRect(r.left(), y1 - 1, r.width(), 1), cor::linha);
}

// Layered bottom to top: the darker area past the song end, row backgrounds with a faint section
// tint and separators, the grid, the automation lanes, the clips and finally the time selection.
void ArranjoVista::pintarRaias(QPainter& g, const QRect& r) {
  const auto& p = of_.est.p;
  const int px = std::max(1, of_.est.px);
  const int w = viewport()->width();
  const int fimX = xDoCompasso(p.compassos);
  const int yFimFaixas = TOPO + yAdd_ - rolY();
  // Além do fim da música, mais escuro.
  if (fimX < w) g.fillRect(QRect(fimX, TOPO, w - fimX, r.bottom() + 1 - TOPO), cor::fundo);

  const int topo = r.top(), baixo = r.bottom();
  for (const auto& l : linhas_) {
    const int y = TOPO + l.y - rolY();
    const int alt = l.automacao ? ALT_AUTO : ALT_FAIXA;
    // Rows outside the dirty rect, or pointing at a track index that no longer exists, are
    // skipped.
    if (y > baixo || y + alt < topo || size_t(l.faixa) >= p.faixas.size()) continue;
    if (l.automacao) {
      g.fillRect(QRect(cab_, y, fimX - cab_, alt), cor::painel2);
      g.fillRect(QRect(cab_, y + alt - 1, fimX - cab_, 1), cor::linha);
      continue;  // a pista por cima da grade, abaixo
    }
    for (const auto& s : p.secoes) {
      QRect b(xDoCompasso(s.ini), y, s.comp * px, ALT_FAIXA);
      if (b.intersects(r)) g.fillRect(b, comAlfa(QColor(oficina::corDaSecao(s.nome)), 0.045));
    }
    g.fillRect(QRect(cab_, y + alt - 1, fimX - cab_, 1), cor::linha);
  }
  // Linhas da grade: fracas a cada compasso, mais fortes a cada 8.
  const int b0 = std::max(0, (r.left() - cab_ + rolX()) / px);
  const int b1 = std::min(p.compassos, (r.right() - cab_ + rolX()) / px + 1);
  // The grid stops where the track rows end (yAdd_), so the add line has none.
  const int yb = std::min(baixo + 1, yFimFaixas);
  if (yb > TOPO)
    for (int b = b0; b <= b1; ++b)
      g.fillRect(QRect(xDoCompasso(b), TOPO, 1, yb - TOPO),
                 b % 8 == 0 ? QColor(255, 255, 255, 30) : QColor(255, 255, 255, 10));

  for (const auto& l : linhas_) {
    const int y = TOPO + l.y - rolY();
    if (!l.automacao || y > baixo || y + ALT_AUTO < topo || size_t(l.faixa) >= p.faixas.size()) continue;
    pintarPista(g, p.faixas[size_t(l.faixa)], l.faixa, y);
  }

  // Clipes (o arrastado desenhado por último, onde está agora).
  const Gesto* gc = gesto_ && gesto_->tipo == Gesto::Clipe && gesto_->moveu ? gesto_.get() : nullptr;
  const auto& sel = of_.est.sel;
  for (const auto& l : linhas_) {
    if (l.automacao || size_t(l.faixa) >= p.faixas.size()) continue;
    const int y = TOPO + l.y - rolY();
    if (y > baixo || y + ALT_FAIXA < topo) continue;
    const Faixa& f = p.faixas[size_t(l.faixa)];
    const bool faixaSel = sel.f && *sel.f == f.id;
    for (const auto& c : f.clipes) {
      if (gc && !gc->copia && gc->faixa == l.faixa && c.id == gc->idClipe) continue;
      const int x = xDoCompasso(c.ini);
      if (x > r.right() || x + c.comp * px < r.left()) continue;
      pintarClipe(g, f, c, y, faixaSel && sel.c && *sel.c == c.id, 1.0, c.id);
    }
    if (gc && gc->faixa == l.faixa) {
      for (const auto& c : f.clipes)
        if (c.id == gc->idClipe) {
          Clipe v = c;
          v.ini = gc->ini;
          v.comp = gc->comp;
          // The ghost is drawn at 85 % opacity, selected, under a key with "~" appended, so its
          // thumbnail is kept apart from the original's in mini_.
          pintarClipe(g, f, v, y, true, 0.85, c.id + "~");
        }
    }
  }

  // A seleção de tempo: dos pés da régua até o fim do arranjo.
  if (of_.est.selecao) {
    const int xi = xDoCompasso(of_.est.selecao->ini), xf = xDoCompasso(of_.est.selecao->fim);
    QRect s(xi, TOPO, xf - xi, viewport()->height() - TOPO);
    g.fillRect(s, comAlfa(AZUL_CLARO, 0.13));
    g.fillRect(QRect(xi, TOPO, 1, s.height()), AZUL_CLARO);
    g.fillRect(QRect(xf - 1, TOPO, 1, s.height()), AZUL_CLARO);
  }
}

// Clipped to the lane, never left of the header column. With no points a dashed line shows the
// current value together with a hint. Otherwise the curve holds the first value from bar 0, runs
// through the points and holds the last value to the song end (compassos × PASSOS steps), with a
// translucent fill down to the lane bottom.
void ArranjoVista::pintarPista(QPainter& g, const Faixa& f, int fi, int y) {
  const int px = std::max(1, of_.est.px);
  const double x0 = xDoCompasso(0);
  const double largura = of_.est.p.compassos * px;
  const Alvo a = oficina::alvoMostrado(f);
  const QColor corFaixa(QString::fromStdString(f.cor));
  g.save();
  g.setClipRect(QRectF(std::max<double>(cab_, x0), y, largura, ALT_AUTO), Qt::IntersectClip);
  // A pista só marca a grade de 8 em 8 compassos.
  g.fillRect(QRectF(x0, y, largura, ALT_AUTO - 1), cor::painel2);
  for (int b = 0; b <= of_.est.p.compassos; b += 8) g.fillRect(QRect(xDoCompasso(b), y, 1, ALT_AUTO - 1), QColor(255, 255, 255, 30));
  g.setRenderHint(QPainter::Antialiasing);
  const auto* pts = f.auto_(a.chave);
  if (!pts || pts->empty()) {
    const double ly = y + oficina::yDoValor(norm(a, oficina::valorAtual(of_.est.p, f, a)));
    g.setPen(QPen(comAlfa(corFaixa, 0.6), 1.5, Qt::DashLine));
    g.drawLine(QPointF(x0, ly), QPointF(x0 + largura, ly));
    QFont fo = g.font();
    fo.setPixelSize(11);
    g.setFont(fo);
    g.setPen(cor::apagado);
    g.drawText(QPointF(x0 + 8, y + std::max(12.0, ly - y - 5)), QString::fromStdString(oficina::dicaPista(a)));
    g.restore();
    return;
  }
  const double S = of_.est.p.compassos * PASSOS;
  QPolygonF linha;
  linha << QPointF(x0, y + oficina::yDoValor(pts->front()[1]));
  for (const auto& q : *pts) linha << QPointF(x0 + oficina::xDoPasso(q[0], px), y + oficina::yDoValor(q[1]));
  linha << QPointF(x0 + oficina::xDoPasso(S, px), y + oficina::yDoValor(pts->back()[1]));
  QPolygonF area = linha;
  area << QPointF(linha.back().x(), y + ALT_AUTO) << QPointF(linha.front().x(), y + ALT_AUTO);
  g.setPen(Qt::NoPen);
  g.setBrush(comAlfa(corFaixa, 0.16));
  g.drawPolygon(area);
  g.setPen(QPen(corFaixa, 1.5));
  g.setBrush(Qt::NoBrush);
  g.drawPolyline(linha);
  for (size_t i = 0; i < pts->size(); ++i) {
    const bool sob = sobPonto_.first == fi && sobPonto_.second == int(i);
    g.setPen(QPen(corFaixa, 1.5));
    g.setBrush(sob ? corFaixa : cor::fundo);
    // linha[0] is the extra starting point, so point i sits at linha[i + 1]; the hovered point is
    // filled with the track colour.
    g.drawEllipse(linha[int(i) + 1], oficina::RAIO_PONTO, oficina::RAIO_PONTO);
  }
  g.restore();
}

// Viewport y of a track's automation row, or -1 when that row is closed.
int ArranjoVista::yDaPista(int i) const {
  for (const auto& l : linhas_)
    if (l.automacao && l.faixa == i) return TOPO + l.y - rolY();
  return -1;
}

QRect ArranjoVista::retanguloPista(int i) const {
  const int y = yDaPista(i);
  if (y < 0) return {};
  return QRect(xDoCompasso(0), y, of_.est.p.compassos * of_.est.px, ALT_AUTO);
}

void ArranjoVista::redesenharPista(int i) {
  const QRect r = retanguloPista(i);
  // Widened 6 px on each side so the round point markers near the lane's ends are repainted too.
  if (!r.isEmpty()) viewport()->update(r.adjusted(-6, 0, 6, 0));
}

CabecalhoAuto* ArranjoVista::cabecalhoAuto(int i) const {
  // A negative i turns into a huge size_t and fails this check. Only visible headers count, since
  // hidden pooled ones keep a stale faixa.
  if (size_t(i) >= of_.est.p.faixas.size()) return nullptr;
  for (auto* c : cabsAuto_)
    if (c->isVisible() && c->faixa == of_.est.p.faixas[size_t(i)].id) return c;
  return nullptr;
}

void ArranjoVista::pintarClipe(QPainter& g, const Faixa& f, const Clipe& c, int yLinha, bool sel, double opac,
                               const std::string& chave) {
  // The rect matches retanguloClipe, so painting and hit-testing agree. The thumbnail comes from
  // mini_, 11 px below the top under the label, and the label is clipped short of the resize
  // handle.
  const int px = of_.est.px;
  const QRect rc(xDoCompasso(c.ini), yLinha + 4, c.comp * px, ALT_FAIXA - 8);
  const QColor cor(QString::fromStdString(f.cor));
  g.setOpacity(opac);
  g.fillRect(rc, comAlfa(cor, 0.22));
  g.fillRect(QRect(rc.left(), rc.top(), rc.width(), 1), comAlfa(cor, 0.7));
  g.fillRect(QRect(rc.left(), rc.top(), 1, rc.height()), comAlfa(cor, 0.7));
  const QPixmap& pm = mini_.de(chave, f, c, of_.est.amostras, px, of_.est.p.bpm);
  g.drawPixmap(QPointF(rc.left(), rc.top() + 11), pm);
  if (rc.width() > 12) {
    g.save();
    g.setClipRect(rc.adjusted(0, 0, -BORDA, 0), Qt::IntersectClip);
    QFont fo = g.font();
    fo.setPixelSize(10);
    fo.setBold(true);
    g.setFont(fo);
    g.setPen(cor::texto);
    g.drawText(QPoint(rc.left() + 4, rc.top() + 10),
               QString::fromStdString(oficina::rotuloClipe(f, c, of_.est.amostras)));
    g.restore();
  }
  // A alça de tamanho: os 7 px da direita.
  g.fillRect(QRect(rc.right() - BORDA + 1, rc.top(), BORDA, rc.height()), comAlfa(cor, 0.35));
  if (sel) {
    g.setPen(QPen(Qt::white, 2));
    g.setBrush(Qt::NoBrush);
    g.drawRect(rc.adjusted(1, 1, -1, -1));
  }
  g.setOpacity(1.0);
}

// --- ponteiro -------------------------------------------------------------------------

int ArranjoVista::linhaEm(int y) const {
  // Returns an index into linhas_ (not a track index), or -1 for gaps, the add line or a row whose
  // track no longer exists.
  const int yc = y - TOPO + rolY();
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const int alt = linhas_[i].automacao ? ALT_AUTO : ALT_FAIXA;
    if (yc >= linhas_[i].y && yc < linhas_[i].y + alt)
      return size_t(linhas_[i].faixa) < of_.est.p.faixas.size() ? int(i) : -1;
  }
  return -1;
}

// Returns (track index, clip index). naBorda is set when the point is within the right BORDA px,
// the same strip painted as the resize handle.
std::optional<std::pair<int, int>> ArranjoVista::clipeEm(QPoint pt, bool* naBorda) const {
  if (pt.x() < cab_ || pt.y() < TOPO) return std::nullopt;
  const int li = linhaEm(pt.y());
  if (li < 0 || linhas_[size_t(li)].automacao) return std::nullopt;
  const int fi = linhas_[size_t(li)].faixa;
  const auto& cl = of_.est.p.faixas[size_t(fi)].clipes;
  // O de cima (o último desenhado) ganha.
  for (int ci = int(cl.size()) - 1; ci >= 0; --ci) {
    const QRect rc = retanguloClipe(fi, ci);
    if (rc.contains(pt)) {
      if (naBorda) *naBorda = pt.x() > rc.right() - BORDA;
      return std::make_pair(fi, ci);
    }
  }
  return std::nullopt;
}

void ArranjoVista::selecionarFaixa(int i) {
  // Selects the track with no clip selected.
  of_.est.sel = {of_.est.p.faixas[size_t(i)].id, std::nullopt};
  marcarSelecao();
  of_.redesenhar(oficina::Parte::Painel);
}

// Priority by position: the section bar cycles a section's name; the ruler starts a Regua gesture;
// an automation row starts a Pista gesture; a clip is selected and starts a Clipe gesture; an
// empty spot in a track selects the track and starts a time selection. Presses past the song end
// start neither a pista nor a selection.
void ArranjoVista::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = e->position().toPoint();
  auto& est = of_.est;
  const int x = pt.x(), y = pt.y();
  if (x < cab_) return;
  const double xr = x - cab_ + rolX();  // distância da borda esquerda da raia
  if (y < ALT_SECOES) {
    for (size_t i = 0; i < est.p.secoes.size(); ++i)
      if (retanguloSecao(int(i)).contains(pt)) {
        of_.mudar([i](Projeto& p) {
          if (i < p.secoes.size()) p.secoes[i].nome = oficina::proximaSecao(p.secoes[i].nome);
        });
        return;
      }
    return;
  }
  if (y < TOPO) {
    gesto_ = novoGesto(Gesto::Regua);
    gesto_->regua.emplace(est.p.loop, xr, est.px, est.p.compassos);
    return;
  }
  const int li = linhaEm(y);
  if (li < 0) return;
  const Linha& l = linhas_[size_t(li)];
  if (l.automacao) {
    if (xr > est.p.compassos * est.px) return;
    const std::string id = est.p.faixas[size_t(l.faixa)].id;
    gesto_ = novoGesto(Gesto::Pista);
    gesto_->faixa = l.faixa;
    gesto_->pista.emplace(of_, id, xr, y - (TOPO + l.y - rolY()), bool(e->modifiers() & Qt::AltModifier));
    if (!gesto_->pista->ativo()) gesto_.reset();  // Alt num ponto: já apagou
    redesenharPista(l.faixa);
    return;
  }
  bool borda = false;
  if (auto ac = clipeEm(pt, &borda)) {
    const Faixa& f = est.p.faixas[size_t(ac->first)];
    const Clipe& c = f.clipes[size_t(ac->second)];
    est.sel = {f.id, c.id};
    marcarSelecao();
    of_.redesenhar(oficina::Parte::Painel);
    gesto_ = novoGesto(Gesto::Clipe);
    auto& gc = *gesto_;
    gc.faixa = ac->first;
    gc.idClipe = c.id;
    gc.modo = borda ? oficina::Arrasto::Redimensionar : oficina::Arrasto::Mover;
    // Alt copies only when moving; on the resize handle Alt is ignored.
    gc.copia = !borda && (e->modifiers() & Qt::AltModifier);
    gc.x0 = x;
    gc.ini0 = gc.ini = c.ini;
    gc.comp0 = gc.comp = c.comp;
    gc.foto = of_.fotoGesto();
    return;
  }
  if (xr > est.p.compassos * est.px) return;
  selecionarFaixa(l.faixa);
  gesto_ = novoGesto(Gesto::Selecao);
  gesto_->selecao.emplace(xr, est.px, est.p.compassos);
}

// With no gesture, only hover feedback: the automation point under the pointer is lit and the
// cursor shows move or resize over clips.
void ArranjoVista::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  auto& est = of_.est;
  if (!gesto_) {
    // O ponto sob o ponteiro se acende.
    std::pair<int, int> sob{-1, -1};
    const int li = pt.x() >= cab_ && pt.y() >= TOPO ? linhaEm(pt.y()) : -1;
    if (li >= 0 && linhas_[size_t(li)].automacao) {
      const Linha& l = linhas_[size_t(li)];
      const Faixa& f = est.p.faixas[size_t(l.faixa)];
      const int k = oficina::pontoEm(f, oficina::alvoMostrado(f).chave, pt.x() - cab_ + rolX(),
                                     pt.y() - (TOPO + l.y - rolY()), est.px);
      if (k >= 0) sob = {l.faixa, k};
    }
    if (sob != sobPonto_) {
      if (sobPonto_.first >= 0) redesenharPista(sobPonto_.first);
      sobPonto_ = sob;
      if (sob.first >= 0) redesenharPista(sob.first);
    }
    bool borda = false;
    if (clipeEm(pt, &borda))
      viewport()->setCursor(borda ? Qt::SizeHorCursor : Qt::OpenHandCursor);
    else
      viewport()->unsetCursor();
    return;
  }
  const double xr = pt.x() - cab_ + rolX();
  Gesto& g = *gesto_;
  switch (g.tipo) {
    case Gesto::Pista: {
      const int y0 = yDaPista(g.faixa);
      if (y0 < 0) break;
      g.pista->mover(xr, pt.y() - y0);
      redesenharPista(g.faixa);
      break;
    }
    case Gesto::Regua:
      if (g.regua->mover(xr, est.p.loop)) {
        viewport()->update(QRect(cab_, 0, viewport()->width() - cab_, TOPO));
        // Creating a new loop also asks for the Topo part to be redrawn.
        if (g.regua->modo() == oficina::GestoRegua::Modo::Criar) of_.redesenhar(oficina::Parte::Topo);
      }
      break;
    case Gesto::Selecao: {
      auto s = g.selecao->mover(xr);
      if (s && g.selecao->moveu()) {
        est.selecao = oficina::SelecaoTempo{s->first, s->second};
        desenharSelecao();
      }
      break;
    }
    case Gesto::Clipe: {
      // compassosDoArrasto turns the pixel delta into whole bars; until the first whole bar the
      // press is not a drag, so a plain click never becomes a move.
      const int d = oficina::compassosDoArrasto(pt.x() - g.x0, est.px);
      if (!g.moveu && d == 0) return;
      const int y = yDaFaixa(g.faixa);
      const QRect antes(xDoCompasso(g.ini), y, g.comp * est.px, ALT_FAIXA);
      if (!g.moveu) {
        g.moveu = true;
        viewport()->setCursor(g.modo == oficina::Arrasto::Redimensionar ? Qt::SizeHorCursor : Qt::ClosedHandCursor);
      }
      // Always computed from the values at the press (ini0, comp0) and the total delta, never from
      // the previous preview.
      auto n = oficina::arrastarClipe(g.modo, g.ini0, g.comp0, d, est.p.compassos);
      g.ini = n.ini;
      g.comp = n.comp;
      // Só o que se mexeu: onde o clipe estava e onde está.
      const QRect depois(xDoCompasso(g.ini), y, g.comp * est.px, ALT_FAIXA);
      viewport()->update(antes.adjusted(-2, 0, 2, 0));
      viewport()->update(depois.adjusted(-2, 0, 2, 0));
      break;
    }
  }
}

void ArranjoVista::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !gesto_) return;
  // gesto_ is moved out first, so the gesture ends whichever branch runs.
  auto g = std::move(gesto_);
  auto& est = of_.est;
  switch (g->tipo) {
    case Gesto::Pista:
      g->pista->soltar();
      redesenharPista(g->faixa);
      break;
    case Gesto::Regua: {
      auto& r = *g->regua;
      if (r.moveu()) {
        // A moved loop is pushed to the engine and autosaved; a plain click in Mover or Criar mode
        // jumps to the whole bar under it, converted to steps.
        if (of_.motor()) of_.motor()->aplicarMix(est.p);
        of_.agendarAutoSalvar();
        of_.aviso(oficina::mensagemLoop(est.p.loop.ini, est.p.loop.fim));
      } else if (r.modo() == oficina::GestoRegua::Modo::Mover || r.modo() == oficina::GestoRegua::Modo::Criar) {
        irPara(of_, std::floor(r.b0()) * PASSOS);
      }
      break;
    }
    case Gesto::Selecao: {
      auto& s = *g->selecao;
      // A drag sends the playhead to the selection's start; a click clears the selection and, only
      // when stopped, jumps to the clicked bar.
      if (s.moveu() && est.selecao) {
        irPara(of_, est.selecao->ini * PASSOS);
        of_.aviso(oficina::mensagemSelecao(est.selecao->ini, est.selecao->fim), 3000);
      } else {
        est.selecao.reset();
        desenharSelecao();
        if (!tocando(of_)) irPara(of_, std::floor(s.b0()) * PASSOS);
      }
      break;
    }
    case Gesto::Clipe: {
      viewport()->unsetCursor();
      if (!g->moveu) break;
      // The track and clip are looked up again, since the project may have changed during the
      // drag.
      if (size_t(g->faixa) >= est.p.faixas.size()) break;
      Faixa& f = est.p.faixas[size_t(g->faixa)];
      auto it = std::find_if(f.clipes.begin(), f.clipes.end(), [&](const Clipe& c) { return c.id == g->idClipe; });
      if (it == f.clipes.end()) break;
      std::string id = g->idClipe;
      // A copy gets a fresh id and the new start; its length is the original's, since copies only
      // come from moving. The project is edited in place, overlaps are resolved for the moved or
      // new clip, and terminarGesto gets the snapshot from the press.
      if (g->copia) {
        Clipe k = *it;
        k.id = novoId("c");
        k.ini = g->ini;
        id = k.id;
        f.clipes.push_back(std::move(k));
      } else {
        it->ini = g->ini;
        it->comp = g->comp;
      }
      oficina::resolverSobreposicao(f, id, est.p.bpm);
      est.sel = {f.id, id};
      of_.terminarGesto(std::move(g->foto), true);
      break;
    }
  }
}

void ArranjoVista::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = e->position().toPoint();
  // Only empty spots in track rows count; clips, automation rows and the top band are ignored.
  if (pt.x() < cab_ || pt.y() < TOPO || clipeEm(pt)) return;
  const int li = linhaEm(pt.y());
  if (li < 0 || linhas_[size_t(li)].automacao) return;
  auto& est = of_.est;
  const int fi = linhas_[size_t(li)].faixa;
  const Faixa& f = est.p.faixas[size_t(fi)];
  // Pointer x to a whole bar: x 300, cab_ 200, scroll 0 and px 24 give 100 / 24 = 4.17, so bar 4.
  const int ini = int(std::floor((pt.x() - cab_ + rolX()) / double(std::max(1, est.px))));
  if (ini < 0 || ini >= est.p.compassos) return;
  // On an audio track this opens the file picker for this track at that bar instead of creating a
  // clip.
  if (f.tipo == TipoFaixa::Audio) {
    pedirAudio(f.id, ini);
    return;
  }
  // The bar is rounded down to a multiple of 4, so bar 6 gives block 4.
  const int bloco = ini - ini % 4;
  if (std::min(f.tipo == TipoFaixa::Bateria ? 8 : 4, est.p.compassos - bloco) < 1) return;
  const std::string idf = f.id;
  of_.mudar([this, idf, ini](Projeto& p) {
    Faixa* x = of_.faixa(idf);
    if (!x) return;
    // The new clip, when one is created, becomes the selection inside the same edit.
    if (const Clipe* c = oficina::criarClipeNoDuploClique(p, *x, ini)) of_.est.sel = {idf, c->id};
  });
}

bool ArranjoVista::viewportEvent(QEvent* ev) {
  // Tooltips: a section block shows how to cycle it, and an automation point shows its value
  // converted to real units and text. Anything else hides the tip and returns true, so the base
  // class shows none.
  if (ev->type() == QEvent::ToolTip) {
    auto* h = static_cast<QHelpEvent*>(ev);
    const QPoint pt = h->pos();
    if (pt.y() < ALT_SECOES && pt.x() >= cab_)
      for (size_t i = 0; i < of_.est.p.secoes.size(); ++i)
        if (retanguloSecao(int(i)).contains(pt)) {
          QToolTip::showText(h->globalPos(), DICA_SECAO, viewport());
          return true;
        }
    if (pt.x() >= cab_ && pt.y() >= TOPO) {
      const int li = linhaEm(pt.y());
      if (li >= 0 && linhas_[size_t(li)].automacao) {
        const Linha& l = linhas_[size_t(li)];
        const Faixa& f = of_.est.p.faixas[size_t(l.faixa)];
        const Alvo a = oficina::alvoMostrado(f);
        const int k = oficina::pontoEm(f, a.chave, pt.x() - cab_ + rolX(), pt.y() - (TOPO + l.y - rolY()), of_.est.px);
        if (k >= 0) {
          QToolTip::showText(h->globalPos(), QString::fromStdString(texto(a, real(a, (*f.auto_(a.chave))[size_t(k)][1]))),
                             viewport());
          return true;
        }
      }
    }
    QToolTip::hideText();
    ev->ignore();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(ev);
}

// --- faixas ---------------------------------------------------------------------------

void ArranjoVista::adicionarFaixa(const std::string& tipo) {
  // The selection is set to the new track inside the same edit, before f is moved into the list.
  of_.mudar([this, tipo](Projeto& p) {
    Faixa f = oficina::faixaAdicionada(p, tipo);
    of_.est.sel = {f.id, std::nullopt};
    p.faixas.push_back(std::move(f));
  });
}

// The target (track, or nullopt for a new one, and the start bar) is stored in the state before
// the picker callback runs, which only happens when one is assigned.
void ArranjoVista::pedirAudio(std::optional<std::string> faixa, int ini) {
  oficina::AlvoAudio alvo;
  alvo.f = std::move(faixa);
  alvo.ini = ini;
  of_.est.alvoAudio = alvo;
  if (abrirSeletorAudio) abrirSeletorAudio();
}

void ArranjoVista::apagarFaixa(const std::string& id) {
  Faixa* f = of_.faixa(id);
  if (!f) return;
  // The message is built before the edit, while the track still exists.
  const std::string msg = oficina::mensagemFaixaApagada(*f);
  of_.mudar([this, id](Projeto& p) {
    p.faixas.erase(std::remove_if(p.faixas.begin(), p.faixas.end(), [&](const Faixa& x) { return x.id == id; }),
                   p.faixas.end());
    // The selection is cleared only when it pointed at the deleted track.
    if (of_.est.sel.f && *of_.est.sel.f == id) of_.est.sel = {};
  });
  of_.aviso(msg);
}

}  // namespace velmo::ui
