#include "ui/janela.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "oficina/gravacao.h"
#include "ui/arranjo_vista.h"
#include "ui/assistente_vista.h"
#include "ui/editor_vista.h"
#include "ui/efeitos_vista.h"
#include "ui/mixer_vista.h"
#include "ui/soltar.h"
#include "ui/tema.h"
#include "ui/teclas.h"
#include "ui/tutorial.h"
#include "ui/vivo_vista.h"

namespace velmo::ui {

namespace {
struct AbaInfo {
  const char* id;
  const char* rotulo;
};
constexpr AbaInfo ABAS[] = {
    {"editor", "Editor"}, {"mixer", "Mixer"}, {"efeitos", "Efeitos"}, {"sons", "Sons Velmo"}, {"assist", "✨ Assistente"}};
}  // namespace

Janela::Janela(QWidget* pai) : QWidget(pai) {
  setObjectName("janela");
  setWindowTitle("Velmo DAW");
  setMinimumSize(640, 560);
  setFocusPolicy(Qt::StrongFocus);
  quadroTimer_.setSingleShot(true);
  connect(&quadroTimer_, &QTimer::timeout, this, [this] {
    ++quadros_;
    if (of_) quadro(*of_);
  });
  pastaArquivos_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (pastaArquivos_.isEmpty()) pastaArquivos_ = QDir::homePath();
}

Janela::~Janela() = default;

void Janela::ligar(oficina::Oficina& of) {
  of_ = &of;
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);

  barra_ = new BarraTopo(of, this);
  l->addWidget(barra_);

  // A região de cima: o arranjo ou a grade do Ao vivo.
  rolo_ = new QWidget(this);
  rolo_->setObjectName("rolo");
  rolo_->setAttribute(Qt::WA_StyledBackground);
  rolo_->setMinimumHeight(200);
  l->addWidget(rolo_, 1);
  {
    regiao_ = new QStackedLayout(rolo_);
    regiao_->setContentsMargins(0, 0, 0, 0);
    arranjo_ = new ArranjoVista(of, *this, rolo_);
    arranjo_->abrirEntrada = [this] { return of_ && oficina::abrirEntrada(*of_); };
    regiao_->addWidget(arranjo_);
    vivo_ = new VivoVista(of, rolo_);
    regiao_->addWidget(vivo_);
  }

  painel_ = new QWidget(this);
  painel_->setObjectName("painel");
  painel_->setAttribute(Qt::WA_StyledBackground);
  auto* pl = new QVBoxLayout(painel_);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(0);
  linhaAbas_ = new QWidget(painel_);
  linhaAbas_->setObjectName("abas");
  auto* al = new QHBoxLayout(linhaAbas_);
  al->setContentsMargins(8, 0, 12, 0);
  al->setSpacing(2);
  pilha_ = new QStackedWidget(painel_);
  for (const auto& a : ABAS) {
    auto* b = new QPushButton(QString::fromUtf8(a.rotulo), linhaAbas_);
    b->setObjectName(QString("aba-") + a.id);
    b->setFocusPolicy(Qt::NoFocus);
    abas_[a.id] = b;
    al->addWidget(b);
    const QString id = a.id;
    connect(b, &QPushButton::clicked, this, [this, id] { mostrarAba(id); });
    if (id == "editor") {
      editor_ = new EditorVista(of, pilha_);
      editor_->abrirSeletorAudio = [this] { escolherAudio(this, *of_, dialogoAudio); };
      pilha_->addWidget(editor_);
      continue;
    }
    if (id == "mixer") {
      mixer_ = new MixerVista(of, pilha_);
      mixer_->setProperty("aba", id);
      pilha_->addWidget(mixer_);
      continue;
    }
    if (id == "efeitos") {
      efeitos_ = new EfeitosVista(of, pilha_);
      efeitos_->setProperty("aba", id);
      pilha_->addWidget(efeitos_);
      continue;
    }
    if (id == "assist") {
      servico_ = oficina::servicoProprio(of.armazem());
      assistente_ = new AssistenteVista(of, *servico_.estado, pilha_);
      assistente_->setProperty("aba", id);
      servico_.estado->aoMudarAssistente = [this] { assistente_->desenhar(); };
      servico_.estado->aoMudarConta = [this] { assistente_->desenhar(); };
      pilha_->addWidget(assistente_);
      continue;
    }
    // Abas cujos painéis ainda não existem mostram só o nome.
    auto* vazio = new QLabel(QString::fromUtf8(a.rotulo), pilha_);
    vazio->setObjectName("vazio");
    vazio->setAlignment(Qt::AlignCenter);
    vazio->setProperty("aba", id);
    pilha_->addWidget(vazio);
  }
  al->addStretch(1);
  auto* dica = new QLabel(
      "Clique duas vezes numa faixa para criar um clipe. Solte um WAV ou MP3 em qualquer lugar.", linhaAbas_);
  dica->setObjectName("dica");
  al->addWidget(dica);
  pl->addWidget(linhaAbas_);
  pl->addWidget(pilha_, 1);
  l->addWidget(painel_);

  aviso_ = new QLabel(this);
  aviso_->setObjectName("aviso");
  aviso_->setWordWrap(true);
  aviso_->setAlignment(Qt::AlignCenter);
  aviso_->setMaximumWidth(520);
  aviso_->setAttribute(Qt::WA_TransparentForMouseEvents);
  opacidade_ = new QGraphicsOpacityEffect(aviso_);
  opacidade_->setOpacity(0);
  aviso_->setGraphicsEffect(opacidade_);
  aviso_->hide();
  animAviso_ = new QParallelAnimationGroup(this);
  auto* fade = new QPropertyAnimation(opacidade_, "opacity", animAviso_);
  fade->setDuration(250);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  animPos_ = new QPropertyAnimation(aviso_, "pos", animAviso_);
  animPos_->setDuration(250);
  animPos_->setEasingCurve(QEasingCurve::OutCubic);
  animAviso_->addAnimation(fade);
  animAviso_->addAnimation(animPos_);

  relatorio_ = new Relatorio(this);

  connect(barra_, &BarraTopo::pedirAbrir, this, &Janela::abrir);
  connect(barra_, &BarraTopo::pedirSalvar, this, [this] { of_->acoes.executar("salvar"); });
  connect(barra_, &BarraTopo::pedirExportarWav, this, [this] { of_->acoes.executar("exportar-wav"); });
  connect(relatorio_, &Relatorio::cancelado, this, [this] { cancelarExportacao(*of_); });
  connect(barra_->botao("bt-ajuda"), &QPushButton::clicked, this, [this] { tutorial(0); });
  qApp->installEventFilter(this);
  arranjo_->abrirSeletorAudio = [this] { escolherAudio(this, *of_, dialogoAudio); };
  soltar_ = new Soltar(*this, of);
}

// --- Vista ---------------------------------------------------------------------

void Janela::redesenhar(const oficina::Sujas& s) {
  using oficina::Parte;
  for (uint32_t b = 1; b != 0; b <<= 1)
    if (s.partes & b) ++redesenhos_[b];
  if (s.tem(Parte::Topo)) desenharTopo();
  const bool aoVivo = of_ && of_->est.aoVivo;
  if (regiao_) regiao_->setCurrentWidget(aoVivo ? static_cast<QWidget*>(vivo_) : arranjo_);
  // No vivo, o redesenho completo reconstrói a grade no lugar do arranjo; um slot editado
  // embaixo (a miniatura dele) muda o nome e o tamanho na grade.
  if (aoVivo && (s.tem(Parte::Arranjo) || s.tem(Parte::Vivo) || !s.miniaturas.empty())) {
    vivo_->desenharVivo();
  } else if (s.tem(Parte::Arranjo)) {
    if (arranjo_) arranjo_->desenharArranjo();
    ajustarPainel();
    // A agulha e o mostrador de posição ficam no motor quando toca, senão no cursor.
    if (of_) posicionarAgulha(tocando(*of_) ? of_->motor()->posicao() : of_->est.pos, false);
  } else if (!s.miniaturas.empty() && arranjo_) {
    // Só as miniaturas dos clipes que mudaram; o resto do arranjo fica como está.
    for (const auto& id : s.miniaturas) arranjo_->redesenharClipe(id);
    miniaturas_ += int(s.miniaturas.size());
  }
  if (s.tem(Parte::Painel)) desenharPainel();
  if (editor_ && (s.tem(Parte::Editor) || s.tem(Parte::Painel))) editor_->desenharEditor();
  if (mixer_ && (s.tem(Parte::Mixer) || s.tem(Parte::Painel))) mixer_->desenharMixer();
  if (efeitos_ && (s.tem(Parte::Efeitos) || s.tem(Parte::Painel))) efeitos_->desenharEfeitos();
  if (depoisDeRedesenhar) depoisDeRedesenhar();
}

int Janela::redesenhos(oficina::Parte p) const {
  auto it = redesenhos_.find(uint32_t(p));
  return it == redesenhos_.end() ? 0 : it->second;
}

void Janela::desenharTopo() {
  if (barra_) barra_->atualizar();
}

void Janela::desenharPainel() {
  if (!of_) return;
  const QString ativa = QString::fromStdString(of_->est.aba);
  int i = 0;
  for (const auto& a : ABAS) {
    marcar(abas_[a.id], "ativa", ativa == a.id);
    if (ativa == a.id) pilha_->setCurrentIndex(i);
    ++i;
  }
  if (of_->motor()) oficina::pedirQuadro(*of_);
}

void Janela::posicionarAgulha(double casa, bool seguir) {
  if (barra_) barra_->mostrarPosicao(casa);
  if (arranjo_) arranjo_->posicionarAgulha(casa, seguir);  // arranjo
  if (editor_ && of_) editor_->posicionarAgulha(casa, tocando(*of_));
}

void Janela::animarVivo(double casa) {
  if (vivo_) vivo_->animar(casa);
}

void Janela::mostrarTocando(bool tocando) {
  if (barra_) barra_->mostrarTocando(tocando);
}

void Janela::desenharMedidor(double f) {
  if (barra_) barra_->medidor()->definir(f);
}

void Janela::desenharMedidoresMixer(const std::vector<std::pair<std::string, double>>& fracoes) {
  if (mixer_) mixer_->desenharMedidores(fracoes);
}

void Janela::mostrarAviso(const std::string& txt) {
  aviso_->setText(comTeclas(QString::fromStdString(txt)));
  // Uma linha quando cabe; quebra só acima de 520 px. O estilo (margem interna) entra
  // na medida mesmo antes de a janela aparecer.
  aviso_->ensurePolished();
  aviso_->setWordWrap(false);
  QSize s = aviso_->sizeHint();
  if (s.width() > 520) {
    aviso_->setWordWrap(true);
    s = QSize(520, aviso_->heightForWidth(520));
  }
  aviso_->resize(s);
  aviso_->raise();
  aviso_->show();
  animAviso_->stop();
  const int x = (width() - aviso_->width()) / 2;
  const int y = height() - 20 - aviso_->height();
  animPos_->setStartValue(QPoint(x, y + 30));
  animPos_->setEndValue(QPoint(x, y));
  animAviso_->start();
}

void Janela::esconderAviso() {
  animAviso_->stop();
  aviso_->hide();
  opacidade_->setOpacity(0);
}

void Janela::posicionarAviso(int deslocY) {
  if (!aviso_ || aviso_->isHidden()) return;
  if (animAviso_->state() == QAbstractAnimation::Running) {
    animAviso_->stop();
    opacidade_->setOpacity(1);
  }
  aviso_->move((width() - aviso_->width()) / 2, height() - 20 - aviso_->height() + deslocY);
}

void Janela::pedirQuadro() {
  if (quadroTimer_.isActive()) return;
  // Na taxa da tela (60 Hz quando ela não diz).
  double hz = screen() ? screen()->refreshRate() : 60.0;
  if (!(hz >= 20 && hz <= 500)) hz = 60;
  quadroTimer_.start(int(std::lround(1000.0 / hz)));
}

void Janela::mostrarRelatorio(const std::string& titulo, const std::string& texto, double progresso) {
  const QString t = QString::fromStdString(titulo), corpo = comTeclas(QString::fromStdString(texto));
  if (!relatorio_->isVisible() || relatorio_->windowTitle() != t)
    relatorio_->abrir(t, corpo, progresso >= 0);
  else
    relatorio_->definirTexto(corpo);
  if (progresso >= 0) relatorio_->definirProgresso(progresso);
  else relatorio_->concluir(corpo);
}

void Janela::fecharRelatorio() { relatorio_->hide(); }

// O filtro do diálogo de salvar pelo tipo do nome proposto.
QString filtroParaSalvar(const QString& proposto) {
  struct Tipo {
    const char* ext;
    const char* nome;
  };
  static const Tipo tipos[] = {{"velmodaw", "Projeto Velmo DAW"}, {"wav", "Áudio WAV"}, {"mid", "MIDI"},
                               {"zip", "Arquivo ZIP"}, {"als", "Projeto do Ableton Live"}};
  const QString ext = QFileInfo(proposto).suffix().toLower();
  for (const auto& t : tipos)
    if (ext == t.ext) return QString::fromUtf8(t.nome) + " (*." + t.ext + ");;Todos os arquivos (*)";
  return ext.isEmpty() ? QString() : QString("*.%1 (*.%1);;Todos os arquivos (*)").arg(ext);
}

std::optional<std::string> Janela::escolherOndeSalvar(const std::string& nomeProposto) {
  const QString proposto = QDir(pastaArquivos_).filePath(QString::fromStdString(nomeProposto));
  if (dialogoSalvar) return dialogoSalvar(proposto);
  const QString c = QFileDialog::getSaveFileName(this, "Salvar", proposto, filtroParaSalvar(proposto));
  if (c.isEmpty()) return std::nullopt;
  return c.toStdString();
}

void Janela::salvoEm(const std::string& caminho) {
  pastaArquivos_ = QFileInfo(QString::fromStdString(caminho)).absolutePath();
}

void Janela::abrir() {
  std::optional<std::string> c;
  if (dialogoAbrir) {
    c = dialogoAbrir();
  } else {
    const QString s = QFileDialog::getOpenFileName(this, "Abrir", pastaArquivos_,
                                                   "Projetos e MIDI (*.velmodaw *.mid *.midi *.json);;Todos os arquivos (*)");
    if (!s.isEmpty()) {
      pastaArquivos_ = QFileInfo(s).absolutePath();
      c = s.toStdString();
    }
  }
  if (c && !c->empty()) abrirArquivo(*of_, *c);
}

void Janela::tutorial(int n) {
  if (!tutorial_) tutorial_ = new Tutorial(*this, *of_);
  tutorial_->mostrar(n);
}

void Janela::mostrarAba(const QString& aba) {
  of_->est.aba = aba.toStdString();
  // A conta é lida quando o painel que precisa dela aparece pela primeira vez.
  if (aba == "assist" && servico_.estado && servico_.estado->conta.value("modo", "") == "carregando")
    oficina::carregarConta(*of_, *servico_.estado);
  desenharPainel();
}

// --- eventos -------------------------------------------------------------------

void Janela::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ajustarPainel();
  posicionarAviso(0);
}

void Janela::ajustarPainel() {
  if (!painel_) return;
  // Entre 240 px e 42 % da altura, sem espremer a região de cima abaixo de 200 px.
  const int alto = height();
  const int topo = barra_ ? barra_->heightForWidth(width()) : 50;
  int h = std::max(240, int(alto * 0.42));
  h = std::min(h, std::max(240, alto - topo - 200));
  // Quando falta pouco para o arranjo mostrar tudo (a linha de adicionar pela metade), o
  // painel cede esse pouco; com muitas faixas o arranjo rola e o painel fica como está.
  if (arranjo_ && of_ && !of_->est.aoVivo) {
    const int falta = arranjo_->alturaParaTudo() - (alto - topo - h);
    if (falta > 0 && falta <= ArranjoVista::ALT_ADD + 20) h = std::max(240, h - falta);
  }
  if (painel_->height() != h || painel_->minimumHeight() != h) painel_->setFixedHeight(h);
}

bool Janela::atalho(QKeyEvent* e) {
  if (!of_) return false;
  QWidget* foco = QApplication::focusWidget();
  // Home num deslizador é do controle (vai ao mínimo), não do transporte.
  if (e->key() == Qt::Key_Home && foco && foco->inherits("QAbstractSlider")) return false;
  oficina::FocoTeclado onde{digitandoEm(foco), relatorio_ && relatorio_->isVisible()};
  const oficina::Tecla t = teclaDoEvento(e);
  // ⌘S com o campo ainda aberto: o que foi digitado entra antes de salvar.
  if (onde.digitando && t.comando && t.caractere == 's')
    if (auto* le = qobject_cast<QLineEdit*>(foco)) emit le->editingFinished();
  return oficina::apertarTecla(*of_, t, onde);
}

void Janela::keyPressEvent(QKeyEvent* e) {
  // Chega aqui o que foi mandado à janela ou o que o foco não quis: a mesma tabela, com a
  // mesma regra de digitação (uma tecla que não casou lá não casa aqui).
  if (!atalho(e)) QWidget::keyPressEvent(e);
}

bool Janela::eventFilter(QObject* o, QEvent* ev) {
  // A tecla é vista no widget com o foco, antes dele: ⌘Z num campo desfaz o projeto, não
  // a digitação. Vale nesta janela e no relatório.
  if (ev->type() == QEvent::KeyPress && o->isWidgetType()) {
    QWidget* w = static_cast<QWidget*>(o);
    if (w->window() != this && w->window() != relatorio_) return false;
    QWidget* foco = QApplication::focusWidget();
    if (o != foco && foco) return false;  // o evento ainda vai chegar ao foco
    return atalho(static_cast<QKeyEvent*>(ev));
  }
  return QWidget::eventFilter(o, ev);
}

void Janela::closeEvent(QCloseEvent* e) {
  // Fechar no meio da espera do salvamento automático não pode perder a última mudança.
  if (of_) {
    if (auto* le = qobject_cast<QLineEdit*>(QApplication::focusWidget())) emit le->editingFinished();
    if (of_->autoSalvarPendente()) of_->autoSalvar();
    parar(*of_);
  }
  QWidget::closeEvent(e);
}

}  // namespace velmo::ui
