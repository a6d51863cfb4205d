/*
 * Estimates tempo, key and a single pitch from an audio buffer, and rates whether two keys fit
 * together. Each detector first checks the sample rate, folds the channels to mono with non-finite
 * samples set to 0, and turns on flush-to-zero while it runs. Tempo comes from autocorrelating a
 * log-energy onset curve, key from a chroma vector correlated with the two twelve-entry arrays,
 * and pitch from normalised autocorrelation just after the attack.
 */
#include "ia/deteccao.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "projeto/musica.h"
#include "grafo/sem_denormais.h"

namespace velmo::ia {

// Indexed by pitch class counted from the tonic; detectarTom correlates every rotation of the
// measured chroma against both arrays with pearson.
const double MAIOR[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const double MENOR[12] = {6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

namespace {

// Arredonda meios para cima, também nos negativos (−2.5 → −2).
double arredondar(double x) { return std::floor(x + 0.5); }

// Subida mínima de ln(energia) entre quadros para contar como ataque.
constexpr double ATAQUE_MINIMO = 0.1;

bool taxaValida(const grafo::BufferAudio& b) { return std::isfinite(b.taxa) && b.taxa > 0; }

// Média dos canais das amostras [inicio, fim). Não finitos viram 0: um NaN
// isolado não pode envenenar somas de energia nem correlações inteiras.
std::vector<float> monoTrecho(const grafo::BufferAudio& b, int64_t inicio, int64_t fim) {
  const int64_t total = int64_t(b.frames());
  inicio = std::clamp<int64_t>(inicio, 0, total);
  fim = std::clamp<int64_t>(fim, inicio, total);
  std::vector<float> s(size_t(fim - inicio), 0.0f);
  const size_t nc = b.numCanais();
  if (nc == 0) return s;
  for (const auto& canal : b.canais) {
    const float* x = canal.data() + inicio;
    for (size_t i = 0; i < s.size(); ++i) {
      const float v = x[i];
      if (std::isfinite(v)) s[i] += v / float(nc);
    }
  }
  return s;
}

// Quantas amostras cabem em `segundos`, limitado ao tamanho do buffer.
int64_t amostrasEm(const grafo::BufferAudio& b, double segundos) {
  const double n = std::floor(segundos * b.taxa);
  if (!(n > 0)) return 0;
  return std::min<int64_t>(int64_t(b.frames()), n >= 9e18 ? INT64_MAX : int64_t(n));
}

}  // namespace

std::vector<float> mono(const grafo::BufferAudio& b, double maxSegundos) {
  if (!taxaValida(b)) return {};
  return monoTrecho(b, 0, amostrasEm(b, maxSegundos));
}

void fft(std::span<double> re, std::span<double> im) {
  const size_t n = re.size();
  // Only power-of-two lengths with matching halves are transformed; any other input is left
  // untouched and no error is reported.
  if (n < 2 || im.size() != n || (n & (n - 1)) != 0) return;
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // Iterative radix-2 butterflies, in place and unnormalised. The twiddle cr + i·ci starts at 1
  // and is rotated by e^(−2πi/len) at each step, so cos and sin are called once per stage rather
  // than once per k.
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * std::numbers::pi / double(len);
    const double wr = std::cos(ang), wi = std::sin(ang);
    const size_t meio = len / 2;
    for (size_t i = 0; i < n; i += len) {
      double cr = 1.0, ci = 0.0;
      for (size_t k = 0; k < meio; ++k) {
        const size_t a = i + k, b = a + meio;
        const double vr = re[b] * cr - im[b] * ci;
        const double vi = re[b] * ci + im[b] * cr;
        re[b] = re[a] - vr;
        im[b] = im[a] - vi;
        re[a] += vr;
        im[a] += vi;
        const double ncr = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = ncr;
      }
    }
  }
}

double pearson(std::span<const double> a, std::span<const double> b) {
  // Only the first twelve entries are used. A flat input has zero variance; the divisor then
  // becomes 1 and the result is 0, because the numerator is 0 as well.
  if (a.size() < 12 || b.size() < 12) return 0.0;
  double ma = 0, mb = 0;
  for (int i = 0; i < 12; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= 12;
  mb /= 12;
  double num = 0, da = 0, db = 0;
  for (int i = 0; i < 12; ++i) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) * (a[i] - ma);
    db += (b[i] - mb) * (b[i] - mb);
  }
  const double den = da * db;
  return num / (den == 0 ? 1.0 : std::sqrt(den));
}

std::optional<double> detectarBpm(const grafo::BufferAudio& b) {
  if (!taxaValida(b)) return std::nullopt;
  SemDenormais sd;
  const double sr = b.taxa;
  const double duracao = b.duracao();
  // Skips an intro of 15 % of the duration, capped at 20 s, and reads up to 45 s after it. A 200 s
  // track is analysed from 20 s to 65 s; a 10 s clip skips 1 s and is read to its end.
  const double pulo = std::min(std::floor(duracao * 0.15), 20.0);
  const int64_t inicio = int64_t(std::floor(pulo * sr));
  const auto sinal = monoTrecho(b, inicio, amostrasEm(b, std::min(duracao, pulo + 45)));

  // At 44 100 Hz the hop is round(128.2) = 128 samples and the window 256, which gives about 344.5
  // energy frames per second. Fewer than 400 frames, roughly 1.2 s of audio after the skip, is
  // rejected.
  const int64_t hop = int64_t(arredondar(sr / 344));
  if (hop < 1) return std::nullopt;
  const int64_t janela = 2 * hop;
  const int64_t len = int64_t(sinal.size());
  if (len < janela) return std::nullopt;
  const int64_t nq = (len - janela) / hop;
  if (nq < 400) return std::nullopt;

  std::vector<float> onset(static_cast<size_t>(nq));
  double lAnt = 0;
  for (int64_t q = 0; q < nq; ++q) {
    const float* x = sinal.data() + q * hop;
    double e = 0;
    for (int64_t i = 0; i < janela; ++i) e += double(x[i]) * x[i];
    const double l = std::log(1e-9 + e);
    onset[size_t(q)] = float(std::max(0.0, l - lAnt));
    lAnt = l;
  }
  // Som contínuo (um tom parado, um pad): a energia oscila um pouco de quadro
  // para quadro e, sem este piso, essas ondulações dariam um andamento
  // qualquer. Nenhum quadro sobe 10 % sobre o anterior: não há ataques.
  // (O primeiro quadro compara com 0, não com um quadro de verdade.)
  if (*std::max_element(onset.begin() + 1, onset.end()) < ATAQUE_MINIMO) return std::nullopt;
  double media = 0;
  for (float v : onset) media += v;
  media /= double(nq);
  for (float& v : onset) v = float(std::max(0.0, double(v) - media));

  const double fps = sr / double(hop);
  const float* o = onset.data();
  // Autocorrelation of the onset curve at a fractional lag of L frames, interpolating linearly
  // between frames floor(L) and floor(L)+1.
  auto corr = [&](double L) {
    const int64_t i = int64_t(std::floor(L));
    const double f = L - double(i);
    double s = 0;
    for (int64_t q = 0; q + i + 1 < nq; ++q)
      s += double(o[q]) * (double(o[q + i]) * (1 - f) + double(o[q + i + 1]) * f);
    return s;
  };
  // L is frames per beat, e.g. 344.5·60/120 ≈ 172.3 at 120 BPM. Lags of one, two and four beats
  // are summed with halving weights, then scaled by a Gaussian in log2 tempo centred on 125 BPM
  // with a 0.7-octave spread: at 88 BPM z ≈ −0.72 and the weight is ≈ 0.77.
  auto nota = [&](double bpm) {
    const double L = fps * 60 / bpm;
    const double s = corr(L) + 0.5 * corr(2 * L) + 0.25 * corr(4 * L);
    const double z = std::log2(bpm / 125) / 0.7;
    return s * std::exp(-0.5 * z * z);
  };

  double melhor = -1, melhorBpm = 0;
  // Coarse search from 70 to 180 BPM in 0.25 steps (441 candidates), then a 0.01-step refinement
  // within ±0.3 of the best. Comparisons are strict, so on a tie the candidate found first wins.
  for (int i = 0; i <= 440; ++i) {
    const double bpm = 70 + 0.25 * i;
    const double s = nota(bpm);
    if (s > melhor) {
      melhor = s;
      melhorBpm = bpm;
    }
  }
  const double centro = melhorBpm;
  for (double bpm = centro - 0.3; bpm <= centro + 0.3; bpm += 0.01) {
    const double s = nota(bpm);
    if (s > melhor) {
      melhor = s;
      melhorBpm = bpm;
    }
  }
  if (!(melhor > 0)) return std::nullopt;
  const double inteiro = arredondar(melhorBpm);
  // Snaps to a whole number when within 0.2 of it, otherwise keeps two decimals: 127.86 becomes
  // 128, while 127.74 stays 127.74.
  if (std::abs(melhorBpm - inteiro) < 0.2) return inteiro;
  return arredondar(melhorBpm * 100) / 100;
}

std::optional<TomDetectado> detectarTom(const grafo::BufferAudio& b) {
  if (!taxaValida(b)) return std::nullopt;
  SemDenormais sd;
  const double sr = b.taxa;
  const auto sinal = mono(b, std::min(b.duracao(), 90.0));
  constexpr int64_t N = 8192;
  const int64_t len = int64_t(sinal.size());
  // The step is never shorter than one window and splits the analysed span, at most 90 s, into
  // about 220 steps. For 90 s at 44 100 Hz that is (3969000 − 8192)/220 = 18003 samples.
  const int64_t hop = std::max<int64_t>(N, (len - N) / 220);

  // Classe de altura de cada bin de 80 Hz a 1800 Hz.
  const int64_t kIni = std::max<int64_t>(1, int64_t(std::ceil(80.0 * N / sr)));
  const int64_t kFim = std::min<int64_t>(N - 1, int64_t(std::floor(1800.0 * N / sr)));
  std::vector<int> classeDoBin;
  for (int64_t k = kIni; k <= kFim; ++k) {
    const double f = double(k) * sr / N;
    // m counts semitones from 440 Hz, which puts A at class 9. For 261.6 Hz, m = −9 and the class
    // is (−9 + 12 + 9) % 12 = 0. Adding 12 keeps C++'s negative remainder from going below zero;
    // at 44 100 Hz the bins run from 15 to 334.
    const int64_t m = int64_t(arredondar(12 * std::log2(f / 440)));
    classeDoBin.push_back(int(((m % 12) + 12 + 9) % 12));
  }

  std::vector<double> janela(N), re(N), im(N);
  for (int64_t i = 0; i < N; ++i)
    janela[size_t(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / N);
  double croma[12] = {};
  auto somarBins = [&](auto magnitude) {
    for (int64_t k = kIni; k <= kFim; ++k) croma[classeDoBin[size_t(k - kIni)]] += std::log(1 + magnitude(k));
  };
  // Dois quadros reais por FFT complexa: um na parte real, outro na imaginária;
  // os espectros se separam pela simetria conjugada. Metade das FFTs.
  std::vector<int64_t> inicios;
  // Only windows that end before the signal does are used. A signal of N samples or fewer yields
  // none, so croma stays zero and the function returns nullopt.
  for (int64_t ini = 0; ini + N < len; ini += hop) inicios.push_back(ini);
  for (size_t q = 0; q < inicios.size(); q += 2) {
    const bool par = q + 1 < inicios.size();
    for (int64_t i = 0; i < N; ++i) {
      re[size_t(i)] = double(sinal[size_t(inicios[q] + i)]) * janela[size_t(i)];
      im[size_t(i)] = par ? double(sinal[size_t(inicios[q + 1] + i)]) * janela[size_t(i)] : 0.0;
    }
    fft(re, im);
    if (!par) {
      somarBins([&](int64_t k) { return std::hypot(re[size_t(k)], im[size_t(k)]); });
      break;
    }
    // A[k] = (Z[k] + conj(Z[N−k])) / 2,  B[k] = (Z[k] − conj(Z[N−k])) / 2i
    somarBins([&](int64_t k) {
      const size_t j = size_t((N - k) % N);
      return 0.5 * std::hypot(re[size_t(k)] + re[j], im[size_t(k)] - im[j]);
    });
    somarBins([&](int64_t k) {
      const size_t j = size_t((N - k) % N);
      return 0.5 * std::hypot(im[size_t(k)] + im[j], re[j] - re[size_t(k)]);
    });
  }
  if (!std::any_of(std::begin(croma), std::end(croma), [](double v) { return v > 0; }))
    return std::nullopt;

  // Certainty starts at −2, below any value pearson can return, so the first comparison always
  // replaces it. Rotation r lines chroma class r up with profile index 0, which makes r the
  // tonic's pitch class.
  TomDetectado melhor{0, ModoEscala::Maior, -2};
  for (int r = 0; r < 12; ++r) {
    double rot[12];
    for (int i = 0; i < 12; ++i) rot[i] = croma[(i + r) % 12];
    const double cMaior = pearson(rot, MAIOR);
    if (cMaior > melhor.certeza) melhor = {r, ModoEscala::Maior, cMaior};
    const double cMenor = pearson(rot, MENOR);
    if (cMenor > melhor.certeza) melhor = {r, ModoEscala::Menor, cMenor};
  }
  return melhor;
}

std::optional<int> detectarNota(const grafo::BufferAudio& b) {
  if (!taxaValida(b)) return std::nullopt;
  SemDenormais sd;
  const double sr = b.taxa;
  const auto x = mono(b, std::min(b.duracao(), 1.2));
  const int64_t len = int64_t(x.size());
  if (double(len) < sr * 0.08 || len == 0) return std::nullopt;

  int64_t ataque = 0;
  float pico = -1;
  // The loudest sample within the first 300 ms marks the attack, and the analysis window starts 30
  // ms after it.
  for (int64_t i = 0; double(i) < std::min(double(len), sr * 0.3); ++i) {
    if (std::abs(x[size_t(i)]) > pico) {
      pico = std::abs(x[size_t(i)]);
      ataque = i;
    }
  }
  const int64_t inicio = std::min(len - 1, ataque + int64_t(std::floor(sr * 0.03)));
  // Lags span 1200 Hz down to 40 Hz, which is 36 to 1103 samples at 44 100 Hz. The window is 120
  // ms long, or shorter if that is what still leaves room for the longest lag.
  const int64_t lagMin = int64_t(std::floor(sr / 1200));
  const int64_t lagMax = int64_t(std::ceil(sr / 40));
  const int64_t N = std::min(int64_t(std::floor(sr * 0.12)), len - inicio - lagMax);
  if (double(N) < sr * 0.03 || N <= 0 || lagMin < 1) return std::nullopt;

  const float* w = x.data() + inicio;
  double e0 = 0;
  for (int64_t i = 0; i < N; ++i) e0 += double(w[i]) * w[i];
  std::vector<float> c(size_t(lagMax + 1), 0.0f);
  for (int64_t lag = lagMin; lag <= lagMax; ++lag) {
    double s = 0, e1 = 0;
    const float* d = w + lag;
    for (int64_t i = 0; i < N; ++i) {
      s += double(w[i]) * d[i];
      e1 += double(d[i]) * d[i];
    }
    const double den = e0 * e1;
    c[size_t(lag)] = float(s / std::sqrt(den == 0 ? 1.0 : den));
  }
  const double maximo = *std::max_element(c.begin() + lagMin, c.end());
  int64_t lag = -1;
  // Takes the first local peak above 90 % of the maximum rather than the maximum itself. This
  // favours the shortest period, so a peak at twice the true period does not report the note an
  // octave too low.
  for (int64_t l = lagMin + 1; l <= lagMax - 1; ++l) {
    const double v = c[size_t(l)];
    if (v > c[size_t(l - 1)] && v >= c[size_t(l + 1)] && v > 0.9 * maximo && v > 0) {
      lag = l;
      break;
    }
  }
  if (lag < 0 || c[size_t(lag)] < 0.6) return std::nullopt;
  // A parabola through the peak and its two neighbours gives the fractional lag. For example, lag
  // 100 with desvio −0.2 gives 44100/99.8 ≈ 441.9 Hz, which rounds to MIDI 69.
  const double a = c[size_t(lag - 1)], bb = c[size_t(lag)], g = c[size_t(lag + 1)];
  const double den = 2 * (a - 2 * bb + g);
  const double desvio = (a - g) / (den == 0 ? 1.0 : den);
  const double freq = sr / (double(lag) + desvio);
  const double midi = arredondar(69 + 12 * std::log2(freq / 440));
  if (!std::isfinite(midi)) return std::nullopt;
  return int(midi);
}

// Compares the strings camelot returns for the two keys. Identical strings give "igual". The same
// leading number, or the same last character with numbers differing by 1 or 11, gives "vizinho".
// Anything else gives "briga".
const char* combina(int raizA, ModoEscala modoA, int raizB, ModoEscala modoB) {
  const std::string ca = camelot(Tom{raizA, modoA});
  const std::string cb = camelot(Tom{raizB, modoB});
  if (ca == cb) return "igual";
  const int na = std::stoi(ca), nb = std::stoi(cb);
  if (na == nb) return "vizinho";
  const int dif = std::abs(na - nb);
  if (ca.back() == cb.back() && (dif == 1 || dif == 11)) return "vizinho";
  return "briga";
}

}  // namespace velmo::ia
