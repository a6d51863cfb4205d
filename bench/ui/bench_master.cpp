// "✨ Master" na demo com o áudio de verdade (dispositivo falso): do clique em Masterizar
// ao relatório na tela, o maior intervalo sem o laço de eventos andar enquanto isso, e a
// troca antes/depois.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <ctime>

#include "grafo/grafo.h"
#include "oficina/master.h"
#include "principal_qt.h"
#include "sistema/audio_real.h"
#include "ui/dialogo_master.h"
#include "ui/espaco.h"

using namespace velmo;
using namespace velmo::ui;

namespace {

// Tempo de CPU da thread atual: o trabalho que a interface fez, sem a espera por núcleo
// numa máquina carregada.
double cpuDaThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpuDoProcessoMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

OpcoesEspaco comAudio() {
  OpcoesEspaco op;
  op.armazenar = false;
  sistema::OpcoesAudio a;
  a.dispositivo = [] { return std::make_unique<grafo::DispositivoFalso>(); };
  op.audio = sistema::audioDoSistema(std::move(a));
  return op;
}

}  // namespace

static void BM_MasterDaDemoCliqueAteRelatorio(benchmark::State& st) {
  Espaco e(comAudio());
  e.iniciar();
  e.janela().resize(1440, 900);
  e.janela().show();
  QApplication::processEvents();
  QTest::mouseClick(e.janela().barra()->botao("bt-master"), Qt::LeftButton);
  DialogoMaster* d = e.janela().barra()->dialogoMaster();
  auto* masterizar = d->findChild<QPushButton*>("bt-masterizar");
  e.oficina().garantirAudio();  // o contexto de áudio nasce no primeiro gesto, não aqui
  double maiorBloqueioMs = 0, cliqueMs = 0, maiorTrabalhoMs = 0;
  // O CPU das threads de trabalho (render e núcleo): o processo menos a interface, que
  // aqui gira no laço esperando. Numa máquina livre, é o tempo do clique ao relatório.
  const double processo0 = cpuDoProcessoMs(), interface0 = cpuDaThreadMs();
  for (auto _ : st) {
    e.oficina().mudar([](Projeto& p) { p.bpm = p.bpm == 124 ? 124.5 : 124; });  // sem resultado guardado
    QElapsedTimer t;
    t.start();
    double c0 = cpuDaThreadMs();
    QTest::mouseClick(masterizar, Qt::LeftButton);
    qint64 antes = t.nsecsElapsed();
    cliqueMs = std::max(cliqueMs, antes / 1e6);
    maiorTrabalhoMs = std::max(maiorTrabalhoMs, cpuDaThreadMs() - c0);
    while (oficina::masterizando(e.oficina())) {
      c0 = cpuDaThreadMs();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      maiorTrabalhoMs = std::max(maiorTrabalhoMs, cpuDaThreadMs() - c0);
      const qint64 agora = t.nsecsElapsed();
      maiorBloqueioMs = std::max(maiorBloqueioMs, (agora - antes) / 1e6);
      antes = agora;
    }
    c0 = cpuDaThreadMs();
    QApplication::processEvents();
    maiorTrabalhoMs = std::max(maiorTrabalhoMs, cpuDaThreadMs() - c0);
    benchmark::DoNotOptimize(d->findChild<QLabel*>("resultado-master")->text());
  }
  st.counters["cpu_trabalho_ms_por_vez"] =
      ((cpuDoProcessoMs() - processo0) - (cpuDaThreadMs() - interface0)) / double(st.iterations());
  st.counters["clique_ms"] = cliqueMs;
  st.counters["maior_intervalo_ms"] = maiorBloqueioMs;
  st.counters["maior_trabalho_ms"] = maiorTrabalhoMs;
}
BENCHMARK(BM_MasterDaDemoCliqueAteRelatorio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_TrocaAntesDepois(benchmark::State& st) {
  Espaco e(comAudio());
  e.iniciar();
  QTest::mouseClick(e.janela().barra()->botao("bt-master"), Qt::LeftButton);
  DialogoMaster* d = e.janela().barra()->dialogoMaster();
  QTest::mouseClick(d->findChild<QPushButton*>("bt-masterizar"), Qt::LeftButton);
  while (oficina::masterizando(e.oficina())) QApplication::processEvents(QEventLoop::AllEvents, 5);
  QApplication::processEvents();
  auto* antes = d->findChild<QPushButton*>("ab-antes");
  auto* depois = d->findChild<QPushButton*>("ab-depois");
  bool lado = false;
  for (auto _ : st) {
    QTest::mouseClick(lado ? depois : antes, Qt::LeftButton);
    lado = !lado;
  }
  st.counters["tocando"] = e.oficina().motor() && e.oficina().motor()->tocandoAB();
}
BENCHMARK(BM_TrocaAntesDepois)->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
