#pragma once
// Sinais de teste sintetizados: senoides em trechos de nível, silêncio, uma
// "música" determinística. Tudo em double, estéreo.
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmo::master::teste {

constexpr double kPi = 3.14159265358979323846;

struct Estereo {
  std::vector<double> l, r;
  size_t n() const { return l.size(); }
};

struct Trecho {
  double dbfs;      // amplitude de pico em dBFS
  double segundos;
};

// Senoide nos dois canais em fase, trechos contíguos com fase contínua.
inline Estereo senoTrechos(double freq, double fs, std::initializer_list<Trecho> trechos) {
  Estereo s;
  size_t i = 0;
  for (const Trecho& t : trechos) {
    const double a = std::pow(10.0, t.dbfs / 20.0);
    const size_t fim = i + static_cast<size_t>(std::llround(t.segundos * fs));
    for (; i < fim; ++i) {
      const double v = a * std::sin(2 * kPi * freq * double(i) / fs);
      s.l.push_back(v);
      s.r.push_back(v);
    }
  }
  return s;
}

// Senoide de pico de amplitude `a` com fase inicial em graus (sinais de pico real).
inline Estereo senoFase(double freq, double fs, double a, double fase, double segundos) {
  Estereo s;
  const size_t n = static_cast<size_t>(segundos * fs);
  for (size_t i = 0; i < n; ++i) {
    const double v = a * std::sin(2 * kPi * freq * double(i) / fs + fase * kPi / 180.0);
    s.l.push_back(v);
    s.r.push_back(v);
  }
  return s;
}

// Um loop de dança sintético: kick, baixo, acordes e chimbal aberto.
inline Estereo musica(double segundos, double fs, double ganho = 1.0, uint32_t semente = 1) {
  Estereo s;
  const size_t n = static_cast<size_t>(segundos * fs);
  s.l.resize(n);
  s.r.resize(n);
  const double batida = 60.0 / 128.0;
  auto ruido = [&] {
    semente = semente * 1664525u + 1013904223u;
    return (semente >> 8) / double(1u << 24) * 2.0 - 1.0;
  };
  for (size_t i = 0; i < n; ++i) {
    const double t = i / fs;
    const double fase = std::fmod(t, batida);
    const double kick = 0.7 * std::exp(-fase * 9.0) *
                        std::sin(2 * kPi * (45.0 * fase + 2.0 * (1 - std::exp(-fase * 30.0))));
    const double baixo = 0.22 * std::sin(2 * kPi * 55.0 * t) * (fase > 0.12 ? 1.0 : 0.3);
    const double acorde = 0.07 * (std::sin(2 * kPi * 220.0 * t) + std::sin(2 * kPi * 277.2 * t) +
                                  std::sin(2 * kPi * 329.6 * t));
    const double chimbal = 0.1 * std::exp(-std::fmod(t, batida / 2) * 40.0);
    s.l[i] = ganho * (kick + baixo + acorde * 1.1 + chimbal * ruido());
    s.r[i] = ganho * (kick + baixo + acorde * 0.9 + chimbal * ruido());
  }
  return s;
}

}  // namespace velmo::master::teste
