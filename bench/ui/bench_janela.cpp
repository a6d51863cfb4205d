// A janela: do nada à primeira pintura com a demo, e o redesenho completo `tudo`.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPixmap>

#include "ui/espaco.h"
#include "principal_qt.h"

using namespace velmo;
using namespace velmo::ui;

namespace {
struct Pintou : QObject {
  bool sim = false;
  // Set by any paint event that reaches the filtered object. It is never reset, so a new instance
  // is needed for each measurement.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) sim = true;
    return false;
  }
};

OpcoesEspaco semDisco() {
  OpcoesEspaco op;
  op.armazenar = false;
  return op;
}
}  // namespace

// Each iteration builds a new workspace. The filter is installed before iniciar and show, so the
// first paint cannot be missed.
static void BM_InicioAtePrimeiraPintura(benchmark::State& st) {
  for (auto _ : st) {
    Espaco e(semDisco());
    Pintou p;
    e.janela().installEventFilter(&p);
    e.iniciar();
    e.janela().resize(1440, 900);
    e.janela().show();
    while (!p.sim) QApplication::processEvents();
    st.PauseTiming();
    // Hiding is paused out of the measurement.
    e.janela().hide();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_InicioAtePrimeiraPintura)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_TudoNaDemo(benchmark::State& st) {
  Espaco e(semDisco());
  e.iniciar();
  e.janela().resize(1440, 900);
  e.janela().show();
  QApplication::processEvents();
  // Created once, at the window size, and reused by every render.
  QPixmap alvo(e.janela().size());
  for (auto _ : st) {
    e.janela().tudo();
    // Inclui pintar: o redesenho só termina quando os pixels estão prontos.
    e.janela().render(&alvo);
  }
}
BENCHMARK(BM_TudoNaDemo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
