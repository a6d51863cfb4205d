#include "ui/vivo_vista.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "oficina/vivo.h"
#include "ui/dica.h"
#include "ui/tema.h"

namespace velmo::ui {

using namespace oficina;

namespace {
const char* const DICA =
    "Clique ▶ para lançar no próximo compasso · clique no nome para editar embaixo · ● ligado grava o que você "
    "tocar no arranjo · Tab volta ao arranjo";

QColor tinta(const std::string& cor, int alfa) {
  QColor c(QString::fromStdString(cor));
  if (!c.isValid()) c = cor::azul;
  c.setAlpha(alfa);
  return c;
}
}  // namespace

// A superfície desenhada. Sabe onde fica cada célula; o que fazer com um clique é da oficina.
class GradeVivo : public QWidget {
 public:
  explicit GradeVivo(VivoVista& v) : QWidget(&v), v_(v) {
    setObjectName("v-grade");
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  int colunas() const { return int(v_.of_.est.p.faixas.size()); }
  int larguraColuna() const {
    const int n = std::max(1, colunas());
    return std::max(VivoVista::COL_MIN, (width() - VivoVista::COL_CENAS) / n);
  }
  int xColuna(int c) const { return VivoVista::COL_CENAS + c * larguraColuna(); }
  int yLinha(int l) const { return VivoVista::ALT_CAB + l * VivoVista::ALT_SLOT; }
  int yParar() const { return yLinha(linhas); }

  QRect slot(int c, int l) const { return QRect(xColuna(c) + 3, yLinha(l) + 3, larguraColuna() - 6, VivoVista::ALT_SLOT - 6); }
  QRect lancar(int c, int l) const {
    const QRect s = slot(c, l);
    return QRect(s.left() + 6, s.top() + (s.height() - VivoVista::BOTAO) / 2, VivoVista::BOTAO, VivoVista::BOTAO);
  }
  QRect cena(int l) const { return QRect(6, yLinha(l) + 8, VivoVista::COL_CENAS - 12, VivoVista::ALT_SLOT - 16); }
  QRect parar(std::optional<int> c) const {
    if (!c) return QRect(6, yParar() + 4, VivoVista::COL_CENAS - 12, VivoVista::ALT_PARAR - 8);
    return QRect(xColuna(*c) + 3, yParar() + 4, larguraColuna() - 6, VivoVista::ALT_PARAR - 8);
  }

  QSize tamanhoIdeal() const {
    return QSize(VivoVista::COL_CENAS + std::max(1, colunas()) * VivoVista::COL_MIN,
                 yLinha(linhas) + VivoVista::ALT_PARAR + VivoVista::ALT_DICA);
  }

  // A célula sob o ponto: coluna (-1 = cenas) e linha (-1 = cabeçalho, `linhas` = paradas).
  bool celula(QPoint p, int& c, int& l) const {
    if (p.y() < VivoVista::ALT_CAB || p.y() >= yParar() + VivoVista::ALT_PARAR) return false;
    l = p.y() >= yParar() ? linhas : (p.y() - VivoVista::ALT_CAB) / VivoVista::ALT_SLOT;
    c = p.x() < VivoVista::COL_CENAS ? -1 : (p.x() - VivoVista::COL_CENAS) / larguraColuna();
    return c < colunas();
  }

  const Clipe* slotEm(int c, int l) const {
    const auto& fs = v_.of_.est.p.faixas;
    return c < 0 || c >= int(fs.size()) ? nullptr : oficina::slotEm(fs[size_t(c)], l);
  }

  int linhas = 4;
  double casa = 0;
  bool batida = false;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter g(this);
    g.fillRect(e->rect(), cor::fundo);
    g.setRenderHint(QPainter::Antialiasing, true);
    const Oficina& of = v_.of_;
    const auto& fs = of.est.p.faixas;
    const int W = larguraColuna();
    // Só as colunas à vista: com 64 faixas a área rolável é bem mais larga que a tela.
    const int c0 = std::max(0, (e->rect().left() - VivoVista::COL_CENAS) / W);
    const int c1 = std::min(int(fs.size()), (e->rect().right() - VivoVista::COL_CENAS) / W + 1);
    QFont base = g.font();
    QFont negrito = base;
    negrito.setBold(true);
    QFont pequena = base;
    pequena.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.85));

    // Canto e cabeçalhos.
    g.setFont(negrito);
    if (of.est.midi.gravando) {
      g.setPen(cor::vermelho);
      g.drawText(QRect(0, 0, VivoVista::COL_CENAS, VivoVista::ALT_CAB), Qt::AlignCenter, "● vira arranjo");
    } else {
      g.setPen(cor::apagado);
      g.drawText(QRect(0, 0, VivoVista::COL_CENAS, VivoVista::ALT_CAB), Qt::AlignCenter, "Cenas");
    }
    for (int c = c0; c < c1; ++c) {
      const Faixa& f = fs[size_t(c)];
      g.fillRect(QRect(xColuna(c) + 3, 4, W - 6, 3), tinta(f.cor, 255));
      g.setPen(cor::texto);
      g.drawText(QRect(xColuna(c) + 6, 8, W - 12, VivoVista::ALT_CAB - 8), Qt::AlignVCenter | Qt::AlignLeft,
                 g.fontMetrics().elidedText(QString::fromStdString(f.nome), Qt::ElideRight, W - 12));
    }
    g.setFont(base);

    const bool piscaBranco = (QDateTime::currentMSecsSinceEpoch() / 500) % 2 == 0;
    const auto estado = estadoVivo(of);
    for (int l = 0; l < linhas; ++l) {
      // Botão de cena.
      const QRect rc = cena(l);
      g.setPen(QPen(cor::linha, 1));
      g.setBrush(cor::painel);
      g.drawRoundedRect(rc, 5, 5);
      g.setPen(cor::texto);
      g.drawText(rc, Qt::AlignCenter, QString("▶ %1").arg(l + 1));
      for (int c = c0; c < c1; ++c) {
        const Faixa& f = fs[size_t(c)];
        const QRect r = slot(c, l);
        const Clipe* s = slotEm(c, l);
        if (!s) {
          g.setPen(QPen(cor::linha, 1, Qt::DashLine));
          g.setBrush(Qt::NoBrush);
          g.drawRoundedRect(r, 5, 5);
          continue;
        }
        const VistaSlot vs = vistaSlot(of, estado, f, *s, casa);
        g.setPen(vs.tocando ? QPen(tinta(f.cor, 255), 2)
                 : vs.naFila && piscaBranco ? QPen(Qt::white, 2)
                 : vs.selecionado         ? QPen(QColor(255, 255, 255, 90), 1)
                                          : QPen(Qt::NoPen));
        g.setBrush(tinta(f.cor, vs.tocando ? 110 : 45));
        g.drawRoundedRect(r, 5, 5);
        if (vs.tocando && batida) {
          g.setPen(QPen(QColor(255, 255, 255, 50), 2));
          g.setBrush(Qt::NoBrush);
          g.drawRoundedRect(r.adjusted(3, 3, -3, -3), 4, 4);
        }
        // O "▶".
        const QRect rl = lancar(c, l);
        g.setPen(Qt::NoPen);
        g.setBrush(vs.tocando ? cor::verde : QColor(255, 255, 255, 30));
        g.drawEllipse(rl);
        g.setPen(vs.tocando ? cor::fundo : cor::texto);
        g.drawText(rl, Qt::AlignCenter, "▶");
        // Nome e comprimento.
        const int xt = rl.right() + 8;
        const int wt = std::max(10, r.right() - 6 - xt);
        g.setPen(cor::texto);
        g.drawText(QRect(xt, r.top() + 6, wt, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   g.fontMetrics().elidedText(QString::fromStdString(nomeSlot(f, *s, of.est.amostras)),
                                              Qt::ElideRight, wt));
        g.setFont(pequena);
        g.setPen(cor::apagado);
        g.drawText(QRect(xt, r.top() + 24, wt, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QString("%1 comp.").arg(s->comp));
        g.setFont(base);
        if (vs.tocando) g.fillRect(QRect(r.left(), r.bottom() - 2, int(r.width() * vs.progresso), 3), tinta(f.cor, 255));
      }
    }

    // Paradas.
    g.setPen(QPen(cor::linha, 1));
    g.setBrush(cor::painel);
    g.drawRoundedRect(parar(std::nullopt), 5, 5);
    g.setPen(cor::texto);
    g.drawText(parar(std::nullopt), Qt::AlignCenter, "■ tudo");
    for (int c = c0; c < c1; ++c) {
      g.setPen(QPen(cor::linha, 1));
      g.setBrush(cor::painel2);
      g.drawRoundedRect(parar(c), 5, 5);
      g.setPen(cor::apagado);
      g.drawText(parar(c), Qt::AlignCenter, "■");
    }
    g.setPen(cor::apagado);
    g.drawText(QRect(8, yParar() + VivoVista::ALT_PARAR, std::max(width(), 200) - 16, VivoVista::ALT_DICA),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(DICA));
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    int c = 0, l = 0;
    const QPoint p = e->position().toPoint();
    if (!celula(p, c, l)) return;
    Oficina& of = v_.of_;
    const auto& fs = of.est.p.faixas;
    if (l == linhas) {
      if (c < 0 && parar(std::nullopt).contains(p)) pararTodas(of);
      else if (c >= 0 && parar(c).contains(p)) lancarSlot(of, fs[size_t(c)].id, std::nullopt);
      return;
    }
    if (c < 0) {
      if (cena(l).contains(p)) lancarCena(of, l);
      return;
    }
    const Clipe* s = slotEm(c, l);
    if (!s) return;
    const std::string fid = fs[size_t(c)].id, id = s->id;
    if (lancar(c, l).adjusted(-4, -4, 4, 4).contains(p)) lancarSlot(of, fid, l);
    else selecionarSlot(of, fid, id);
  }

  void mouseDoubleClickEvent(QMouseEvent* e) override {
    int c = 0, l = 0;
    const QPoint p = e->position().toPoint();
    if (e->button() != Qt::LeftButton || !celula(p, c, l) || c < 0 || l >= linhas) return;
    if (!slotEm(c, l)) criarSlot(v_.of_, v_.of_.est.p.faixas[size_t(c)].id, l);
  }

  bool event(QEvent* e) override {
    return responderDica(e, this, [this](QPoint p) { return dica(p); }) || QWidget::event(e);
  }

 public:
  QString dica(QPoint p) const {
    int c = 0, l = 0;
    if (!celula(p, c, l)) return {};
    if (l == linhas) {
      if (c < 0) return "Parar todas as faixas no próximo compasso";
      return "Parar esta faixa no próximo compasso";
    }
    if (c < 0) return l < 9 ? QString("Lançar a cena %1 (tecla %1)").arg(l + 1) : QString("Lançar a cena %1").arg(l + 1);
    if (!slotEm(c, l)) return "Clique duas vezes para criar um clipe";
    if (lancar(c, l).contains(p)) return "Lançar";
    return {};
  }

 private:
  VivoVista& v_;
};

VivoVista::VivoVista(Oficina& of, QWidget* pai) : QScrollArea(pai), of_(of) {
  setObjectName("vivo");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  grade_ = new GradeVivo(*this);
  setWidget(grade_);
}

QWidget* VivoVista::grade() const { return grade_; }
int VivoVista::linhas() const { return grade_->linhas; }
QRect VivoVista::retanguloSlot(int c, int l) const { return grade_->slot(c, l); }
QRect VivoVista::retanguloLancar(int c, int l) const { return grade_->lancar(c, l); }
QRect VivoVista::retanguloCena(int l) const { return grade_->cena(l); }
QRect VivoVista::retanguloParar(std::optional<int> c) const { return grade_->parar(c); }

void VivoVista::desenharVivo() {
  ++reconstrucoes_;
  grade_->linhas = linhasVivo(of_.est.p);
  grade_->setMinimumSize(grade_->tamanhoIdeal());
  grade_->update();
}

void VivoVista::animar(double casa) {
  grade_->casa = casa;
  grade_->batida = int(std::floor(casa)) % 4 == 0;
  grade_->update();
}

}  // namespace velmo::ui
