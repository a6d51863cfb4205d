// O editor de clipes na demo: um clique num passo e um movimento de nota, da entrada
// do ponteiro até o editor e a miniatura pintados; a reconstrução do editor para um
// clipe de 8 compassos com 500 notas; e a prévia, do clique à primeira amostra entregue
// a um dispositivo falso.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>

#include "grafo/grafo.h"
#include "oficina/editor.h"
#include "sistema/audio_real.h"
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

// Prévia: o clique que deixa um passo forte, até a primeira amostra acima de −80 dB que o
// motor entrega ao dispositivo. O tempo é o da thread da interface tratando o clique mais o
// áudio entregue antes do som (o dispositivo é bombeado logo depois, em blocos de 128);
// a latência do próprio dispositivo fica de fora (contador `dispositivo_ms`).
static void BM_LatenciaDaPrevia(benchmark::State& st) {
  grafo::DispositivoFalso* disp = nullptr;
  OpcoesEspaco op;
  op.armazenar = false;
  sistema::OpcoesAudio oa;
  oa.dispositivo = [&disp]() -> std::unique_ptr<grafo::Dispositivo> {
    auto d = std::make_unique<grafo::DispositivoFalso>();
    disp = d.get();
    return d;
  };
  op.audio = sistema::audioDoSistema(std::move(oa));
  Espaco e(std::move(op));
  e.iniciar();
  auto& of = e.oficina();
  Projeto p = projetoVazio();
  p.faixas[0].rev = p.faixas[0].eco = 0;  // sem cauda: o silêncio volta entre as medidas
  of.est.p = std::move(p);
  of.est.sel = {of.est.p.faixas[0].id, of.est.p.faixas[0].clipes.front().id};
  of.est.aba = "editor";
  e.janela().resize(1440, 900);
  e.janela().show();
  e.janela().tudo();
  QApplication::processEvents();
  GradePassos* g = e.janela().editor()->grade();
  const QPoint casa = g->retanguloPasso(1, 3).center();  // clap, casa 4: desligada
  constexpr int BLOCO = 128;
  std::vector<float> bloco(2 * BLOCO);
  constexpr float LIMIAR = 1e-4f;  // −80 dB: som, não resto de cauda
  auto mudo = [&] {
    for (float x : bloco)
      if (std::fabs(x) > LIMIAR) return false;
    return true;
  };
  // Bombeia até o silêncio (no máximo 5 s de áudio).
  auto esvaziar = [&] {
    int quietos = 0;
    for (int i = 0; i < 5 * 44100 / BLOCO && quietos < 8; ++i) {
      disp->bombear(bloco.data(), BLOCO);
      quietos = mudo() ? quietos + 1 : 0;
    }
  };
  auto clicar = [&] {
    ponteiro(g, QEvent::MouseButtonPress, casa, Qt::LeftButton);
    ponteiro(g, QEvent::MouseButtonRelease, casa, Qt::NoButton);
  };
  // O primeiro gesto também cria o motor e abre o dispositivo.
  auto t0 = std::chrono::steady_clock::now();
  clicar();
  const double primeiro = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!disp) {
    st.SkipWithError("sem dispositivo");
    return;
  }
  clicar();  // fraco
  clicar();  // desligado
  esvaziar();
  double somaAudio = 0, somaInterface = 0, pior = 0;
  for (auto _ : st) {
    t0 = std::chrono::steady_clock::now();
    clicar();  // forte: toca
    const double interface = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long frames = 0;
    bool som = false;
    for (int i = 0; i < 44100 / BLOCO && !som; ++i) {
      disp->bombear(bloco.data(), BLOCO);
      for (int k = 0; k < BLOCO && !som; ++k)
        if (std::fabs(bloco[size_t(2 * k)]) > LIMIAR || std::fabs(bloco[size_t(2 * k + 1)]) > LIMIAR) som = true;
        else ++frames;
    }
    const double total = interface + frames / 44100.0;
    st.SetIterationTime(total);
    somaAudio += frames / 44100.0;
    somaInterface += interface;
    pior = std::max(pior, total);
    clicar();
    clicar();
    esvaziar();
  }
  const double n = double(std::max<benchmark::IterationCount>(1, st.iterations()));
  st.counters["interface_ms"] = somaInterface / n * 1000;
  st.counters["audio_ms"] = somaAudio / n * 1000;
  st.counters["pior_ms"] = pior * 1000;
  st.counters["primeiro_gesto_ms"] = primeiro * 1000;
  st.counters["dispositivo_ms"] = disp->latenciaSegundos() * 1000;
}
BENCHMARK(BM_LatenciaDaPrevia)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
