#include "ui/soltar.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "oficina/arquivos.h"
#include "oficina/importar.h"
#include "oficina/oficina.h"
#include "ui/arranjo_vista.h"
#include "ui/editor_vista.h"
#include "ui/janela.h"

namespace velmo::ui {

namespace {

bool terminaEm(std::string s, const char* fim) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const std::string f(fim);
  return s.size() >= f.size() && s.compare(s.size() - f.size(), f.size(), f) == 0;
}

bool ehProjetoOuMidi(const std::string& c) {
  for (const char* e : {".velmodaw", ".json", ".mid", ".midi"})
    if (terminaEm(c, e)) return true;
  return false;
}

template <class T>
T* acima(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* t = qobject_cast<T*>(w)) return t;
  return nullptr;
}

}  // namespace

std::vector<std::string> arquivosDoArrasto(const QMimeData* m) {
  std::vector<std::string> r;
  if (!m || !m->hasUrls()) return r;
  for (const QUrl& u : m->urls()) {
    if (!u.isLocalFile()) continue;
    const std::string c = u.toLocalFile().toStdString();
    std::error_code e;
    if (!std::filesystem::is_directory(c, e)) {
      r.push_back(c);
      continue;
    }
    // Uma pasta solta: os áudios de dentro, em ordem de nome.
    std::vector<std::string> dentro;
    for (const auto& f : std::filesystem::directory_iterator(c, e)) {
      const std::string nome = f.path().string();
      for (const char* ext : {".wav", ".mp3", ".aif", ".aiff", ".flac", ".ogg", ".oga"})
        if (f.is_regular_file(e) && terminaEm(nome, ext)) {
          dentro.push_back(nome);
          break;
        }
    }
    std::sort(dentro.begin(), dentro.end());
    r.insert(r.end(), dentro.begin(), dentro.end());
  }
  return r;
}

SobreposicaoSoltar::SobreposicaoSoltar(QWidget* pai) : QWidget(pai) {
  setObjectName("soltar");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void SobreposicaoSoltar::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.fillRect(rect(), QColor(43, 124, 255, 36));
  QPen pen(QColor(43, 124, 255), 3, Qt::DashLine);
  g.setPen(pen);
  g.drawRect(rect().adjusted(6, 6, -7, -7));
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 1.6);
  f.setBold(true);
  g.setFont(f);
  g.setPen(QColor(220, 232, 255));
  g.drawText(rect(), Qt::AlignCenter, "Solte o áudio aqui");
}

Soltar::Soltar(Janela& janela, oficina::Oficina& of) : QObject(&janela), janela_(janela), of_(of) {
  janela_.setAcceptDrops(true);
  sobre_ = new SobreposicaoSoltar(&janela_);
  sobre_->setGeometry(janela_.rect());
  // Pela aplicação: campos de texto aceitam arrastos de texto, e os arquivos soltos em
  // cima deles também são da janela.
  qApp->installEventFilter(this);
}

Soltar::~Soltar() {
  if (qApp) qApp->removeEventFilter(this);
}

void Soltar::entrou() {
  ++contador_;
  sobre_->setGeometry(janela_.rect());
  sobre_->raise();
  sobre_->show();
}

void Soltar::saiu() {
  if (--contador_ <= 0) {
    contador_ = 0;
    sobre_->hide();
  }
}

bool Soltar::eventFilter(QObject* o, QEvent* e) {
  if (o == &janela_ && e->type() == QEvent::Resize) {
    sobre_->setGeometry(janela_.rect());
    return false;
  }
  const auto t = e->type();
  if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::DragLeave && t != QEvent::Drop) return false;
  auto* w = qobject_cast<QWidget*>(o);
  if (!w || w->window() != &janela_) return false;
  if (t == QEvent::DragLeave) {
    saiu();
    return false;
  }
  auto* d = static_cast<QDropEvent*>(e);
  if (!d->mimeData() || !d->mimeData()->hasUrls()) return false;
  if (t == QEvent::DragEnter) {
    entrou();
    d->acceptProposedAction();
    return true;
  }
  if (t == QEvent::DragMove) {
    d->acceptProposedAction();
    return true;
  }
  contador_ = 0;
  sobre_->hide();
  d->acceptProposedAction();
  const QPoint naJanela = w->mapTo(&janela_, d->position().toPoint());
  soltarArquivos(arquivosDoArrasto(d->mimeData()), naJanela);
  return true;
}

LugarSolto Soltar::lugarEm(QPoint naJanela) const {
  LugarSolto l;
  QWidget* sob = janela_.childAt(naJanela);
  if (!sob) return l;
  ArranjoVista* arr = janela_.arranjo();
  if (arr && sob == arr->viewport()) {
    const QPoint p = arr->viewport()->mapFrom(&janela_, naJanela);
    const auto& faixas = of_.est.p.faixas;
    for (int i = 0; i < int(faixas.size()); ++i) {
      const int y = arr->yDaFaixa(i);
      if (y < 0 || p.y() < y || p.y() >= y + ArranjoVista::ALT_FAIXA) continue;
      const int esquerda = arr->xDoCompasso(0);
      if (p.x() < esquerda) break;
      l.faixaRaia = faixas[size_t(i)].id;
      l.compassoRaia = int(std::floor(double(p.x() - esquerda) / std::max(1, of_.est.px)));
      break;
    }
    return l;
  }
  if (auto* grade = acima<GradePassos>(sob)) {
    const QPoint p = grade->mapFrom(&janela_, naJanela);
    const int v = (p.y() - GradePassos::CONTA_PX) / GradePassos::CASA_ALT;
    if (p.y() >= GradePassos::CONTA_PX && v >= 0 && v < int(VOZES.size())) l.voz = VOZES[size_t(v)].id;
  }
  l.noEditor = acima<EditorVista>(sob) != nullptr;
  return l;
}

void Soltar::soltarArquivos(const std::vector<std::string>& caminhos, QPoint naJanela) {
  if (caminhos.empty()) return;
  if (ehProjetoOuMidi(caminhos.front())) {
    oficina::abrirArquivo(of_, caminhos.front());
    return;
  }
  const LugarSolto l = lugarEm(naJanela);
  const auto& sel = of_.est.sel;
  if (l.voz && sel.f) {
    oficina::AlvoAudio a;
    a.bateria = *sel.f;
    a.voz = *l.voz;
    oficina::carregarEmInstrumento(of_, caminhos.front(), a);
    return;
  }
  std::optional<std::string> sampler;
  if (l.faixaRaia) {
    if (const Faixa* f = of_.faixa(*l.faixaRaia); f && f->tipo == TipoFaixa::Sampler) sampler = f->id;
  } else if (l.noEditor && sel.f) {
    if (const Faixa* f = of_.faixa(*sel.f); f && f->tipo == TipoFaixa::Sampler) sampler = f->id;
  }
  if (sampler) {
    oficina::AlvoAudio a;
    a.f = sampler;
    a.sampler = true;
    oficina::carregarEmInstrumento(of_, caminhos.front(), a);
    return;
  }
  oficina::AlvoAudio a;
  a.f = l.faixaRaia;
  a.ini = l.compassoRaia ? *l.compassoRaia : of_.est.pos / PASSOS;
  oficina::importarVarios(of_, caminhos, a);
}

}  // namespace velmo::ui
