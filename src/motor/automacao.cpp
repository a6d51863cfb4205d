#include "motor/automacao.h"

#include <algorithm>
#include <cmath>

namespace velmo {

std::optional<double> emCasa(const std::vector<Ponto>& pts, double n) {
  if (pts.empty()) return std::nullopt;
  if (n <= pts.front()[0]) return pts.front()[1];
  for (size_t i = 1; i < pts.size(); ++i) {
    if (n <= pts[i][0]) {
      const Ponto &a = pts[i - 1], &b = pts[i];
      if (b[0] == a[0]) return b[1];
      return a[1] + (b[1] - a[1]) * (n - a[0]) / (b[0] - a[0]);
    }
  }
  return pts.back()[1];
}

std::optional<ValoresAuto> valoresEm(const Faixa& f, int n) {
  if (!f.autos) return std::nullopt;
  ValoresAuto r;
  bool achou = false;
  for (const auto& [chave, pts] : *f.autos) {
    if (pts.empty()) continue;
    auto a = alvo(f, chave);
    if (!a) continue;
    double v = real(*a, *emCasa(pts, n));
    achou = true;
    if (chave.rfind("fx:", 0) == 0) {
      size_t dois = chave.find(':', 3);
      r.fx[chave.substr(3, dois - 3)][chave.substr(dois + 1)] = v;
    } else if (chave.rfind("som:", 0) == 0) {
      r.som[chave.substr(4)] = v;
    }
  }
  if (!achou) return std::nullopt;
  return r;
}

Som somComAuto(const Som& som, const std::map<std::string, double>& valores) {
  Som s = som;
  for (const auto& [k, v] : valores) {
    if (k == "corte") s.corte = v;
    else if (k == "reso") s.reso = v;
    else if (k == "env") s.env = v;
    else if (k == "pos") s.pos = v;
  }
  return s;
}

}  // namespace velmo
