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

// Redução de Cody–Waite: x = n·ln 2 + r, |r| ≤ 0,35; devolve e^r − 1 pela
// série sem o termo constante (grau 13, truncamento abaixo de 2e−17 relativo)
// e 2^n em `dois`. Vale para |x| ≤ 700.
template <int W>
VELMO_SEMPRE V<W> reduzirExp(V<W> x, V<W>& dois) {
  constexpr double kDesloca = 0x1.8p52;  // arredonda para inteiro na mantissa
  constexpr double kLog2e = 1.4426950408889634074;
  constexpr double kLn2Alto = 6.93147180369123816490e-01;  // n·kLn2Alto é exato
  constexpr double kLn2Baixo = 1.90821492927058770002e-10;
  const V<W> t = x * kLog2e + kDesloca;
  const V<W> n = t - kDesloca;
  const V<W> r = (x - n * kLn2Alto) - n * kLn2Baixo;
  constexpr auto c = [] {
    std::array<double, 13> a{};  // a[0] = 1/13!, ..., a[12] = 1/1!
    double f = 1.0;
    for (int k = 1; k <= 13; ++k) f *= k, a[size_t(13 - k)] = 1.0 / f;
    return a;
  }();
  V<W> p = repetir<W>(c[0]);
#pragma GCC unroll 12
  for (int k = 1; k < 13; ++k) p = p * r + c[size_t(k)];
  // 2^n: os bits baixos de t guardam n (complemento de dois); somado o
  // expoente de 1,0 e deslocado para o campo do expoente, o resto sai pela esquerda.
  dois = (V<W>)(((I<W>)t + 1023) << 52);
  return p * r;
}

// e^x − 1 para 0 ≤ x ≤ 40, com erro de poucos ulp também perto de zero:
// e^x − 1 = 2^n·(e^r − 1) + (2^n − 1).
template <int W>
VELMO_SEMPRE V<W> expm1Positivo(V<W> x) {
  V<W> dois;
  const V<W> p = reduzirExp<W>(x, dois);
  return dois * p + (dois - 1.0);
}

// e^x para |x| ≤ 700 (fora disso o argumento vai ao limite), poucos ulp.
template <int W>
VELMO_SEMPRE V<W> expV(V<W> x) {
  x = menor<W>(maior<W>(x, repetir<W>(-700.0)), repetir<W>(700.0));
  V<W> dois;
  const V<W> p = reduzirExp<W>(x, dois);
  return dois * p + dois;
}

// ln x para x normal, positivo e finito, poucos ulp: x = 2^e·m com
// m em [√½, √2), ln m = 2·atanh(f) com f = (m − 1)/(m + 1), |f| ≤ 0,172, pela
// série ímpar até f^23 (truncamento abaixo de 1e−18 relativo).
template <int W>
VELMO_SEMPRE V<W> logPositivo(V<W> x) {
  constexpr long long kMantissa = 0x000FFFFFFFFFFFFFll;
  constexpr long long kUm = 0x3FF0000000000000ll;  // bits de 1,0
  const I<W> bits = (I<W>)x;
  V<W> m = (V<W>)((bits & kMantissa) | kUm);  // em [1, 2)
  // Expoente como double, sem conversão de inteiro de 64 bits para double.
  V<W> e = (V<W>)((I<W>)repetir<W>(0x1.0p52) | ((bits >> 52) & 0x7FF)) - (0x1.0p52 + 1023.0);
  const auto grande = m > 1.4142135623730951;
  m = grande ? m * 0.5 : m;
  e = grande ? e + 1.0 : e;
  const V<W> f = (m - 1.0) / (m + 1.0);
  const V<W> f2 = f * f;
  constexpr auto c = [] {
    std::array<double, 12> a{};  // a[0] = 1/23, ..., a[11] = 1/1
    for (int k = 0; k < 12; ++k) a[size_t(k)] = 1.0 / double(23 - 2 * k);
    return a;
  }();
  V<W> p = repetir<W>(c[0]);
#pragma GCC unroll 11
  for (int k = 1; k < 12; ++k) p = p * f2 + c[size_t(k)];
  constexpr double kLn2Alto = 6.93147180369123816490e-01;
  constexpr double kLn2Baixo = 1.90821492927058770002e-10;
  return e * kLn2Alto + (2.0 * f * p + e * kLn2Baixo);
}

// tanh com erro de poucos ulp e sem desvios: t/(t + 2) com t = e^{2|y|} − 1;
// acima de 20 em módulo, ±1.
template <int W>
VELMO_SEMPRE V<W> tanhV(V<W> y) {
  const V<W> a = absoluto<W>(y);
  const V<W> t = expm1Positivo<W>(menor<W>(a, repetir<W>(20.0)) * 2.0);
  V<W> v = t / (t + 2.0);
  v = a > 20.0 ? repetir<W>(1.0) : v;
  return y < 0.0 ? -v : v;
}

}  // namespace velmo::master::vet
