#include "motor/wav.h"

#include <algorithm>
#include <cmath>

namespace velmo {

namespace {

void u16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void texto(Bytes& b, const char* s) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(s[i]));
}

}  // namespace

int16_t amostra16(float x, double u1, double u2) {
  double v = std::isfinite(x) ? double(x) : 0.0;  // NaN vira silêncio, não ruído máximo
  double s = std::clamp(v + (u1 - u2) / 65536.0, -1.0, 1.0);
  double i = s < 0 ? s * 32768.0 : s * 32767.0;
  return int16_t(std::trunc(i));
}

Bytes wav(const grafo::BufferAudio& buf, std::optional<double> corteSeg, Aleatorio& aleatorio) {
  const uint32_t c = uint32_t(buf.numCanais());
  const uint32_t r = uint32_t(std::lround(buf.taxa));
  size_t n = buf.frames();
  for (auto& ch : buf.canais) n = std::min(n, ch.size());  // canais desiguais: o mais curto manda
  if (corteSeg && std::isfinite(*corteSeg)) {
    double f = std::max(0.0, std::round(*corteSeg * buf.taxa));
    n = std::min(n, size_t(f));
  }
  const uint32_t D = uint32_t(n * c * 2);
  Bytes b;
  b.reserve(44 + size_t(D));
  texto(b, "RIFF");
  u32(b, 36 + D);
  texto(b, "WAVE");
  texto(b, "fmt ");
  u32(b, 16);
  u16(b, 1);
  u16(b, c);
  u32(b, r);
  u32(b, r * c * 2);
  u16(b, c * 2);
  u16(b, 16);
  texto(b, "data");
  u32(b, D);
  for (size_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < c; ++k) {
      double u1 = aleatorio.uniforme(), u2 = aleatorio.uniforme();
      u16(b, uint16_t(amostra16(buf.canais[k][i], u1, u2)));
    }
  return b;
}

Bytes wav(const grafo::BufferAudio& buf, std::optional<double> corteSeg) {
  Aleatorio a = Aleatorio::doSistema();
  return wav(buf, corteSeg, a);
}

Nivel analisar(const grafo::BufferAudio& buf) {
  double pico = 0, soma = 0;
  size_t total = 0;
  for (auto& ch : buf.canais) {
    for (float x : ch) {
      double a = std::fabs(double(x));
      if (!std::isfinite(a)) continue;
      pico = std::max(pico, a);
      soma += a * a;
    }
    total += ch.size();
  }
  Nivel nv;
  nv.picoDb = 20 * std::log10(pico > 0 ? pico : 1e-9);
  double media = total ? soma / double(total) : 0;
  nv.rmsDb = 10 * std::log10(media > 0 ? media : 1e-12);
  nv.segundos = buf.duracao();
  return nv;
}

std::vector<float> picos(const grafo::BufferAudio& buf, int n) {
  std::vector<float> res;
  if (buf.numCanais() == 0 || buf.frames() == 0) return res;
  const auto& L = buf.canais[0];
  const auto& R = buf.numCanais() > 1 ? buf.canais[1] : buf.canais[0];
  const size_t len = std::min(L.size(), R.size());
  if (len == 0) return res;
  const size_t passo = std::max<size_t>(1, n > 0 ? len / size_t(n) : len);
  const size_t cont = (len + passo - 1) / passo;
  res.resize(cont, 0.0f);
  for (size_t k = 0; k < cont; ++k) {
    size_t fim = std::min((k + 1) * passo, len);
    float m = 0;
    for (size_t j = k * passo; j < fim; j += 4) m = std::max({m, std::fabs(L[j]), std::fabs(R[j])});
    res[k] = m;
  }
  return res;
}

}  // namespace velmo
