#include "motor/curvas.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace velmo {

using grafo::BufferAudio;
using grafo::BufferPtr;

double fracao(const std::string& s) {
  double v;
  size_t barra = s.find('/');
  char* fim = nullptr;
  if (barra != std::string::npos) {
    double a = std::strtod(s.substr(0, barra).c_str(), &fim);
    double b = std::strtod(s.substr(barra + 1).c_str(), &fim);
    v = a / b;
  } else {
    v = std::strtod(s.c_str(), &fim);
    if (fim == s.c_str()) v = 0;
  }
  if (!std::isfinite(v) || v == 0) return 1;
  return v;
}

int ecoDiv(const std::string& s) {
  static const std::pair<const char*, int> T[] = {{"1/16", 1}, {"1/8", 2}, {"3/16", 3},
                                                  {"1/4", 4},  {"3/8", 6}, {"1/2", 8}};
  for (auto& [k, v] : T)
    if (s == k) return v;
  return 3;
}

std::vector<float> curvaSaturacao(double drive) {
  const double k = db(std::isfinite(drive) ? drive : 6);
  const double tk = std::tanh(k);
  std::vector<float> c(2048);
  for (int i = 0; i < 2048; ++i) {
    double x = 2.0 * i / 2047 - 1;
    c[size_t(i)] = float(std::tanh(k * x) / tk);
  }
  return c;
}

BufferPtr impulsoReverb(double taxa, double segundos, double expoente, Aleatorio& al, int canais) {
  double s = std::isfinite(segundos) ? std::clamp(segundos, 0.0, 30.0) : 2.2;
  size_t n = size_t(std::max(1.0, std::floor(taxa * s)));
  auto b = std::make_shared<BufferAudio>(size_t(canais), n, taxa);
  for (auto& ch : b->canais)
    for (size_t i = 0; i < n; ++i)
      ch[i] = float(al.bipolar() * std::pow(1.0 - double(i) / double(n), expoente));
  return b;
}

std::vector<float> curvaTeto() {
  std::vector<float> c(4096);
  for (int i = 0; i < 4096; ++i) {
    double x = 4.0 * i / 4095 - 2;
    double a = std::fabs(x);
    double h = a <= 0.8 ? a : 0.8 + 0.166 * std::tanh((a - 0.8) / 0.166);
    c[size_t(i)] = float(x < 0 ? -h : h);
  }
  return c;
}

std::vector<float> harmonicosQuadro(int quadro) {
  std::vector<float> a(65, 0.0f);
  for (int n = 1; n <= 64; ++n) {
    double v = 0;
    switch (quadro) {
      case 0: v = n == 1 ? 1 : 0; break;
      case 1: v = n <= 10 ? (1.0 / (n * n)) * (n % 2 == 0 ? 0.6 : 1.0) : 0; break;
      case 2: v = 1.0 / n; break;
      case 3: v = n % 2 ? 1.0 / n : 0; break;
      case 4: v = std::sin(0.2 * M_PI * n) / n; break;
      case 5: v = n <= 40 ? 0.5 / std::sqrt(n) : 0; break;
      case 6:
        v = (1.0 / n) * (0.25 + 2.2 * std::exp(-double((n - 7) * (n - 7)) / 6) +
                         1.4 * std::exp(-double((n - 13) * (n - 13)) / 10));
        break;
      case 7: v = (n == 1 || n == 3 || n == 5 || n == 9 || n == 15) ? 0.8 / std::sqrt(n) : 0; break;
    }
    a[size_t(n)] = float(v);
  }
  return a;
}

std::vector<PesoTabela> pesosTabela(double pos) {
  double q = std::clamp(std::isfinite(pos) ? pos : 0.5, 0.0, 1.0) * 7;
  int a = int(std::floor(q));
  int b = std::min(7, a + 1);
  double f = q - a;
  if (a == b) return {{7, 1.0}};
  return {{a, std::cos(f * M_PI / 2)}, {b, std::sin(f * M_PI / 2)}};
}

}  // namespace velmo
