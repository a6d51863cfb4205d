/*
 * Builds the window's top bar from three groups: the project name; transport and musical controls;
 * and account, file and export buttons. A custom flow layout wraps the groups onto new lines as
 * the width shrinks. Buttons are kept by id in botoes_. Most clicks run a named action on
 * of_.acoes, while the fields and combos write through definirNome, definirBpm, definirRaiz and
 * definirModo and then show the project's value back. The owner calls atualizar,
 * mostrarControladora, mostrarTocando and mostrarPosicao to pull fresh state from of_. The master
 * and DJ dialogs are created on first use and then reused.
 */
#include "ui/barra_topo.h"

#include "ui/dialogo_master.h"
#include "ui/dialogo_pasta_dj.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QKeyEvent>
#include <QLayout>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "projeto/musica.h"
#include "ui/tema.h"
#include "ui/teclas.h"

namespace velmo::ui {

namespace {

// Itens em linhas gulosas: cabe na linha, fica nela; senão começa outra. Itens escondidos
// não ocupam lugar. Serve aos grupos (um grupo largo demais quebra em linhas, sem espremer
// as faces dos botões) e à barra (os três grupos).
class LayoutFluxo : public QLayout {
 public:
  // espaco is the gap between items on one line, and entreLinhas is the gap between lines.
  LayoutFluxo(QWidget* pai, int espaco, int entreLinhas) : QLayout(pai), espaco_(espaco), entreLinhas_(entreLinhas) {}
  // The layout owns its items. takeAt returns nullptr once the list is empty, which ends the loop.
  ~LayoutFluxo() override {
    while (auto* i = takeAt(0)) delete i;
  }
  void addItem(QLayoutItem* i) override { itens_.append(i); }
  int count() const override { return int(itens_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < itens_.size() ? itens_[i] : nullptr; }
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < itens_.size() ? itens_.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Runs the same line-breaking pass as setGeometry but places nothing, so the height always
  // matches the real layout.
  int heightForWidth(int w) const override { return montar(QRect(0, 0, w, 0), false); }
  // The hint is everything on one line: widths summed with spacing, height of the tallest. Items
  // of 40 and 60 px with espaco 6 give 106 plus margins.
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (auto* i : itens_) {
      if (i->isEmpty()) continue;
      w += (w ? espaco_ : 0) + i->sizeHint().width();
      h = std::max(h, i->sizeHint().height());
    }
    auto m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
  }
  // The minimum width is the widest visible item, so at worst each item sits on its own line. The
  // height is the one at that width.
  QSize minimumSize() const override {
    int w = 0;
    for (auto* i : itens_)
      if (!i->isEmpty()) w = std::max(w, larguraMinima(i));
    auto m = contentsMargins();
    return {w + m.left() + m.right(), heightForWidth(w + m.left() + m.right())};
  }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    montar(r, true);
  }

 protected:
  // Onde o item i fica dentro da linha (x livre a partir de `x`); o padrão é em seguida.
  virtual int posicaoNaLinha(int /*i*/, const std::vector<int>& /*linha*/, int x, int /*largura*/,
                             const QRect& /*area*/) const {
    return x;
  }
  const QList<QLayoutItem*>& itens() const { return itens_; }
  int espaco() const { return espaco_; }
  // Um item que também quebra em linhas (um grupo) pode ficar mais estreito que a sua linha única.
  static int larguraMinima(QLayoutItem* i) {
    return i->hasHeightForWidth() ? i->minimumSize().width() : i->sizeHint().width();
  }
  // Uses the preferred width, shrunk to what is available but never below the minimum. With hint
  // 300 and minimum 120: available 200 gives 200, and available 80 gives 120, which overflows the
  // area.
  static int largura(QLayoutItem* i, int disponivel) {
    return std::min(i->sizeHint().width(), std::max(disponivel, larguraMinima(i)));
  }
  static int altura(QLayoutItem* i, int w) {
    return i->hasHeightForWidth() ? i->heightForWidth(w) : i->sizeHint().height();
  }

 private:
  // First pass: greedy line filling. An item opens a new line when the current line is not empty
  // and spacing plus its width would pass the area. The first item of a line is always accepted,
  // even if it is too wide. With width 300, espaco 6 and three 120 px items: 120, then 246, then
  // 372 > 300, so the third item wraps. Second pass: each line is as tall as its tallest item, and
  // shorter items are centred vertically.
  int montar(const QRect& r, bool aplicar) const {
    auto m = contentsMargins();
    QRect a = r.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    std::vector<std::vector<int>> linhas(1);
    int usado = 0;
    for (int i = 0; i < int(itens_.size()); ++i) {
      if (itens_[i]->isEmpty()) continue;
      const int w = largura(itens_[i], a.width());
      if (!linhas.back().empty() && usado + espaco_ + w > a.width()) {
        linhas.emplace_back();
        usado = 0;
      }
      usado += (linhas.back().empty() ? 0 : espaco_) + w;
      linhas.back().push_back(i);
    }
    int y = a.top();
    for (const auto& linha : linhas) {
      int alto = 0;
      for (int i : linha) alto = std::max(alto, altura(itens_[i], largura(itens_[i], a.width())));
      if (aplicar) {
        int x = a.left();
        for (int i : linha) {
          const int w = largura(itens_[i], a.width()), h = altura(itens_[i], w);
          // A subclass may push the item right, and the next item continues after wherever it
          // landed.
          const int xi = posicaoNaLinha(i, linha, x, w, a);
          itens_[i]->setGeometry(QRect(xi, y + (alto - h) / 2, w, h));
          x = xi + w + espaco_;
        }
      }
      y += alto + entreLinhas_;
    }
    // Removes the gap added after the last line. With nothing visible, only the margins remain.
    return y - entreLinhas_ - a.top() + m.top() + m.bottom();
  }
  int espaco_, entreLinhas_;
  QList<QLayoutItem*> itens_;
};

// Os três grupos (esquerda, centro, direita) numa linha quando cabem; senão quebram. Com
// os três numa linha o centro fica no meio; o grupo da direita sempre encosta à direita.
class LayoutBarra : public LayoutFluxo {
 public:
  // 16 px between groups and 6 px between wrapped lines.
  explicit LayoutBarra(QWidget* pai) : LayoutFluxo(pai, 16, 6) {}
  // Reports horizontal expansion so the bar is given spare width, which lets the right group sit
  // against the edge and the centre group sit in the middle.
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 protected:
  // Indexes follow the order of addWidget: 0 is left, 1 is centre, 2 is right. The right group
  // goes flush right but never before x, so it cannot overlap its neighbour.
  int posicaoNaLinha(int i, const std::vector<int>& linha, int x, int w, const QRect& a) const override {
    if (i == 2) return std::max(x, a.right() + 1 - w);
    if (i == 1 && linha.size() == 3) {
      const int fimLivre = a.right() + 1 - largura(itens()[2], a.width()) - espaco();
      // Centres the middle group but keeps it between x and the space before the right group.
      // Width 1000, right group 200, espaco 16: fimLivre is 784. A 400 px centre ideally starts at
      // 300 and may start no later than 384. The inner max keeps the clamp valid when that space
      // is already smaller than x.
      return std::clamp(a.left() + (a.width() - w) / 2, x, std::max(x, fimLivre - w));
    }
    return x;
  }
};

// A group is a plain widget with a 6 px/4 px flow layout and no margins; children are added
// through layout().
QWidget* grupo(QWidget* pai) {
  auto* w = new QWidget(pai);
  auto* l = new LayoutFluxo(w, 6, 4);
  l->setContentsMargins(0, 0, 0, 0);
  return w;
}

// Um controle com a legenda pequena embaixo.
QWidget* comLegenda(QWidget* controle, QWidget* legenda, QWidget* pai) {
  auto* w = new QWidget(pai);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(1);
  l->addWidget(controle, 0, Qt::AlignHCenter);
  l->addWidget(legenda, 0, Qt::AlignHCenter);
  return w;
}

QLabel* legenda(const QString& t, QWidget* pai) {
  auto* l = new QLabel(t, pai);
  l->setObjectName("legenda");
  return l;
}

}  // namespace

// Up and Down emit a ±0.5 BPM step instead of moving the cursor; every other key behaves as usual.
void CampoBpm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
    emit passo(e->key() == Qt::Key_Up ? 0.5 : -0.5);
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void CampoBpm::wheelEvent(QWheelEvent* e) {
  // One step per wheel event, whatever the size of the delta. Horizontal-only events are still
  // accepted, so they do not reach the parent.
  if (e->angleDelta().y() != 0) emit passo(e->angleDelta().y() > 0 ? 0.5 : -0.5);
  e->accept();
}

// Buttons are registered in botoes_ under their id, and later code reaches them only by that id. A
// repeated id would replace the earlier entry.
QPushButton* BarraTopo::novoBotao(const QString& id, const QString& face, const QString& dica) {
  auto* b = new QPushButton(face, this);
  b->setObjectName(id);
  if (!dica.isEmpty()) b->setToolTip(comTeclas(dica));
  // Os atalhos de tecla são da janela; botão com foco roubaria o Espaço.
  b->setFocusPolicy(Qt::NoFocus);
  botoes_[id] = b;
  return b;
}

BarraTopo::BarraTopo(oficina::Oficina& of, QWidget* pai) : QWidget(pai), of_(of) {
  setObjectName("barra");
  setAttribute(Qt::WA_StyledBackground);
  auto* lay = new LayoutBarra(this);
  lay->setContentsMargins(12, 7, 12, 7);

  // Esquerda: marca e nome.
  QWidget* esq = grupo(this);
  auto* marca = new QLabel("Velmo DAW", esq);
  marca->setObjectName("marca");
  auto* selo = new QLabel("v0.1", esq);
  selo->setObjectName("selo");
  nome_ = new QLineEdit(esq);
  nome_->setObjectName("nome");
  nome_->setAccessibleName("Nome da faixa");
  nome_->setPlaceholderText("Nome da faixa");
  nome_->setMinimumWidth(150);
  nome_->setFocusPolicy(Qt::ClickFocus);
  nome_->setMaximumWidth(220);
  esq->layout()->addWidget(marca);
  esq->layout()->addWidget(selo);
  auto* vao = new QWidget(esq);  // a marca respira antes do nome
  vao->setFixedSize(2, 1);
  esq->layout()->addWidget(vao);
  esq->layout()->addWidget(nome_);
  // ordem_ gets the controls in the order they are added across the three groups.
  ordem_.push_back(nome_);

  // Centro: transporte.
  QWidget* centro = grupo(this);
  auto add = [&](QWidget* w) {
    centro->layout()->addWidget(w);
    ordem_.push_back(w);
  };
  add(novoBotao("bt-inicio", "⏮", "Voltar ao começo (Home)"));
  add(novoBotao("bt-play", "▶", "Tocar e parar (Espaço)"));
  add(novoBotao("bt-loop", "⟲", "Loop (L). Arraste numa faixa para selecionar e aperte ⌘L, ou arraste na régua"));
  add(novoBotao("bt-metro", "♩", "Metrônomo (M)"));
  add(novoBotao("bt-gravar", "●", "Gravar o que tocar na controladora (R)"));
  add(novoBotao("bt-ctrl", "Controladora", "Ligar a controladora MIDI"));
  add(novoBotao("bt-vivo", "Ao vivo", "Ao vivo: lance clipes e cenas no tempo, como no Session do Ableton (Tab)"));
  // The play button keeps at least 44 px whichever face it shows.
  botoes_["bt-play"]->setMinimumWidth(44);

  pos_ = new QLabel("1.1.1", centro);
  pos_->setObjectName("pos");
  pos_->setAlignment(Qt::AlignCenter);
  centro->layout()->addWidget(comLegenda(pos_, legenda("compasso", centro), centro));
  ordem_.push_back(pos_);

  bpm_ = new CampoBpm(centro);
  bpm_->setObjectName("bpm");
  bpm_->setAccessibleName("BPM");
  bpm_->setFixedWidth(62);
  bpm_->setFocusPolicy(Qt::ClickFocus);
  bpm_->setAlignment(Qt::AlignCenter);
  centro->layout()->addWidget(comLegenda(bpm_, legenda("BPM", centro), centro));
  ordem_.push_back(bpm_);

  raiz_ = new QComboBox(centro);
  raiz_->setObjectName("raiz");
  // Item data is the index 0–11, and atualizar selects the root by that same index.
  for (int i = 0; i < 12; ++i) raiz_->addItem(QString::fromUtf8(NOMES_PT[i]), i);
  raiz_->setFocusPolicy(Qt::ClickFocus);
  modo_ = new QComboBox(centro);
  modo_->setObjectName("modo");
  // The data is the mode's name, parsed back with deNome when the user picks it.
  modo_->addItem("menor", "menor");
  modo_->addItem("maior", "maior");
  modo_->setFocusPolicy(Qt::ClickFocus);
  auto* tom = new QWidget(centro);
  auto* tl = new QHBoxLayout(tom);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(3);
  tl->addWidget(raiz_);
  tl->addWidget(modo_);
  auto* cap = new QWidget(centro);
  auto* cl = new QHBoxLayout(cap);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(0);
  cl->addWidget(legenda("tom · ", cap));
  // "8A" is only the initial text; atualizar replaces it with the project's value.
  camelot_ = legenda("8A", cap);
  camelot_->setObjectName("camelot");
  cl->addWidget(camelot_);
  QWidget* grupoTom = comLegenda(tom, cap, centro);
  grupoTom->setObjectName("tom");
  centro->layout()->addWidget(grupoTom);
  ordem_.push_back(raiz_);
  ordem_.push_back(modo_);

  medidor_ = new Medidor(false, centro);
  medidor_->setObjectName("medidor");
  medidor_->setAccessibleName("Nível do master");
  medidor_->setToolTip("Nível do master");
  medidor_->setFixedSize(140, 28);
  add(medidor_);

  // Direita: conta, ajuda, arquivos, exportação.
  QWidget* dir = grupo(this);
  auto addD = [&](QPushButton* b) {
    dir->layout()->addWidget(b);
    ordem_.push_back(b);
    return b;
  };
  // The account button starts hidden. Hidden items count as empty in LayoutFluxo, so it takes no
  // room.
  addD(novoBotao("bt-conta", "Entrar", ""))->hide();
  addD(novoBotao("bt-ajuda", "?", "Tutorial de início"));
  addD(novoBotao("bt-desfazer", "↶", "Desfazer (⌘Z)"));
  addD(novoBotao("bt-novo", "Novo", ""));
  addD(novoBotao("bt-demo", "Demo", ""));
  addD(novoBotao("bt-abrir", "Abrir", "Seus projetos na conta, ou um arquivo do computador"));
  addD(novoBotao("bt-salvar", "Salvar",
                 "Guarda na sua conta Velmo e abre igual no site, Mac e Windows (⌘S). Sem conta, baixa o arquivo com os áudios dentro"));
  addD(novoBotao("bt-midi", "MIDI", "Leva as notas para o Ableton, FL ou Logic"));
  addD(novoBotao("bt-stems", "Stems", "Um WAV por faixa, para abrir em qualquer DAW"));
  addD(novoBotao("bt-als", "Ableton", "Abre no Ableton Live 12: faixas, clipes, cenas do Ao vivo e o som da Velmo já gravado"));
  addD(novoBotao("bt-dj", "→ Velmo DJ", "Põe a faixa na coleção do Velmo DJ com BPM, tom e cues"));
  addD(novoBotao("bt-master", "✨ Master", "Velmo Master: masterização com IA, a mesma do plugin. Ouça antes e depois"));
  addD(novoBotao("bt-wav", "Exportar WAV", ""));
  marcar(botoes_["bt-wav"], "primario", true);

  lay->addWidget(esq);
  lay->addWidget(centro);
  lay->addWidget(dir);

  // Enablement is computed once here from of_; nothing in this file recomputes it later.
  botoes_["bt-stems"]->setEnabled(podeExportarAudio(of_));
  botoes_["bt-als"]->setEnabled(podeExportarAudio(of_));
  botoes_["bt-wav"]->setEnabled(podeExportarWav(of_));
  // O master e a pasta para DJ partem do mesmo render do WAV.
  botoes_["bt-master"]->setEnabled(podeExportarWav(of_));
  botoes_["bt-dj"]->setEnabled(podeExportarWav(of_));

  // Ações.
  connect(nome_, &QLineEdit::editingFinished, this, [this] {
    if (!nome_->isModified()) return;
    nome_->setModified(false);
    definirNome(of_, nome_->text().toStdString());
    nome_->setText(QString::fromStdString(of_.est.p.nome));
  });
  connect(bpm_, &QLineEdit::editingFinished, this, [this] {
    if (!bpm_->isModified()) return;
    bpm_->setModified(false);
    definirBpm(of_, bpm_->text().toStdString());
    bpm_->setText(QString::number(of_.est.p.bpm));
  });
  // Each step adds ±0.5 to the current BPM and goes through the same definirBpm path as typed
  // text.
  connect(bpm_, &CampoBpm::passo, this, [this](double d) {
    definirBpm(of_, std::to_string(of_.est.p.bpm + d));
    bpm_->setText(QString::number(of_.est.p.bpm));
  });
  // Fires only on a user choice, and writes only when the root actually differs.
  connect(raiz_, &QComboBox::activated, this, [this](int i) {
    if (i != of_.est.p.tom.raiz) definirRaiz(of_, i);
  });
  connect(modo_, &QComboBox::activated, this, [this](int i) {
    // Data that deNome does not recognise yields no value, and the pick is ignored.
    const auto m = deNome<ModoEscala>(modo_->itemData(i).toString().toStdString());
    if (m && *m != of_.est.p.tom.modo) definirModo(of_, *m);
  });
  connect(botoes_["bt-inicio"], &QPushButton::clicked, this, [this] { voltarAoComeco(of_); });
  connect(botoes_["bt-play"], &QPushButton::clicked, this, [this] { of_.acoes.executar("tocar"); });
  connect(botoes_["bt-loop"], &QPushButton::clicked, this, [this] { of_.acoes.executar("loop"); });
  connect(botoes_["bt-metro"], &QPushButton::clicked, this, [this] { of_.acoes.executar("metronomo"); });
  connect(botoes_["bt-gravar"], &QPushButton::clicked, this, [this] { of_.acoes.executar("gravar"); });
  connect(botoes_["bt-ctrl"], &QPushButton::clicked, this, [this] { of_.acoes.executar("controladora"); });
  connect(botoes_["bt-vivo"], &QPushButton::clicked, this, [this] { of_.acoes.executar("vivo"); });
  connect(botoes_["bt-desfazer"], &QPushButton::clicked, this, [this] { of_.acoes.executar("desfazer"); });
  connect(botoes_["bt-novo"], &QPushButton::clicked, this, [this] { of_.acoes.executar("novo"); });
  connect(botoes_["bt-demo"], &QPushButton::clicked, this, [this] { of_.acoes.executar("demo"); });
  connect(botoes_["bt-abrir"], &QPushButton::clicked, this, &BarraTopo::pedirAbrir);
  connect(botoes_["bt-salvar"], &QPushButton::clicked, this, &BarraTopo::pedirSalvar);
  connect(botoes_["bt-wav"], &QPushButton::clicked, this, &BarraTopo::pedirExportarWav);
  connect(botoes_["bt-midi"], &QPushButton::clicked, this, [this] { of_.acoes.executar("exportar-midi"); });
  connect(botoes_["bt-stems"], &QPushButton::clicked, this, [this] { of_.acoes.executar("exportar-stems"); });
  connect(botoes_["bt-als"], &QPushButton::clicked, this, [this] { of_.acoes.executar("exportar-ableton"); });
  connect(botoes_["bt-master"], &QPushButton::clicked, this, &BarraTopo::abrirMaster);
  connect(botoes_["bt-dj"], &QPushButton::clicked, this, [this] {
    oficina::mandarParaDJ(of_);
    abrirPastaDj();
  });
}

// Created once with the window as parent, then shown again on later clicks.
void BarraTopo::abrirMaster() {
  if (!dialogoMaster_) dialogoMaster_ = new DialogoMaster(of_, window());
  dialogoMaster_->mostrar();
}

void BarraTopo::abrirPastaDj() {
  if (!dialogoPastaDj_) dialogoPastaDj_ = new DialogoPastaDj(of_, window());
  dialogoPastaDj_->mostrar();
}

void BarraTopo::atualizar() {
  const Projeto& p = of_.est.p;
  marcar(botoes_["bt-master"], "ligado", p.master && p.master->ligado);
  // Fields being edited keep the user's text; the others follow the project.
  if (!nome_->hasFocus()) nome_->setText(QString::fromStdString(p.nome));
  if (!bpm_->hasFocus()) bpm_->setText(QString::number(p.bpm));
  // Brings the root into 0–11 even when it is negative: -1 gives ((-1 % 12) + 12) % 12 = 11, and
  // 14 gives 2.
  raiz_->setCurrentIndex(((p.tom.raiz % 12) + 12) % 12);
  // Index 1 is "maior", matching the order the items were added.
  modo_->setCurrentIndex(p.tom.modo == ModoEscala::Maior ? 1 : 0);
  camelot_->setText(QString::fromStdString(velmo::camelot(p.tom)));
  marcar(botoes_["bt-loop"], "ligado", p.loop.ligado);
  marcar(botoes_["bt-metro"], "ligado", metroLigado(of_));
  marcar(botoes_["bt-gravar"], "gravando", of_.est.midi.gravando);
  marcar(botoes_["bt-vivo"], "ligado", of_.est.aoVivo);
  mostrarControladora();
  if (window()) window()->setWindowTitle(QString::fromStdString(oficina::tituloJanela(p)));
}

void BarraTopo::mostrarControladora() {
  auto* b = botoes_["bt-ctrl"];
  const auto luz = oficina::luzControladora(of_);
  const int i = int(luz);
  // The "luz" property stores index + 1. An unset property reads as 0 and never matches, so the
  // icon is always painted on the first call and afterwards only when the light changes.
  if (b->property("luz").toInt() != i + 1) {
    // A luzinha: cinza sem entrada, verde com, branca com brilho a cada mensagem.
    static const QColor cores[] = {QColor("#3a4049"), QColor("#38e07b"), QColor("#ffffff")};
    QPixmap px(12, 12);
    px.fill(Qt::transparent);
    QPainter g(&px);
    g.setRenderHint(QPainter::Antialiasing);
    // The white state adds a translucent 12 px halo under the 6 px dot.
    if (luz == oficina::LuzControladora::Branca) {
      g.setBrush(QColor(255, 255, 255, 90));
      g.setPen(Qt::NoPen);
      g.drawEllipse(0, 0, 12, 12);
    }
    g.setBrush(cores[i]);
    g.setPen(Qt::NoPen);
    g.drawEllipse(3, 3, 6, 6);
    g.end();
    b->setIcon(QIcon(px));
    b->setProperty("luz", i + 1);
  }
  const QString dica = QString::fromStdString(of_.controladora.dica);
  // The tooltip comes from the controller, replacing the one set at construction, and is set only
  // when it changes.
  if (b->toolTip() != dica) b->setToolTip(dica);
  marcar(b, "aprendendo", of_.est.midi.aprendendo);
}

void BarraTopo::mostrarTocando(bool tocando) {
  auto* b = botoes_["bt-play"];
  b->setText(tocando ? "■" : "▶");
  marcar(b, "tocando", tocando);
}

void BarraTopo::mostrarPosicao(double casa) {
  const QString t = QString::fromStdString(oficina::textoPosicao(casa));
  // The label is touched only when the text changes, which skips redundant updates on frequent
  // position calls.
  if (pos_->text() != t) pos_->setText(t);
}

}  // namespace velmo::ui
