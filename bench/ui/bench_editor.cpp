// O editor de clipes na demo: um clique num passo e um movimento de nota, da entrada
// do ponteiro até o editor e a miniatura pintados; e a reconstrução do editor para um
// clipe de 8 compassos com 500 notas.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>

#include "oficina/editor.h"
#include "ui/arranjo_vista.h"
#include "ui/editor_vista.h"
#include "ui/espaco.h"
#include "principal_qt.h"

using namespace velmo;
using namespace velmo::ui;

namespace {

OpcoesEspaco semDisco() {
  OpcoesEspaco op;
  op.armazenar = false;
  return op;
}

struct Montado {
  Espaco e;
  EditorVista* ed;
  Montado() : e(semDisco()) {
    e.iniciar();  // a demo, com a primeira faixa (bateria) selecionada
    e.oficina().est.aba = "editor";
    e.janela().resize(1440, 900);
    e.janela().show();
    e.janela().tudo();
    QApplication::processEvents();
    ed = e.janela().editor();
  }
  void selecionarFaixa(const std::string& tipo) {
    auto& of = e.oficina();
    for (auto& f : of.est.p.faixas)
      if (nomeTipo(f.tipo) == tipo && !f.clipes.empty()) {
        of.est.sel.f = f.id;
        of.est.sel.c = f.clipes.front().id;
        break;
      }
    e.janela().tudo();
    QApplication::processEvents();
  }
};

void ponteiro(QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButtons botoes) {
  QMouseEvent e(t, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, botoes, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

// Clique num passo: o `mudar`, o redesenho do editor e da miniatura, e as pinturas
// pendentes entregues (processEvents) como o próximo quadro da tela faria.
static void BM_CliqueNoPasso(benchmark::State& st) {
  Montado m;
  GradePassos* g = m.ed->grade();
  const QPoint p = g->retanguloPasso(2, 7).center();
  const int minis0 = m.e.janela().miniaturasRedesenhadas();
  const int pint0 = g->pinturas();
  for (auto _ : st) {
    ponteiro(g, QEvent::MouseButtonPress, p, Qt::LeftButton);
    ponteiro(g, QEvent::MouseButtonRelease, p, Qt::NoButton);
    QApplication::processEvents();
  }
  st.counters["miniaturas"] =
      benchmark::Counter(m.e.janela().miniaturasRedesenhadas() - minis0, benchmark::Counter::kAvgIterations);
  st.counters["pinturas"] = benchmark::Counter(g->pinturas() - pint0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CliqueNoPasso)->Unit(benchmark::kMicrosecond);

// Um movimento de nota no piano roll (a nota vai e volta uma coluna), até pintar.
static void BM_MovimentoDeNota(benchmark::State& st) {
  Montado m;
  m.selecionarFaixa("synth");
  PianoRoll* r = m.ed->roll();
  Clipe* c = m.e.oficina().clipeSel();
  if (!c || !c->notas || c->notas->empty()) {
    st.SkipWithError("a demo não tem clipe de notas");
    return;
  }
  const Nota n = c->notas->front();
  const auto& ls = r->linhas();
  const int linha = int(std::find(ls.begin(), ls.end(), n.p) - ls.begin());
  r->verticalScrollBar()->setValue(std::max(0, linha * oficina::ROLL_LINHA_PX - 40));
  const int col = int(n.t);
  QWidget* vp = r->viewport();
  ponteiro(vp, QEvent::MouseButtonPress, r->pontoDaCelula(col, linha), Qt::LeftButton);
  int i = 0;
  for (auto _ : st) {
    ponteiro(vp, QEvent::MouseMove, r->pontoDaCelula(col + 1 + (i++ % 2), linha), Qt::LeftButton);
    QApplication::processEvents();
  }
  ponteiro(vp, QEvent::MouseButtonRelease, r->pontoDaCelula(col, linha), Qt::NoButton);
}
BENCHMARK(BM_MovimentoDeNota)->Unit(benchmark::kMicrosecond);

// Reconstrução completa (painel, barra, linhas do roll) alternando entre dois clipes
// de 8 compassos com 500 notas cada; com `pintar`, o editor inteiro num pixmap.
static void BM_ReconstrucaoDoEditor(benchmark::State& st) {
  Montado m;
  auto& of = m.e.oficina();
  Faixa* f = nullptr;
  for (auto& x : of.est.p.faixas)
    if (x.tipo == TipoFaixa::Synth) f = &x;
  if (!f) {
    st.SkipWithError("a demo não tem synth");
    return;
  }
  for (int k = 0; k < 2; ++k) {
    Clipe c = clipeNovo(*f, 40 + k * 8, 8);
    c.len = 8;
    c.notas.emplace();
    for (int i = 0; i < 500; ++i)
      c.notas->push_back(Nota{f->som && f->som->base ? int(*f->som->base) + (i * 7) % 25 : 48 + (i * 7) % 25,
                              double((i * 37) % 127), 1 + i % 3, 0.9, {}});
    f->clipes.push_back(std::move(c));
  }
  const std::string fid = f->id, a = f->clipes[f->clipes.size() - 2].id, b = f->clipes.back().id;
  of.est.sel.f = fid;
  QPixmap alvo(m.ed->size());
  int i = 0;
  for (auto _ : st) {
    of.est.sel.c = (i++ % 2) ? a : b;
    m.ed->reconstruir();
    if (st.range(0)) m.ed->render(&alvo);
  }
  st.counters["reconstrucoes"] = benchmark::Counter(m.ed->reconstrucoes(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReconstrucaoDoEditor)->Arg(0)->Arg(1)->ArgName("pintar")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
