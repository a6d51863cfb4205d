// O arranjo grande: 256 compassos, 32 faixas, 600 clipes. O redesenho completo
// (reconstrução + pintura com miniaturas) e um passo de arrasto de clipe.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include "oficina/arranjo.h"
#include "ui/arranjo_vista.h"
#include "ui/espaco.h"
#include "principal_qt.h"

using namespace velmo;
using namespace velmo::ui;

namespace {

Projeto projetoGrande() {
  Projeto p = projetoVazio();
  p.compassos = 256;
  p.secoes.clear();
  const char* nomes[] = {"Intro", "Groove", "Break", "Drop", "Outro"};
  for (int i = 0; i < 32; ++i) p.secoes.push_back({nomes[i % 5], i * 8, 8});
  const char* tipos[] = {"bateria", "synth", "sampler"};
  int clipes = 0;
  for (int f = 0; f < 32; ++f) {
    Faixa fx = faixaNova(tipos[f % 3], f);
    // 600 clipes: 18 ou 19 por faixa, de 8 compassos, um a cada 13.
    const int n = f < 24 ? 19 : 18;
    for (int i = 0; i < n; ++i, ++clipes) {
      Clipe c = clipeNovo(fx, i * 13 + (f % 5), 8);
      if (fx.tipo == TipoFaixa::Bateria) {
        for (int s = 0; s < 16; s += 2) c.padrao->vozOuNova("hat")[size_t(s)] = 2;
        for (int s = 0; s < 16; s += 4) c.padrao->vozOuNova("kick")[size_t(s)] = 1;
      } else {
        std::vector<Nota> ns;
        for (int k = 0; k < 16; ++k) ns.push_back({48 + (k * 5) % 12, double(k * 4), 2, std::nullopt, {}});
        c.notas = ns;
        c.len = 4;
      }
      fx.clipes.push_back(std::move(c));
    }
    p.faixas.push_back(std::move(fx));
  }
  (void)clipes;
  return p;
}

struct Montado {
  Espaco e;
  ArranjoVista* a;
  explicit Montado(int px) : e(semDisco()) {
    e.iniciar();
    e.oficina().est.p = projetoGrande();
    e.oficina().est.px = px;
    e.janela().resize(1440, 900);
    e.janela().show();
    e.janela().tudo();
    QApplication::processEvents();
    a = e.janela().arranjo();
  }
  static OpcoesEspaco semDisco() {
    OpcoesEspaco op;
    op.armazenar = false;
    return op;
  }
};

void ponteiro(QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButtons botoes) {
  QMouseEvent e(t, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, botoes, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

struct ContaPinturas : QObject {
  int n = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++n;
    return false;
  }
};

}  // namespace

// Redesenho completo: reconstruir e pintar o arranjo inteiro visível; `frio` desenha
// todas as miniaturas de novo (como depois de mudar o zoom ou o andamento).
static void BM_RedesenhoCompleto(benchmark::State& st) {
  const bool frio = st.range(1) != 0;
  Montado m(int(st.range(0)));
  QPixmap alvo(m.a->size());
  for (auto _ : st) {
    if (frio) m.a->miniaturas().limpar();
    m.a->desenharArranjo();
    m.a->render(&alvo);
  }
  st.counters["miniaturas"] = double(m.a->miniaturas().tamanho());
}
BENCHMARK(BM_RedesenhoCompleto)
    ->ArgsProduct({{26, 8}, {0, 1}})
    ->ArgNames({"px", "frio"})
    ->Unit(benchmark::kMillisecond);

// Um movimento do ponteiro arrastando um clipe, até os pixels estarem na tela.
static void BM_ArrastoDeClipe(benchmark::State& st) {
  Montado m(26);
  QWidget* vp = m.a->viewport();
  const QRect r = m.a->retanguloClipe(1, 1);
  const QPoint p0 = r.center() - QPoint(r.width() / 4, 0);
  ponteiro(vp, QEvent::MouseButtonPress, p0, Qt::LeftButton);
  QApplication::processEvents();
  ContaPinturas conta;
  vp->installEventFilter(&conta);
  int i = 0;
  for (auto _ : st) {
    const QPoint p = p0 + QPoint(((i++ % 2) ? 1 : 2) * 26, 0);
    ponteiro(vp, QEvent::MouseMove, p, Qt::LeftButton);
    // Pinta na hora o que a vista marcou: onde o clipe estava e onde está (a faixa
    // da linha entre os dois), como o próximo quadro da tela faria.
    vp->repaint(QRect(r.left() - 2, r.top() - 4, r.width() + 2 * 26 + 4, r.height() + 8));
  }
  ponteiro(vp, QEvent::MouseButtonRelease, p0, Qt::NoButton);
  st.counters["pinturas"] = benchmark::Counter(conta.n, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArrastoDeClipe)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
