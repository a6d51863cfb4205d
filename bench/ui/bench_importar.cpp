// Importar áudio com a janela de verdade e o som de verdade (decodificação, picos,
// detecção, esticar): uma música de 3 minutos até o clipe aparecer com a miniatura e até
// a detecção e o warp terminarem no fundo, medindo a maior parada do laço de eventos; e
// dez one-shots soltos de uma vez até estarem todos no projeto.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "oficina/esticar.h"
#include "oficina/importar.h"
#include "principal_qt.h"
#include "sistema/audio_real.h"
#include "ui/arranjo_vista.h"
#include "ui/espaco.h"

using namespace velmo;
using namespace velmo::ui;
namespace fs = std::filesystem;

namespace {

// Creates the temporary folder once per process, on the first call, with the process id in its
// name. Later calls return the same path, so the generated song is made once and reused by every
// iteration; main deletes the folder at exit.
fs::path pasta() {
  static const fs::path p = [] {
    auto d = fs::temp_directory_path() / ("velmo-bench-importar-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return p;
}

// Builds a workspace that saves nothing and whose audio config has a null criarMotor. The window
// is shown and pending events are processed here, so the first layout and paint are not counted in
// any measurement.
std::unique_ptr<Espaco> espaco() {
  OpcoesEspaco op;
  op.armazenar = false;
  op.audio = sistema::audioDoSistema();
  op.audio.criarMotor = nullptr;  // sem saída de som: só a importação conta
  auto e = std::make_unique<Espaco>(std::move(op));
  e->iniciar();
  e->janela().resize(1440, 900);
  e->janela().show();
  QApplication::processEvents();
  return e;
}

// A maior distância entre dois tiques de um temporizador de 1 ms na thread da interface.
struct Paradas : QObject {
  QTimer t;
  QElapsedTimer relogio;
  qint64 ultimo = 0, maior = 0;
  Paradas() {
    t.setInterval(1);
    t.setTimerType(Qt::PreciseTimer);
    // Each tick records the gap since the previous one. Because comecar restarts the clock and
    // zeroes ultimo, the first gap is measured from the start.
    QObject::connect(&t, &QTimer::timeout, [this] {
      const qint64 agora = relogio.nsecsElapsed();
      maior = std::max(maior, agora - ultimo);
      ultimo = agora;
    });
  }
  // Call before each measurement: it resets the clock and both values, then starts the 1 ms timer.
  void comecar() {
    relogio.start();
    ultimo = 0;
    maior = 0;
    t.start();
  }
  // Stops the timer and converts the largest gap from ns to ms. For example, 12500000 ns gives
  // 12.5.
  double parar() {
    t.stop();
    return double(maior) / 1e6;
  }
};

// Só conta a pintura que já acha a amostra no projeto: a que desenha o clipe.
struct Pintou : QObject {
  const oficina::Oficina* of = nullptr;
  bool sim = false;
  bool eventFilter(QObject*, QEvent* e) override {
    // Requires `of` to be set. The flag is never cleared here, so the benchmark resets `sim`
    // before each timed run.
    if (e->type() == QEvent::Paint && of && !of->est.amostras.empty()) sim = true;
    return false;
  }
};

}  // namespace

static void BM_ImportarMusicaDe3Minutos(benchmark::State& st) {
  // 128 BPM no nome num projeto a 124: o clipe segue o andamento e a música inteira é esticada.
  const std::string musica = (pasta() / "musica 128bpm.wav").string();
  // If the file is missing, the sox command line generates 180 seconds of stereo 16-bit 44.1 kHz
  // audio. A non-zero exit status skips the benchmark.
  if (!fs::exists(musica) &&
      std::system(("sox -n -r 44100 -c 2 -b 16 '" + musica + "' synth 180 sine 110 sine 220 tremolo 4.27 80 2>/dev/null")
                      .c_str()) != 0) {
    st.SkipWithError("sox não gerou o áudio");
    return;
  }
  auto e = espaco();
  auto& of = e->oficina();
  // Snapshot of the starting project, restored at the start of each iteration so every import
  // begins from the same state.
  const Projeto base = of.est.p;
  Pintou pintou;
  pintou.of = &of;
  e->janela().arranjo()->viewport()->installEventFilter(&pintou);
  double somaClipe = 0, somaFim = 0, maiorParada = 0, esticadas = 0;
  for (auto _ : st) {
    st.PauseTiming();
    of.est.p = base;
    // Clearing the samples matters because Pintou only fires once a sample exists. Without this, a
    // paint at the very start would count as the new clip.
    of.est.amostras = Amostras{};
    e->janela().tudo();
    QApplication::processEvents();
    pintou.sim = false;
    st.ResumeTiming();
    Paradas paradas;
    paradas.comecar();
    QElapsedTimer t;
    t.start();
    oficina::importarAudio(of, musica);
    double clipe = -1;
    // Pumps events in waits of up to 5 ms until both import and stretching have finished. `clipe`
    // keeps the time of the first qualifying paint. The loop is capped at 20 s.
    while (oficina::importando(of) || oficina::esticando(of)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      if (clipe < 0 && pintou.sim) clipe = double(t.nsecsElapsed()) / 1e6;
      if (t.elapsed() > 20000) break;
    }
    const double fim = double(t.nsecsElapsed()) / 1e6;
    maiorParada = std::max(maiorParada, paradas.parar());
    // Sums the number of stretched items on the first sample; the total is averaged per iteration
    // at the end.
    esticadas += of.est.amostras.empty() ? 0 : double(of.est.amostras.lista()[0]->esticados->itens.size());
    // Fails the whole benchmark on the first iteration in which no clip was painted or no sample
    // was added.
    if (clipe < 0 || of.est.amostras.empty()) {
      st.SkipWithError(("a música não entrou esticada: " + of.textoAviso()).c_str());
      return;
    }
    somaClipe += clipe;
    somaFim += fim;
  }
  const double n = double(st.iterations());
  st.counters["clipe_ms"] = somaClipe / n;
  st.counters["deteccao_e_warp_ms"] = somaFim / n;
  st.counters["maior_parada_ms"] = maiorParada;
  st.counters["versoes_esticadas"] = esticadas / n;
}
BENCHMARK(BM_ImportarMusicaDe3Minutos)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_DezOneShotsSoltos(benchmark::State& st) {
  // Collects at most 10 .flac files from the kit, leaving out emptySample.flac. Fewer than 10
  // skips the benchmark.
  const fs::path kit = "/usr/share/hydrogen/data/drumkits/HardElectro1";
  std::vector<std::string> arquivos;
  if (fs::exists(kit))
    for (const auto& f : fs::directory_iterator(kit))
      if (f.path().extension() == ".flac" && f.path().filename() != "emptySample.flac" && arquivos.size() < 10)
        arquivos.push_back(f.path().string());
  if (arquivos.size() < 10) {
    st.SkipWithError("instale hydrogen-drumkits");
    return;
  }
  auto e = espaco();
  auto& of = e->oficina();
  const Projeto base = of.est.p;
  QWidget* vp = e->janela().arranjo()->viewport();
  // The URL list is built once and shared by every drop.
  QMimeData m;
  QList<QUrl> urls;
  for (const auto& a : arquivos) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(a)));
  m.setUrls(urls);
  // Drop point: horizontally centred, 20 px above the bottom edge of the viewport.
  const QPoint ponto(vp->width() / 2, vp->height() - 20);
  double maiorParada = 0;
  for (auto _ : st) {
    st.PauseTiming();
    of.est.p = base;
    of.est.amostras = Amostras{};
    e->janela().tudo();
    QApplication::processEvents();
    st.ResumeTiming();
    Paradas paradas;
    paradas.comecar();
    // Enter, move and drop are sent synchronously, in the order of a real drag.
    QDragEnterEvent entra(ponto, Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &entra);
    QDragMoveEvent passa(ponto, Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &passa);
    QDropEvent solta(QPointF(ponto), Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &solta);
    QElapsedTimer t;
    t.start();
    while (oficina::importando(of) && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    maiorParada = std::max(maiorParada, paradas.parar());
    // Every dropped file must end up as its own sample; otherwise the run fails.
    if (of.est.amostras.size() != arquivos.size()) {
      st.SkipWithError(("nem todos entraram: " + of.textoAviso()).c_str());
      return;
    }
  }
  st.counters["maior_parada_ms"] = maiorParada;
}
BENCHMARK(BM_DezOneShotsSoltos)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  const int r = rodarBenchmarksQt(argc, argv);
  std::error_code ec;
  // Uses error_code so that a failed removal does not throw and change the exit code.
  fs::remove_all(pasta(), ec);
  return r;
}
