// O programa de verdade recebendo SIGTERM com a janela aberta: quanto ele leva para sair.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "principal_qt.h"

static void BM_SaidaDepoisDoSigterm(benchmark::State& st) {
  // O benchmark mora em build/bench/ui; o programa, em build/src/app.
  const QString programa = QDir(QCoreApplication::applicationDirPath()).filePath("../../src/app/velmo-daw");
  if (!QFileInfo::exists(programa)) {
    st.SkipWithError("velmo-daw não foi compilado");
    return;
  }
  for (auto _ : st) {
    st.PauseTiming();
    QTemporaryDir pasta;
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELMO_DADOS", pasta.path());
    p.setProcessEnvironment(env);
    p.start(programa, {});
    p.waitForStarted(10000);
    // A janela existe quando o banco local nasceu; mais um pouco para o laço assentar.
    for (int i = 0; i < 400 && !QFileInfo::exists(pasta.filePath("velmo-daw.sqlite")); ++i) QThread::msleep(25);
    QThread::msleep(800);
    st.ResumeTiming();
    p.terminate();
    p.waitForFinished(20000);
  }
}
BENCHMARK(BM_SaidaDepoisDoSigterm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
