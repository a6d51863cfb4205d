#pragma once
// main dos benchmarks da interface: uma QApplication (offscreen quando nada foi pedido)
// em volta do Google Benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>

inline int rodarBenchmarksQt(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
