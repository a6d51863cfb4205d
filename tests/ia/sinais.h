#pragma once
// Sinais sintéticos dos testes de análise e de warp.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "grafo/buffer_audio.h"

namespace velmo::teste {

constexpr double SR = 44100.0;

inline grafo::BufferAudio seno(double hz, double segundos, double amp = 0.5, size_t canais = 1) {
  grafo::BufferAudio b(canais, size_t(std::llround(segundos * SR)), SR);
  for (auto& c : b.canais)
    for (size_t i = 0; i < c.size(); ++i)
      c[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / SR));
  return b;
}

// Soma um estalo curto (seno de 1 kHz com queda exponencial de ~4 ms) em t.
inline void estalo(grafo::BufferAudio& b, double t, double amp = 0.8) {
  const size_t ini = size_t(std::llround(t * b.taxa));
  const size_t dur = size_t(0.02 * b.taxa);
  for (auto& c : b.canais)
    for (size_t i = 0; i < dur && ini + i < c.size(); ++i) {
      const double x = double(i) / b.taxa;
      c[ini + i] += float(amp * std::exp(-x / 0.004) * std::sin(2 * std::numbers::pi * 1000 * x));
    }
}

// Metrônomo em `bpm` de `de` a `ate` segundos dentro de um áudio de `segundos`.
inline grafo::BufferAudio metronomo(double bpm, double segundos, double de = 0, double ate = 1e9,
                                    size_t canais = 1) {
  grafo::BufferAudio b(canais, size_t(std::llround(segundos * SR)), SR);
  const double periodo = 60.0 / bpm;
  for (int k = 0; k * periodo < segundos; ++k) {
    const double t = k * periodo;  // sem acumular erro de soma
    if (t >= de && t < ate) estalo(b, t);
  }
  return b;
}

inline grafo::BufferAudio ruido(double segundos, uint32_t semente = 7, double amp = 0.3) {
  grafo::BufferAudio b(1, size_t(std::llround(segundos * SR)), SR);
  std::mt19937 g(semente);
  std::uniform_real_distribution<float> u(-1, 1);
  for (float& v : b.canais[0]) v = float(amp) * u(g);
  return b;
}

}  // namespace velmo::teste
