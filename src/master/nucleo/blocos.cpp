#include "master/nucleo/blocos.h"

#include <atomic>

#include "master/nucleo/compressao.h"
#include "master/nucleo/medidor.h"
#include "master/nucleo/vetores.h"

namespace velmo::master {

namespace {

using vet::absoluto;
using vet::carregar;
using vet::guardar;
using vet::maior;
using vet::repetir;
using vet::V;

constexpr int kTaps = DetectorPico::kTaps;
// A amostra que a fase 0 avalia, contada da mais antiga da janela.
constexpr int kAmostra = kTaps - 1 - DetectorPico::kAtraso;

struct Tabela {
  double c[kTaps][3];  // c[i][k − 1] = peso da fase k na i-ésima amostra mais antiga
  Tabela() {
    for (int i = 0; i < kTaps; ++i)
      for (int k = 1; k <= 3; ++k) c[i][k - 1] = DetectorPico::coeficiente(k, kTaps - 1 - i);
  }
};

const Tabela& tabela() {
  static const Tabela t;
  return t;
}

// Os quadros j .. j + W − 1 (l e r apontam o quadro j), cada fase somada da
// amostra mais antiga para a mais nova, como o detector quadro a quadro.
template <int W>
VELMO_SEMPRE V<W> picoDe(const double* l, const double* r, const double (*c)[3]) {
  // Cada amostra lida uma vez e usada nas três fases entre amostras.
  V<W> yl[3], yr[3];
  {
    const V<W> xl = carregar<W>(l - (kTaps - 1)), xr = carregar<W>(r - (kTaps - 1));
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) yl[k] = c[0][k] * xl, yr[k] = c[0][k] * xr;
  }
#pragma GCC unroll 8
  for (int i = 1; i < kTaps; ++i) {
    const V<W> xl = carregar<W>(l - (kTaps - 1) + i), xr = carregar<W>(r - (kTaps - 1) + i);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) yl[k] += c[i][k] * xl, yr[k] += c[i][k] * xr;
  }
  const double* al = l - (kTaps - 1) + kAmostra;
  const double* ar = r - (kTaps - 1) + kAmostra;
  V<W> m = maior<W>(absoluto<W>(carregar<W>(al)), absoluto<W>(carregar<W>(ar)));
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) m = maior<W>(m, maior<W>(absoluto<W>(yl[k]), absoluto<W>(yr[k])));
  return m;
}

template <int W>
VELMO_SEMPRE void valoresW(const double* l, const double* r, size_t n, double* v) {
  const auto* c = tabela().c;
  size_t j = 0;
  for (; j + W <= n; j += W) guardar<W>(v + j, picoDe<W>(l + j, r + j, c));
  for (; j < n; ++j) v[j] = picoDe<1>(l + j, r + j, c);
}

template <int W>
VELMO_SEMPRE double maiorLane(V<W> v) {
  if constexpr (W == 1) {
    return v;
  } else {
    double x = v[0];
    for (int k = 1; k < W; ++k) x = maior<1>(x, v[k]);
    return x;
  }
}

// O maior |x| que os quadros j .. j + W − 1 leem (j − kTaps + 1 .. j + W − 1).
template <int W>
VELMO_SEMPRE double picoDaJanela(const double* l, const double* r) {
  V<W> m = maior<W>(absoluto<W>(carregar<W>(l)), absoluto<W>(carregar<W>(r)));
  for (int o = -(kTaps - 1); o < 0; o += W)
    m = maior<W>(m, maior<W>(absoluto<W>(carregar<W>(l + o)), absoluto<W>(carregar<W>(r + o))));
  return maiorLane<W>(m);
}

template <int W>
VELMO_SEMPRE double maximoW(const double* l, const double* r, size_t n, double atual) {
  const auto* c = tabela().c;
  constexpr double cota = DetectorPico::kCota;
  size_t j = 0;
  for (; j + W <= n; j += W)
    if (picoDaJanela<W>(l + j, r + j) * cota > atual)
      atual = maior<1>(atual, maiorLane<W>(picoDe<W>(l + j, r + j, c)));
  for (; j < n; ++j)
    if (picoDaJanela<1>(l + j, r + j) * cota > atual) atual = maior<1>(atual, picoDe<1>(l + j, r + j, c));
  return atual;
}

template <int W>
VELMO_SEMPRE void pedidosW(const double* l, const double* r, size_t n, double limiar, double* q) {
  const auto* c = tabela().c;
  constexpr double cota = DetectorPico::kCota;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    if (picoDaJanela<W>(l + j, r + j) * cota > limiar) {
      const V<W> p = picoDe<W>(l + j, r + j, c);
      guardar<W>(q + j, p > limiar ? limiar / p : repetir<W>(1.0));
    } else {
      guardar<W>(q + j, repetir<W>(1.0));
    }
  }
  for (; j < n; ++j) {
    const double p = picoDe<1>(l + j, r + j, c);
    q[j] = p > limiar ? limiar / p : 1.0;
  }
}

template <int W>
VELMO_SEMPRE void saturarW(double* x, size_t n, double mistura, double k) {
  const double resto = 1.0 - mistura;
  size_t j = 0;
  for (; j + W <= n; j += W) {
    const V<W> v = carregar<W>(x + j);
    guardar<W>(x + j, resto * v + mistura * vet::tanhV<W>(k * v) / k);
  }
  // O resto em pares, completando com zero (as lanes não se misturam).
  for (; j < n; j += 2) {
    double par[2] = {x[j], j + 1 < n ? x[j + 1] : 0.0};
    const V<2> v = carregar<2>(par);
    guardar<2>(par, resto * v + mistura * vet::tanhV<2>(k * v) / k);
    x[j] = par[0];
    if (j + 1 < n) x[j + 1] = par[1];
  }
}

// Os parâmetros por valor: escritas nos arrays de saída não obrigam a relê-los.
template <int W>
VELMO_SEMPRE void reducoesW(const double* a, const double* b, size_t n, const ParametrosCompressor& param,
                            double* gr) {
  const ParametrosCompressor p = param;
  size_t j = 0;
  for (; j + W <= n; j += W)
    guardar<W>(gr + j, vet::reducaoCompressor<W>(carregar<W>(a + j), carregar<W>(b + j), p));
  for (; j < n; ++j) gr[j] = vet::reducaoCompressor<2>(V<2>{} + a[j], V<2>{} + b[j], p)[0];
}

template <int W>
VELMO_SEMPRE void ganhosW(double* e, size_t n, const ParametrosCompressor& param) {
  const ParametrosCompressor p = param;
  size_t j = 0;
  for (; j + W <= n; j += W) guardar<W>(e + j, vet::ganhoCompressor<W>(carregar<W>(e + j), p));
  for (; j < n; ++j) e[j] = vet::ganhoCompressor<2>(V<2>{} + e[j], p)[0];
}

#define VELMO_LARGURAS(nome, ret, params, args)                                          \
  __attribute__((target("avx512f"))) ret nome##8 params { return nome##W<8> args; }      \
  __attribute__((target("avx2"))) ret nome##4 params { return nome##W<4> args; }         \
  ret nome##2 params { return nome##W<2> args; }

VELMO_LARGURAS(valores, void, (const double* l, const double* r, size_t n, double* v), (l, r, n, v))
VELMO_LARGURAS(maximo, double, (const double* l, const double* r, size_t n, double d), (l, r, n, d))
VELMO_LARGURAS(pedidos, void, (const double* l, const double* r, size_t n, double lim, double* q),
               (l, r, n, lim, q))
VELMO_LARGURAS(reducoes, void,
               (const double* a, const double* b, size_t n, const ParametrosCompressor& p, double* gr),
               (a, b, n, p, gr))
VELMO_LARGURAS(ganhos, void, (double* e, size_t n, const ParametrosCompressor& p), (e, n, p))
VELMO_LARGURAS(saturar, void, (double* x, size_t n, double mistura, double k), (x, n, mistura, k))

int larguraDaCpu() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 8;
  if (__builtin_cpu_supports("avx2")) return 4;
  return 2;
}

std::atomic<int> larguraForcada{0};

}  // namespace

int larguraVetor() {
  static const int daCpu = larguraDaCpu();
  const int f = larguraForcada.load(std::memory_order_relaxed);
  return f != 0 && f <= daCpu ? f : daCpu;
}

void forcarLarguraVetor(int w) { larguraForcada.store(w == 2 || w == 4 || w == 8 ? w : 0); }

void valoresPico(const double* l, const double* r, size_t n, double* v) {
  switch (larguraVetor()) {
    case 8: return valores8(l, r, n, v);
    case 4: return valores4(l, r, n, v);
    default: return valores2(l, r, n, v);
  }
}

double maximoPico(const double* l, const double* r, size_t n, double desde) {
  switch (larguraVetor()) {
    case 8: return maximo8(l, r, n, desde);
    case 4: return maximo4(l, r, n, desde);
    default: return maximo2(l, r, n, desde);
  }
}

void ganhosPedidos(const double* l, const double* r, size_t n, double limiar, double* q) {
  switch (larguraVetor()) {
    case 8: return pedidos8(l, r, n, limiar, q);
    case 4: return pedidos4(l, r, n, limiar, q);
    default: return pedidos2(l, r, n, limiar, q);
  }
}

void reducoesCompressor(const double* a, const double* b, size_t n, const ParametrosCompressor& p,
                        double* gr) {
  switch (larguraVetor()) {
    case 8: return reducoes8(a, b, n, p, gr);
    case 4: return reducoes4(a, b, n, p, gr);
    default: return reducoes2(a, b, n, p, gr);
  }
}

void ganhosCompressor(double* e, size_t n, const ParametrosCompressor& p) {
  switch (larguraVetor()) {
    case 8: return ganhos8(e, n, p);
    case 4: return ganhos4(e, n, p);
    default: return ganhos2(e, n, p);
  }
}

void saturar(double* x, size_t n, double mistura, double k) {
  switch (larguraVetor()) {
    case 8: return saturar8(x, n, mistura, k);
    case 4: return saturar4(x, n, mistura, k);
    default: return saturar2(x, n, mistura, k);
  }
}

}  // namespace velmo::master
