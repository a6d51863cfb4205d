#pragma once
// Uma "música" sintética determinística para benchmarks: kick a 128 BPM, baixo,
// acordes, chimbal de ruído aberto em estéreo e uma quebra no meio.
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmo::master::bench {

inline void musicaSintetica(double segundos, double fs, std::vector<float>& l, std::vector<float>& r) {
  const size_t n = static_cast<size_t>(segundos * fs);
  l.assign(n, 0.0f);
  r.assign(n, 0.0f);
  const double pi = 3.14159265358979323846;
  const double batida = 60.0 / 128.0;
  uint32_t semente = 12345;
  auto ruido = [&] {
    semente = semente * 1664525u + 1013904223u;
    return (semente >> 8) / double(1u << 24) * 2.0 - 1.0;
  };
  for (size_t i = 0; i < n; ++i) {
    const double t = i / fs;
    const double fase = std::fmod(t, batida);
    const bool quebra = t > segundos * 0.45 && t < segundos * 0.55;
    const double kick = quebra ? 0.0 : 0.8 * std::exp(-fase * 9.0) * std::sin(2 * pi * (45.0 * fase + 60.0 * (1 - std::exp(-fase * 30.0)) / 30.0));
    const double baixo = 0.25 * std::sin(2 * pi * 55.0 * t) * (fase > 0.12 ? 1.0 : 0.3);
    const double acorde = 0.08 * (std::sin(2 * pi * 220.0 * t) + std::sin(2 * pi * 277.2 * t) + std::sin(2 * pi * 329.6 * t));
    const double fase8 = std::fmod(t, batida / 2);
    const double chimbal = 0.12 * std::exp(-fase8 * 40.0);
    const double hL = chimbal * ruido(), hR = chimbal * ruido();
    l[i] = static_cast<float>(kick + baixo + acorde * 1.1 + hL);
    r[i] = static_cast<float>(kick + baixo + acorde * 0.9 + hR);
  }
}

}  // namespace velmo::master::bench
