// CRC-32 e o ZIP guardado: limitados pela banda de memória.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "compat/zip.h"

namespace {

velmo::Bytes aleatorio(size_t n) {
  velmo::Bytes b(n);
  std::mt19937_64 g(1);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = g();
    std::memcpy(&b[i], &v, 8);
  }
  return b;
}

void BM_Crc32Tabela(benchmark::State& s) {
  static const velmo::Bytes d = aleatorio(64 << 20);
  for (auto _ : s) benchmark::DoNotOptimize(velmo::crc32(d.data(), d.size()));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc32Tabela)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& s) {
  static const velmo::Bytes d = aleatorio(64 << 20);
  for (auto _ : s) benchmark::DoNotOptimize(::crc32(0, d.data(), uInt(d.size())));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

// 500 MB de "WAV" em 10 stems de 50 MB (cerca de 4,7 minutos estéreo cada).
void BM_Zip500MB(benchmark::State& s) {
  std::vector<velmo::EntradaZip> es;
  for (int i = 0; i < 10; ++i) es.push_back({"0" + std::to_string(i) + " Faixa.wav", aleatorio(50 << 20)});
  for (auto _ : s) {
    velmo::Bytes z = velmo::zip(es);
    benchmark::DoNotOptimize(z.data());
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(500) * (1 << 20));
}
BENCHMARK(BM_Zip500MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
