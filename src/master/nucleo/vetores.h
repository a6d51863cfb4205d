#pragma once
// Aritmética em vetores de W doubles (extensão de vetores do GCC/Clang) para
// os laços em bloco do núcleo. Cada operação vale pela mesma operação IEEE em
// cada lane, sem contração em FMA (a biblioteca compila com -ffp-contract=off):
// o resultado de uma lane não depende da largura do vetor nem do conjunto de
// instruções, então o caminho vetorial e o quadro a quadro dão os mesmos bits.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmo::master::vet {

template <int W>
struct Tipos {
  typedef double V __attribute__((vector_size(8 * W)));
  typedef long long I __attribute__((vector_size(8 * W)));
};

// Uma lane: o double comum (para os restos de bloco).
template <>
struct Tipos<1> {
  typedef double V;
};

template <int W>
using V = typename Tipos<W>::V;
template <int W>
using I = typename Tipos<W>::I;

#define VELMO_SEMPRE [[gnu::always_inline]] inline

template <int W>
VELMO_SEMPRE V<W> carregar(const double* p) {
  V<W> v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <int W>
VELMO_SEMPRE void guardar(double* p, V<W> v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <int W>
VELMO_SEMPRE V<W> repetir(double x) {
  return V<W>{} + x;
}

template <int W>
VELMO_SEMPRE V<W> absoluto(V<W> x) {
  return x < 0.0 ? -x : x;
}

template <int W>
VELMO_SEMPRE V<W> maior(V<W> a, V<W> b) {
  return a > b ? a : b;
}

template <int W>
VELMO_SEMPRE V<W> menor(V<W> a, V<W> b) {
  return a < b ? a : b;
}

// e^x para 0 ≤ x ≤ 40: redução de Cody–Waite por ln 2 e série de Taylor de
// grau 13 no resto (|r| ≤ 0,35, erro de truncamento abaixo de 1e−17).
template <int W>
VELMO_SEMPRE V<W> expPositivo(V<W> x) {
  constexpr double kDesloca = 0x1.8p52;  // arredonda para inteiro na mantissa
  constexpr double kLog2e = 1.4426950408889634074;
  constexpr double kLn2Alto = 6.93147180369123816490e-01;  // n·kLn2Alto é exato
  constexpr double kLn2Baixo = 1.90821492927058770002e-10;
  const V<W> t = x * kLog2e + kDesloca;
  const V<W> n = t - kDesloca;
  const V<W> r = (x - n * kLn2Alto) - n * kLn2Baixo;
  // 1/k! de k = 13 a 0.
  constexpr double c[14] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
                            1.0 / 3628800.0,    1.0 / 362880.0,    1.0 / 40320.0,
                            1.0 / 5040.0,       1.0 / 720.0,       1.0 / 120.0,
                            1.0 / 24.0,         1.0 / 6.0,         0.5,
                            1.0,                1.0};
  V<W> p = repetir<W>(c[0]);
  for (int k = 1; k < 14; ++k) p = p * r + c[k];
  // 2^n: os bits baixos de t guardam n; somado o expoente de 1,0 e deslocado
  // para o campo do expoente, o resto de t sai pela esquerda.
  const I<W> bits = ((I<W>)t + 1023) << 52;
  return p * (V<W>)bits;
}

// expm1(x) para 0 ≤ x ≤ 1,1 pela série (grau 19, erro abaixo de 3e−18 relativo);
// todos os termos positivos, então a soma é bem condicionada.
template <int W>
VELMO_SEMPRE V<W> expm1Pequeno(V<W> x) {
  constexpr auto c = [] {
    std::array<double, 19> a{};  // a[0] = 1/19!, ..., a[18] = 1/1!
    double f = 1.0;
    for (int k = 1; k <= 19; ++k) f *= k, a[size_t(19 - k)] = 1.0 / f;
    return a;
  }();
  V<W> p = repetir<W>(c[0]);
  for (int k = 1; k < 19; ++k) p = p * x + c[size_t(k)];
  return p * x;
}

// tanh com erro de poucos ulp, sem desvios: abaixo de 0,55 em módulo pela
// expm1 da série, t/(t + 2); até 20 por 1 − 2/(e^{2a} + 1); acima, ±1.
template <int W>
VELMO_SEMPRE V<W> tanhV(V<W> y) {
  const V<W> a = absoluto<W>(y);
  const V<W> dobro = menor<W>(a, repetir<W>(20.0)) * 2.0;
  const V<W> t = expm1Pequeno<W>(menor<W>(dobro, repetir<W>(1.1)));
  const V<W> pequeno = t / (t + 2.0);
  const V<W> grande = 1.0 - 2.0 / (expPositivo<W>(dobro) + 1.0);
  V<W> v = a < 0.55 ? pequeno : grande;
  v = a > 20.0 ? repetir<W>(1.0) : v;
  return y < 0.0 ? -v : v;
}

}  // namespace velmo::master::vet
