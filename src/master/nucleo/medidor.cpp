/*
 * Measures loudness and true peak. Medidor::preparar builds two biquad stages from fs and clears
 * all state. Each closed 100 ms sub-block then yields sliding 400 ms and 3 s blocks, and
 * integradoDe and faixaDinamicaDe gate these into one loudness figure or a percentile spread.
 * DetectorPico::preparar fills reversed fractional-delay taps and a doubled history ring.
 * alimentarMedidores feeds both meters in 64-frame chunks and skips the peak interpolation for any
 * chunk whose bound cannot raise the running maximum.
 */
#include "master/nucleo/medidor.h"

#include "master/nucleo/blocos.h"

#include <algorithm>

namespace velmo::master {

namespace {

// Arredondamento "metade para longe do zero" (std::round) com piso 1.
int32_t quadros(double x) {
  const double r = std::round(x);
  // A NaN also fails `r >= 1.0`, so it gives 1 frame, not an undefined cast.
  if (!(r >= 1.0)) return 1;
  // The clamp to 2e9 keeps the cast inside int32 range.
  if (r > 2e9) return 2000000000;
  return static_cast<int32_t>(r);
}

// n must be nonzero; the callers here pass 4 or 30.
double media(const double* ini, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += ini[i];
  return s / double(n);
}

}  // namespace

void Medidor::preparar(double fs) {
  fs_ = fs;
  // Estágio 1: prateleira aguda do pré-filtro (projeto bilinear).
  {
    const double K = std::tan(5284.078578647628 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double a0 = 1.0 + K / Q + K * K;
    e1_[0] = (Vh + Vb * K / Q + K * K) / a0;
    e1_[1] = 2.0 * (K * K - Vh) / a0;
    e1_[2] = (Vh - Vb * K / Q + K * K) / a0;
    e1_[3] = 2.0 * (K * K - 1.0) / a0;
    e1_[4] = (1.0 - K / Q + K * K) / a0;
  }
  // Estágio 2: passa-altas RLB; o numerador (1, −2, 1) fica sem dividir por a0.
  {
    const double K = std::tan(119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1.0 + K / Q + K * K;
    e2_[0] = 1.0;
    e2_[1] = -2.0;
    e2_[2] = 1.0;
    e2_[3] = 2.0 * (K * K - 1.0) / a0;
    e2_[4] = (1.0 - K / Q + K * K) / a0;
  }
  // At 44100 Hz this is round(4410.0) = 4410 frames per sub-block.
  quadrosPorBloco_ = quadros(0.1 * fs);
  z1a_ = z2a_ = z1b_ = z2b_ = Par{0.0, 0.0};
  acumulado_ = 0.0;
  contagem_ = 0;
  blocos100_.clear();
  blocos400_.clear();
  blocos3s_.clear();
  blocos100_.reserve(kReservaBlocos);
  blocos400_.reserve(kReservaBlocos);
  blocos3s_.reserve(kReservaBlocos);
}

void Medidor::fecharSubBloco() {
  // The divisor is quadrosPorBloco_, not contagem_, so this assumes a full sub-block has been
  // summed.
  blocos100_.push_back(acumulado_ / quadrosPorBloco_);
  acumulado_ = 0.0;
  contagem_ = 0;
  const size_t n = blocos100_.size();
  // Once four sub-blocks exist, each new one adds a 400 ms block. The blocks overlap by three
  // sub-blocks and advance by 100 ms.
  if (n >= 4) blocos400_.push_back(media(blocos100_.data() + n - 4, 4));
  if (n >= 30) blocos3s_.push_back(media(blocos100_.data() + n - 30, 30));
}

double Medidor::integradoDe(const std::vector<double>& blocos) {
  if (blocos.empty()) return -70.0;
  double soma = 0.0;
  size_t n = 0;
  for (double e : blocos)
    if (loudnessDe(e) > -70.0) soma += e, ++n;
  if (n == 0) return -70.0;
  // The relative gate is the loudness of the mean energy of the blocks above −70, minus 10.
  const double relativo = loudnessDe(soma / double(n)) - 10.0;
  soma = 0.0;
  n = 0;
  for (double e : blocos) {
    const double L = loudnessDe(e);
    if (L > -70.0 && L > relativo) soma += e, ++n;
  }
  if (n == 0) return -70.0;
  return loudnessDe(soma / double(n));
}

double Medidor::faixaDinamicaDe(const std::vector<double>& blocos) {
  double soma = 0.0;
  size_t n = 0;
  for (double e : blocos)
    if (loudnessDe(e) > -70.0) soma += e, ++n;
  if (n == 0) return 0.0;
  const double relativo = loudnessDe(soma / double(n)) - 20.0;
  std::vector<double> valores;
  valores.reserve(n);
  for (double e : blocos) {
    const double L = loudnessDe(e);
    if (L > -70.0 && L > relativo) valores.push_back(L);
  }
  // With 11 gated values, ultimo = 10, so i10 = round(1.0) = 1 and i95 = round(9.5) = 10. The
  // index never exceeds size − 1.
  if (valores.size() < 2) return 0.0;
  std::sort(valores.begin(), valores.end());
  const double ultimo = double(valores.size() - 1);
  const size_t i10 = static_cast<size_t>(std::round(ultimo * 0.10));
  const size_t i95 = static_cast<size_t>(std::round(ultimo * 0.95));
  return valores[i95] - valores[i10];
}

namespace {
// Bessel modificada de ordem 0 (série), para a janela de Kaiser.
double besselI0(double x) {
  double soma = 1.0, termo = 1.0;
  for (int k = 1; k < 60; ++k) {
    // Each term is the previous one times (x/2k)², and the loop stops once a term drops below
    // 1e-18 of the sum.
    termo *= (x / (2.0 * k)) * (x / (2.0 * k));
    soma += termo;
    if (termo < 1e-18 * soma) break;
  }
  return soma;
}
}  // namespace

double DetectorPico::coeficiente(int k, int j) {
  // Phase 0 is the sample itself: a unit tap at kAtraso.
  if (k == 0) return j == kAtraso ? 1.0 : 0.0;
  constexpr double pi = 3.14159265358979323846, beta = 4.0;
  // For k of 1 to 3 the k·0.25 offset keeps x off the integers, so the sinc never divides by zero.
  const double x = j - (kAtraso - k * 0.25);
  const double s = std::sin(pi * x) / (pi * x);
  const double r = x / (kTaps / 2.0);
  // max(0, …) sets the Kaiser argument to zero for taps where |r| > 1.
  const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
  return s * w;
}

bool DetectorPico::pularSeNaoPassa(const double* l, const double* r, size_t m) {
  double pk = 0.0;
  for (size_t j = 0; j < m; ++j) pk = std::max(pk, std::max(std::fabs(l[j]), std::fabs(r[j])));
  // Cada quadro do trecho lê só amostras do trecho e da janela guardada.
  if (!(std::max(pk, picoJanela_) * kCota <= maximo_)) return false;
  // Nenhum quadro passa de `maximo`: basta guardar as últimas amostras.
  guardar(l, r, m, pk);
  return true;
}

void DetectorPico::guardar(const double* l, const double* r, size_t m, double pk) {
  // A interpolação lê a história a partir da última escrita, então a posição absoluta no
  // anel não importa.
  for (size_t j = m > size_t(kTaps) ? m - kTaps : 0; j < m; ++j) {
    const int p = posEscrita_;
    // Each sample is written twice, kTaps apart, so a window of kTaps starting at any position
    // reads contiguously without wrapping.
    histL_[p] = histL_[p + kTaps] = l[j];
    histR_[p] = histR_[p + kTaps] = r[j];
    ultima_ = p;
    posEscrita_ = p == kTaps - 1 ? 0 : p + 1;
  }
  // A chunk of kTaps or more frames replaces the whole window, so its own peak is the bound.
  // Otherwise the old bound still covers the kept samples.
  picoJanela_ = m >= size_t(kTaps) ? pk : std::max(pk, picoJanela_);
  idadePico_ = 0;  // cota conservadora: nunca menor que o maior |x| guardado
}

void DetectorPico::alimentarMaximoComHistoria(const double* l, const double* r, size_t m) {
  double pk = 0.0;
  for (size_t j = 0; j < m; ++j) pk = std::max(pk, std::max(std::fabs(l[j]), std::fabs(r[j])));
  juntarMaximo(maximoPico(l, r, m, maximo_));
  guardar(l, r, m, pk);
}

void DetectorPico::alimentarMaximo(const double* l, const double* r, size_t n) {
  for (size_t i = 0; i < n; i += 64) {
    const size_t m = std::min<size_t>(n - i, 64);
    if (!pularSeNaoPassa(l + i, r + i, m))
      for (size_t j = i; j < i + m; ++j) alimentarMaximo(l[j], r[j]);
  }
}

void alimentarMedidores(Medidor& medidor, DetectorPico& detector, const double* l, const double* r,
                        size_t n) {
  for (size_t i = 0; i < n; i += 64) {
    const size_t m = std::min<size_t>(n - i, 64);
    medidor.alimentar(l + i, r + i, m);
    if (detector.pularSeNaoPassa(l + i, r + i, m)) continue;
    // Com a janela inteira no array, os laços em vetor; no começo, quadro a quadro.
    if (i >= size_t(DetectorPico::kTaps - 1))
      detector.alimentarMaximoComHistoria(l + i, r + i, m);
    else
      for (size_t j = i; j < i + m; ++j) detector.alimentarMaximo(l[j], r[j]);
  }
}

void DetectorPico::preparar() {
  for (int i = 0; i < kTaps; ++i) {
    // The taps are stored reversed. Phases 1 and 2 share one pair, and phase 3 is padded with 0.
    const int j = kTaps - 1 - i;
    coefPar_[i][0] = Par{coeficiente(1, j), coeficiente(2, j)};
    coefPar_[i][1] = Par{coeficiente(3, j), 0.0};
  }
  for (int i = 0; i < 2 * kTaps; ++i) histL_[i] = histR_[i] = 0.0;
  posEscrita_ = 0;
  ultima_ = 0;
  maximo_ = 0.0;
  picoJanela_ = 0.0;
  idadePico_ = 0;
}

}  // namespace velmo::master
