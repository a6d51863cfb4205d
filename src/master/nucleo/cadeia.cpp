/*
 * Runs a stereo chain in two halves: input gain, three EQ sections, a three-way band split with
 * one compressor per band and width/mono-bass recombination, then push gain, optional tanh
 * saturation, a lookahead peak limiter, a meter and a running peak detector. Cadeia::preparar
 * designs every section from ajustes and clears all state. processar runs etapaAntes then
 * etapaDepois on one frame; renderizarAntes and renderizarDepois do the same halves over whole
 * buffers, vectorising what does not depend on the previous frame and stepping only the
 * recurrences per frame. renderizarAntes leaves latencia() tail frames that renderizarDepois reads
 * after the main buffer, dropping the first latencia() outputs.
 */
#include "master/nucleo/cadeia.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "master/nucleo/blocos.h"
#include "master/nucleo/vetores.h"

namespace velmo::master {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Written as !(f < fs/2) so a NaN frequency also counts as at or above Nyquist and every designer
// falls back to its edge case.
bool naNyquistOuAcima(double f, double fs) { return !(f < 0.5 * fs); }

// Decibels to linear amplitude: 6 dB gives about 1.995, −20 dB gives 0.1.
double dbParaLinear(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

// Second-order low-pass with Q of 1/√2 (alfa = sin(w0)/(2Q)), every coefficient divided by a0 so
// a0 stays implicit. At or above Nyquist the whole spectrum lies below the cutoff, so the section
// becomes a pass-through.
void SecaoBiquad::passaBaixas(double f, double fs) {
  if (naNyquistOuAcima(f, fs)) return identidade();
  const double w0 = 2.0 * kPi * f / fs;
  const double c = std::cos(w0);
  const double alfa = std::sin(w0) / 1.4142135623730951;
  const double a0 = 1.0 + alfa;
  b0 = b2 = (1.0 - c) / 2.0 / a0;
  b1 = (1.0 - c) / a0;
  a1 = -2.0 * c / a0;
  a2 = (1.0 - alfa) / a0;
}

// High-pass with the same Q and denominator as passaBaixas. At or above Nyquist every coefficient
// is zero and the section outputs silence, so a low-pass/high-pass pair at the same cutoff still
// sums to the input.
void SecaoBiquad::passaAltas(double f, double fs) {
  if (naNyquistOuAcima(f, fs)) {
    b0 = b1 = b2 = a1 = a2 = 0.0;
    return;
  }
  const double w0 = 2.0 * kPi * f / fs;
  const double c = std::cos(w0);
  const double alfa = std::sin(w0) / 1.4142135623730951;
  const double a0 = 1.0 + alfa;
  b0 = b2 = (1.0 + c) / 2.0 / a0;
  b1 = -(1.0 + c) / a0;
  a1 = -2.0 * c / a0;
  a2 = (1.0 - alfa) / a0;
}

// Low shelf with A = 10^(db/40), so the gain below the corner is A² = 10^(db/20); db = 6 gives A ≈
// 1.413 and about 1.995 in the bass. At or above Nyquist every frequency lies below the corner, so
// the section is a flat gain of A² rather than an identity.
void SecaoBiquad::prateleiraGrave(double f, double db, double fs) {
  const double A = std::pow(10.0, db / 40.0);
  if (naNyquistOuAcima(f, fs)) {
    identidade();
    b0 = A * A;
    return;
  }
  const double w0 = 2.0 * kPi * f / fs;
  const double c = std::cos(w0);
  const double beta = 2.0 * std::sqrt(A) * std::sin(w0) / 1.414;
  const double a0 = (A + 1) + (A - 1) * c + beta;
  b0 = A * ((A + 1) - (A - 1) * c + beta) / a0;
  b1 = 2 * A * ((A - 1) - (A + 1) * c) / a0;
  b2 = A * ((A + 1) - (A - 1) * c - beta) / a0;
  a1 = -2 * ((A - 1) + (A + 1) * c) / a0;
  a2 = ((A + 1) + (A - 1) * c - beta) / a0;
}

// Peaking bell of width q; alfa is scaled by A and 1/A so the centre gain is A², and db = 0 gives
// A = 1 and coefficients that cancel to unity. b1 and a1 share one value. A centre at or above
// Nyquist leaves the section as identity.
void SecaoBiquad::sino(double f, double q, double db, double fs) {
  if (naNyquistOuAcima(f, fs)) return identidade();
  const double A = std::pow(10.0, db / 40.0);
  const double w0 = 2.0 * kPi * f / fs;
  const double c = std::cos(w0);
  const double alfa = std::sin(w0) / (2.0 * q);
  const double a0 = 1.0 + alfa / A;
  b0 = (1.0 + alfa * A) / a0;
  b1 = a1 = -2.0 * c / a0;
  b2 = (1.0 - alfa * A) / a0;
  a2 = (1.0 - alfa / A) / a0;
}

// High shelf mirroring prateleiraGrave, with gain A² above the corner; a corner at or above
// Nyquist affects no representable frequency, so the section is plain identity.
void SecaoBiquad::prateleiraAguda(double f, double db, double fs) {
  if (naNyquistOuAcima(f, fs)) return identidade();
  const double A = std::pow(10.0, db / 40.0);
  const double w0 = 2.0 * kPi * f / fs;
  const double c = std::cos(w0);
  const double beta = 2.0 * std::sqrt(A) * std::sin(w0) / 1.414;
  const double a0 = (A + 1) - (A - 1) * c + beta;
  b0 = A * ((A + 1) + (A - 1) * c + beta) / a0;
  b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
  b2 = A * ((A + 1) + (A - 1) * c - beta) / a0;
  a1 = 2 * ((A - 1) - (A + 1) * c) / a0;
  a2 = ((A + 1) - (A - 1) * c - beta) / a0;
}

// ---------------------------------------------------------------------------

void CompressorBanda::preparar(double limiar_, double razao_, double joelho_, double ataqueMs_,
                               double solturaMs_, double ganhoDb_, double fs_) {
  limiar = limiar_;
  razao = razao_;
  joelho = joelho_;
  ataqueMs = ataqueMs_;
  solturaMs = solturaMs_;
  ganhoDb = ganhoDb_;
  fs = fs_;
  // One-pole time-constant coefficients: at fs = 48000 and a 30 ms attack, exp(−1/1440) ≈
  // 0.999306. A zero time gives exp(−inf) = 0, i.e. instant tracking.
  coefAtaque = std::exp(-1.0 / (fs * ataqueMs * 0.001));
  coefSoltura = std::exp(-1.0 / (fs * solturaMs * 0.001));
  envelope = 0.0;
  parametros_.limiar = limiar;
  parametros_.razao = razao;
  parametros_.joelho = joelho;
  // Linear peak at the bottom of the knee, limiar − joelho/2: limiar −9 dB with joelho 6 gives −12
  // dB, about 0.251. ganho skips the logarithm for frames below it.
  parametros_.picoJoelho = std::pow(10.0, (limiar - joelho / 2.0) / 20.0);
  parametros_.ganhoDb = ganhoDb;
  parametros_.maquiagem = dbParaLinear(ganhoDb);
}

// One gain for both channels of a band: the louder channel's magnitude decides whether a static
// reduction in dB is computed, seguir smooths it, and the envelope becomes a linear gain. Both
// lanes of each Par carry the same value and lane 0 is taken.
double CompressorBanda::ganho(double a, double b) {
  // As mesmas contas lane a lane do caminho em bloco; abaixo do joelho a
  // redução é zero sem precisar do logaritmo.
  double gr = 0.0;
  if (std::max(std::fabs(a), std::fabs(b)) >= parametros_.picoJoelho)
    gr = vet::reducaoCompressor<2>(Par{a, a}, Par{b, b}, parametros_)[0];
  const double e = seguir(gr);
  return vet::ganhoCompressor<2>(Par{e, e}, parametros_)[0];
}

// ---------------------------------------------------------------------------

void LimitadorPico::preparar(double fs) {
  fs_ = fs;
  coefSoltura_ = std::exp(-1.0 / (fs * solturaMs * 0.001));
  // Lookahead in frames, rounded: 5 ms at 48 kHz gives 240. Less than one frame, NaN included,
  // becomes 1, and the count is capped at 10 000 000 to fit int32_t.
  const double a = std::round(fs * antecipacaoMs * 0.001);
  antecipacao_ = a >= 1.0 ? (a < 1e7 ? static_cast<int32_t>(a) : 10000000) : 1;
  reiniciar();
}

// Back to unity gain and silence: the moving-average ring holds antecipacao_ ones with their sum,
// so the first averages are exactly 1, and both audio delay lines are zeros.
void LimitadorPico::reiniciar() {
  detector_.preparar();
  ganho_ = 1.0;
  anelMedia_.assign(static_cast<size_t>(antecipacao_), 1.0);
  somaMedia_ = antecipacao_;
  // Audio is held for the lookahead plus DetectorPico::kAtraso frames.
  atrasoL_.assign(static_cast<size_t>(antecipacao_) + DetectorPico::kAtraso, 0.0);
  atrasoR_.assign(static_cast<size_t>(antecipacao_) + DetectorPico::kAtraso, 0.0);
  posMedia_ = 0;
  posAtraso_ = 0;
  quadro_ = 0;
  // Capacity antecipacao_ + 2: each new entry is pushed before stale ones are dropped, so up to
  // antecipacao_ + 2 entries can be held at once.
  fila_.assign(static_cast<size_t>(antecipacao_) + 2, Entrada{0, 1.0});
  filaIni_ = filaTam_ = 0;
}

// Linear threshold 0.15 dB under the ceiling, cached and recomputed only when teto changes; teto =
// 0 gives about 0.983.
double LimitadorPico::limiar() {
  if (teto != tetoVisto_) {
    tetoVisto_ = teto;
    limiarLinear_ = std::pow(10.0, (teto - 0.15) / 20.0);
  }
  return limiarLinear_;
}

void LimitadorPico::processar(double& l, double& r) {
  // Refreshes limiarLinear_ in case teto changed since the last frame.
  limiar();
  const double p = detector_.alimentarAcimaDe(l, r, limiarLinear_);
  // A peak of 1.2 against a threshold of 0.983 asks for about 0.819; peaks at or below the
  // threshold ask for 1.
  const double q = p > limiarLinear_ ? limiarLinear_ / p : 1.0;

  // Mínimo deslizante sobre os últimos antecipacao + 1 quadros (anel sem divisões).
  const size_t cap = fila_.size();
  // Positions never reach twice the capacity, so one subtraction wraps them. The deque keeps gains
  // strictly increasing from front to back: an older entry not below the new q can never be the
  // minimum again and is popped from the back.
  auto posFila = [cap](size_t i) { return i >= cap ? i - cap : i; };
  while (filaTam_ > 0 && fila_[posFila(filaIni_ + filaTam_ - 1)].ganho >= q) --filaTam_;
  fila_[posFila(filaIni_ + filaTam_)] = Entrada{quadro_, q};
  ++filaTam_;
  // Entries with index ≤ quadro_ − (A + 1) fall out, leaving frames quadro_ − A .. quadro_, so the
  // front holds the minimum over those A + 1 frames.
  const int64_t limite = quadro_ - (int64_t(antecipacao_) + 1);
  while (filaTam_ > 0 && fila_[filaIni_].indice <= limite) {
    filaIni_ = posFila(filaIni_ + 1);
    --filaTam_;
  }
  const double m = fila_[filaIni_].ganho;

  // Ataque instantâneo, soltura de 80 ms.
  if (m < ganho_)
    ganho_ = m;
  else
    ganho_ = coefSoltura_ * ganho_ + (1.0 - coefSoltura_) * m;

  // Média móvel: o ganho desce em rampa ao longo da antecipação.
  somaMedia_ += ganho_ - anelMedia_[posMedia_];
  // Ring of the last antecipacao_ follower values with a running sum, so the average costs one add
  // and one subtract per frame.
  anelMedia_[posMedia_] = ganho_;
  if (++posMedia_ == antecipacao_) posMedia_ = 0;
  // With A = 3, a request of 0.5 at frame t stays in the minimum through t + 3, so ganho_ is at
  // most 0.5 on frames t .. t + 3 and the three-frame average at t + 3 is at most 0.5. The min
  // keeps g at or below 1 if the running sum drifts by rounding.
  const double g = std::min(somaMedia_ / antecipacao_, 1.0);

  // The frame stored now leaves antecipacao_ + kAtraso frames later, so at frame t + A the output
  // is the input of frame t − kAtraso, the frame at which the ramp for a request made at t is
  // complete.
  const double sl = atrasoL_[posAtraso_], sr = atrasoR_[posAtraso_];
  atrasoL_[posAtraso_] = l;
  atrasoR_[posAtraso_] = r;
  if (++posAtraso_ == antecipacao_ + DetectorPico::kAtraso) posAtraso_ = 0;
  l = sl * g;
  r = sr * g;
  ++quadro_;
}

namespace {
// Sem medidor: os passos do cursor somem.
struct SemMedidor {
  // Empty cursor and no-op steps, so processarBlocoCom without a meter reduces to the bare loop.
  struct Cursor {};
  Cursor abrir() const { return {}; }
  void passo(Cursor&, Par) {}
  void fechar(const Cursor&) {}
};
}  // namespace

// Passes the meter, or SemMedidor when medidor is null, to one template so the loop is written
// once.
void LimitadorPico::processarBloco(const double* q, const double* l, const double* r,
                                   double* saidaL, double* saidaR, size_t n, Medidor* medidor) {
  if (medidor)
    processarBlocoCom(q, l, r, saidaL, saidaR, n, *medidor);
  else {
    SemMedidor nada;
    processarBlocoCom(q, l, r, saidaL, saidaR, n, nada);
  }
}

// Preconditions: q has antecipacao_ valid requests before q[0], and l and r have antecipacao_ +
// kAtraso frames of history before index 0, read straight from the caller's buffers. fila_, the
// delay lines and posAtraso_ are left untouched; only the follower, the average ring and quadro_
// carry over.
template <class M>
void LimitadorPico::processarBlocoCom(const double* q, const double* l, const double* r,
                                      double* saidaL, double* saidaR, size_t n, M& medidor) {
  // O mínimo de q sobre os antecipacao + 1 quadros até cada um, sem fila (e
  // sem os desvios imprevisíveis dela): a faixa [−A, n) em trechos do tamanho
  // da janela, mínimo acumulado de cada trecho para a frente (P) e para trás
  // (S); a janela do quadro j começa em u = j − A e vale min(S[u], P[j]).
  const size_t A = size_t(antecipacao_), W = A + 1, total = A + n;
  // Scratch only grows and is kept between calls.
  if (prefixo_.size() < total) prefixo_.resize(total), sufixo_.resize(total);
  const double* const qa = q - A;
  double* const P = prefixo_.data();
  double* const S = sufixo_.data();
  // Example with A = 2 (W = 3), n = 4: chunks [0,3) and [3,6); frame j = 1 covers qa[1..3], and
  // min(S[1], P[3]) combines min(qa[1], qa[2]) with qa[3]. A window starting on a chunk boundary
  // gets the whole chunk from both S and P.
  for (size_t ini = 0; ini < total; ini += W) {
    const size_t fim = std::min(ini + W, total);
    double p = qa[ini], s = qa[fim - 1];
    P[ini] = p;
    S[fim - 1] = s;
    // Prefix and suffix minima are filled in one pass from both ends of the chunk; a one-frame
    // chunk skips the loop.
    for (size_t i = ini + 1, k = fim - 2; i < fim; ++i, --k) {
      p = qa[i] < p ? qa[i] : p;
      s = qa[k] < s ? qa[k] : s;
      P[i] = p;
      S[k] = s;
    }
  }

  typename M::Cursor cursor = medidor.abrir();
  // O estado em variáveis locais durante o bloco; a aritmética é a de processar.
  double* const anel = anelMedia_.data();
  const size_t atraso = size_t(antecipacao_) + DetectorPico::kAtraso;
  const double c = coefSoltura_;
  const double divisor = antecipacao_;
  const int32_t antecipacao = antecipacao_;
  double ganho = ganho_, soma = somaMedia_;
  int32_t posMedia = posMedia_;
  for (size_t j = 0; j < n; ++j) {
    const double su = S[j], pj = P[j + A];
    // Sliding minimum for frame j, followed by the attack, release and moving-average arithmetic
    // of processar in the same order.
    const double m = su < pj ? su : pj;
    if (m < ganho)
      ganho = m;
    else
      ganho = c * ganho + (1.0 - c) * m;
    soma += ganho - anel[posMedia];
    anel[posMedia] = ganho;
    if (++posMedia == antecipacao) posMedia = 0;
    const double g = std::min(soma / divisor, 1.0);
    // Input delayed by antecipacao_ + kAtraso frames; the first frames of a block reach back into
    // the caller's history.
    const double yl = l[ptrdiff_t(j) - ptrdiff_t(atraso)] * g;
    const double yr = r[ptrdiff_t(j) - ptrdiff_t(atraso)] * g;
    saidaL[j] = yl;
    saidaR[j] = yr;
    medidor.passo(cursor, Par{yl, yr});
  }
  medidor.fechar(cursor);
  // Only the follower, the running sum, the ring position and the frame count are written back.
  ganho_ = ganho, somaMedia_ = soma;
  posMedia_ = posMedia;
  quadro_ += int64_t(n);
}

// ---------------------------------------------------------------------------

void Cadeia::preparar(double fs) {
  // Designs every section from ajustes at rate fs and clears all state; processarTudo and
  // renderizarAntes call it first, and processar relies on it having run.
  const Ajustes& a = ajustes;
  fs_ = fs;
  limitador_.preparar(fs);
  medidor_.preparar(fs);

  prateleiraGrave_.prateleiraGrave(a.graveHz, a.graveDb, fs);
  sino_.sino(a.medioHz, a.medioQ, a.medioDb, fs);
  prateleiraAguda_.prateleiraAguda(a.agudoHz, a.agudoDb, fs);

  // graveBaixas_/graveAltas_ split at corteGraveHz and medioBaixas_/agudoAltas_ split the rest at
  // corteAgudoHz. The passaTudo pair shares corteAgudoHz, so the bass, rebuilt from both its
  // outputs, passes through the same filter pair as the upper split.
  graveBaixas_.passaBaixas(a.corteGraveHz, fs);
  graveAltas_.passaAltas(a.corteGraveHz, fs);
  medioBaixas_.passaBaixas(a.corteAgudoHz, fs);
  agudoAltas_.passaAltas(a.corteAgudoHz, fs);
  passaTudoBaixas_.passaBaixas(a.corteAgudoHz, fs);
  passaTudoAltas_.passaAltas(a.corteAgudoHz, fs);
  // The lows under monoHz are folded to mono by juntarFaixas when graveMono is set.
  monoBaixas_.passaBaixas(a.monoHz, fs);
  monoAltas_.passaAltas(a.monoHz, fs);

  const double f = a.forca >= 0.0 ? std::min(a.forca, 1.0) : 0.0;  // NaN vale 0
  // Arguments: threshold dB, ratio, knee dB, attack ms, release ms, makeup dB. At forca = 1 the
  // bass band gets −15 dB, 2.6:1 and 0.8 dB makeup; at 0 every band gets ratio 1 and no makeup.
  compGrave_.preparar(-9 - 6 * f, 1 + 1.6 * f, 6, 30, 160, 0.8 * f, fs);
  compMedio_.preparar(-11 - 6 * f, 1 + 1.4 * f, 6, 15, 120, 0.6 * f, fs);
  compAgudo_.preparar(-13 - 6 * f, 1 + 1.2 * f, 6, 5, 90, 0.5 * f, fs);

  limitador_.teto = a.teto;

  alvoEntrada_ = dbParaLinear(a.entradaDb);
  alvoEmpurrao_ = dbParaLinear(a.empurraoDb);

  // Designing coefficients leaves filter state as it was, so every section is zeroed here.
  for (SecaoBiquad* s : {&prateleiraGrave_, &sino_, &prateleiraAguda_}) s->zerar();
  for (FiltroLR4* f4 : {&graveBaixas_, &graveAltas_, &medioBaixas_, &agudoAltas_, &passaTudoBaixas_,
                        &passaTudoAltas_, &monoBaixas_, &monoAltas_})
    f4->zerar();
  compGrave_.envelope = compMedio_.envelope = compAgudo_.envelope = 0.0;
  limitador_.reiniciar();
  medidor_.preparar(fs);
  detector_.preparar();

  // One-pole smoothing over 20 ms for the input and push gains: at 48 kHz, 1 − exp(−1/960) ≈
  // 0.00104 of the gap closes each frame.
  suavizacao_ = 1.0 - std::exp(-1.0 / (fs * 0.02));
  // Gains start on their targets, so no fade follows preparar.
  ganhoEntrada_ = alvoEntrada_;
  ganhoEmpurrao_ = alvoEmpurrao_;

  // saturacao 0.4 gives mistura 0.6 and k 2.2; from 2/3 upward the mix is fully saturated.
  misturaSaturacao_ = std::min(1.0, 1.5 * a.saturacao);
  kSaturacao_ = 1.0 + 3.0 * a.saturacao;
}

namespace {

// Largura das faixas de cima: o lado multiplicado por w.
[[gnu::always_inline]] inline void alargar(Par& v, double w) {
  // Mid/side: w = 1 keeps the pair, w = 0 makes it mono, w = 2 turns {1, 0} into {1.5, −0.5}.
  const double m = (v[0] + v[1]) / 2.0, s = w * (v[0] - v[1]) / 2.0;
  v = Par{m + s, m - s};
}

using Quad = vet::V<4>;

// Duas seções diferentes que leem o mesmo instante, lado a lado (lanes: p à
// esquerda, p à direita, q à esquerda, q à direita), com o estado copiado das
// seções e devolvido no fim do bloco. Cada lane faz as contas da sua seção.
struct Dupla {
  // Coefficient lanes repeat each section's values over its two channels; z1 and z2 hold the
  // transposed direct-form state.
  Quad b0, b1, b2, a1, a2, z1, z2;
  SecaoBiquad *p, *q;
  Dupla(SecaoBiquad& p_, SecaoBiquad& q_)
      : b0{p_.b0, p_.b0, q_.b0, q_.b0},
        b1{p_.b1, p_.b1, q_.b1, q_.b1},
        b2{p_.b2, p_.b2, q_.b2, q_.b2},
        a1{p_.a1, p_.a1, q_.a1, q_.a1},
        a2{p_.a2, p_.a2, q_.a2, q_.a2},
        z1{p_.z1[0], p_.z1[1], q_.z1[0], q_.z1[1]},
        z2{p_.z2[0], p_.z2[1], q_.z2[0], q_.z2[1]},
        p(&p_),
        q(&q_) {}
  // Transposed direct form II: y from b0·x and z1, then both states updated from x and y.
  VELMO_SEMPRE Quad processar(Quad x) {
    const Quad y = b0 * x + z1;
    z1 = z2 + b1 * x - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
  // Writes the lanes back into the two sections; without it the next block would start from stale
  // state.
  void devolver() {
    p->z1[0] = z1[0], p->z1[1] = z1[1], q->z1[0] = z1[2], q->z1[1] = z1[3];
    p->z2[0] = z2[0], p->z2[1] = z2[1], q->z2[0] = z2[2], q->z2[1] = z2[3];
  }
};

// Uma seção com o estado em variáveis locais durante o bloco.
struct Simples {
  // Same layout as Dupla for a single section over two channels.
  Par b0, b1, b2, a1, a2, z1, z2;
  SecaoBiquad* s;
  explicit Simples(SecaoBiquad& s_)
      : b0{s_.b0, s_.b0},
        b1{s_.b1, s_.b1},
        b2{s_.b2, s_.b2},
        a1{s_.a1, s_.a1},
        a2{s_.a2, s_.a2},
        z1{s_.z1[0], s_.z1[1]},
        z2{s_.z2[0], s_.z2[1]},
        s(&s_) {}
  VELMO_SEMPRE Par processar(Par x) {
    const Par y = b0 * x + z1;
    z1 = z2 + b1 * x - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
  void devolver() { s->z1[0] = z1[0], s->z1[1] = z1[1], s->z2[0] = z2[0], s->z2[1] = z2[1]; }
};

// As seções da parte antes dos compressores, na ordem em que rodam.
struct SecoesAntes {
  // ganho points at Cadeia::ganhoEntrada_ so the smoothed input gain carries across blocks.
  SecaoBiquad *prateleiraGrave, *sino, *prateleiraAguda;
  FiltroLR4 *graveBaixas, *graveAltas, *medioBaixas, *agudoAltas, *passaTudoBaixas, *passaTudoAltas;
  double *ganho, alvo, suavizacao;
};

// Os filtros até as três faixas sobre os quadros i0 .. i0 + m − 1 (silêncio a
// partir de n), com os pares de seções que leem o mesmo sinal lado a lado:
// as contas de Cadeia::filtrosAntes, lane a lane.
VELMO_SEMPRE void filtrarFaixas(const SecoesAntes& c, const double* l, const double* r, size_t i0, size_t n,
                                size_t m, double* gl, double* gr, double* ml, double* mr, double* al,
                                double* ar) {
  // Each FiltroLR4 runs as s[0] then s[1]; each Dupla pairs the same stage of two filters that
  // read the same input.
  Simples eq0(*c.prateleiraGrave), eq1(*c.sino), eq2(*c.prateleiraAguda);
  Dupla corte0(c.graveBaixas->s[0], c.graveAltas->s[0]), corte1(c.graveBaixas->s[1], c.graveAltas->s[1]);
  Dupla faixa0(c.medioBaixas->s[0], c.agudoAltas->s[0]), faixa1(c.medioBaixas->s[1], c.agudoAltas->s[1]);
  Dupla tudo0(c.passaTudoBaixas->s[0], c.passaTudoAltas->s[0]);
  Dupla tudo1(c.passaTudoBaixas->s[1], c.passaTudoAltas->s[1]);
  double g = *c.ganho;
  const double alvo = c.alvo, suav = c.suavizacao;
  for (size_t j = 0; j < m; ++j) {
    const size_t i = i0 + j;
    // Frames at or past n are silence, flushing the chain's latency into the tail.
    Par x = i < n ? Par{l[i], r[i]} : Par{0.0, 0.0};
    g += (alvo - g) * suav;
    x *= g;
    x = eq2.processar(eq1.processar(eq0.processar(x)));
    // Lanes 0–1 come out of graveBaixas_ (bass), lanes 2–3 out of graveAltas_ (rest).
    const Quad gravesResto = corte1.processar(corte0.processar(Quad{x[0], x[1], x[0], x[1]}));
    const Quad resto = {gravesResto[2], gravesResto[3], gravesResto[2], gravesResto[3]};
    // The rest feeds both medioBaixas_ and agudoAltas_: middle in lanes 0–1, top in lanes 2–3.
    const Quad medioAgudo = faixa1.processar(faixa0.processar(resto));
    const Quad grave = {gravesResto[0], gravesResto[1], gravesResto[0], gravesResto[1]};
    // The bass goes through both passaTudo filters and is summed per channel, lows first, the
    // order filtrosAntes uses.
    const Quad baixasAltas = tudo1.processar(tudo0.processar(grave));
    gl[j] = baixasAltas[0] + baixasAltas[2];
    gr[j] = baixasAltas[1] + baixasAltas[3];
    ml[j] = medioAgudo[0], mr[j] = medioAgudo[1];
    al[j] = medioAgudo[2], ar[j] = medioAgudo[3];
  }
  *c.ganho = g;
  for (Simples* e : {&eq0, &eq1, &eq2}) e->devolver();
  for (Dupla* d : {&corte0, &corte1, &faixa0, &faixa1, &tudo0, &tudo1}) d->devolver();
}

// Same body built with AVX2 enabled for the four-lane Dupla; filtrarFaixas2 is the baseline build,
// and renderizarAntes picks by larguraVetor().
__attribute__((target("avx2"))) void filtrarFaixas4(const SecoesAntes& c, const double* l, const double* r,
                                                   size_t i0, size_t n, size_t m, double* gl, double* gr,
                                                   double* ml, double* mr, double* al, double* ar) {
  filtrarFaixas(c, l, r, i0, n, m, gl, gr, ml, mr, al, ar);
}
void filtrarFaixas2(const SecoesAntes& c, const double* l, const double* r, size_t i0, size_t n, size_t m,
                    double* gl, double* gr, double* ml, double* mr, double* al, double* ar) {
  filtrarFaixas(c, l, r, i0, n, m, gl, gr, ml, mr, al, ar);
}

// As faixas com os ganhos até o grave em mono, quadro a quadro, com os dois
// filtros do grave em mono lado a lado: as contas de Cadeia::juntarFaixas.
VELMO_SEMPRE void juntarFaixasBloco(FiltroLR4& monoBaixas, FiltroLR4& monoAltas, double largura, bool mono,
                                    const double* gl, const double* gr, const double* ml, const double* mr,
                                    const double* al, const double* ar, const double* g1, const double* g2,
                                    const double* g3, size_t m, double* sl, double* sr) {
  // The two stages of monoBaixas_ and monoAltas_ run side by side on the same mixed frame.
  Dupla mono0(monoBaixas.s[0], monoAltas.s[0]), mono1(monoBaixas.s[1], monoAltas.s[1]);
  for (size_t j = 0; j < m; ++j) {
    Par medio = Par{ml[j], mr[j]} * g2[j];
    Par agudo = Par{al[j], ar[j]} * g3[j];
    if (largura != 1.0) {
      alargar(medio, largura);
      alargar(agudo, largura);
    }
    // Summed in juntarFaixas's order (top, bass·g1, middle), since floating-point addition order
    // changes the bits.
    Par x = agudo + Par{gl[j], gr[j]} * g1[j] + medio;
    if (mono) {
      const Quad baixoAlto = mono1.processar(mono0.processar(Quad{x[0], x[1], x[0], x[1]}));
      // Left and right lows averaged into both channels, plus each channel's own highs.
      x = (baixoAlto[0] + baixoAlto[1]) / 2.0 + Par{baixoAlto[2], baixoAlto[3]};
    }
    sl[j] = x[0], sr[j] = x[1];
  }
  mono0.devolver();
  mono1.devolver();
}

__attribute__((target("avx2"))) void juntarFaixas4(FiltroLR4& mb, FiltroLR4& ma, double largura, bool mono,
                                                   const double* gl, const double* gr, const double* ml,
                                                   const double* mr, const double* al, const double* ar,
                                                   const double* g1, const double* g2, const double* g3,
                                                   size_t m, double* sl, double* sr) {
  juntarFaixasBloco(mb, ma, largura, mono, gl, gr, ml, mr, al, ar, g1, g2, g3, m, sl, sr);
}
void juntarFaixas2(FiltroLR4& mb, FiltroLR4& ma, double largura, bool mono, const double* gl,
                   const double* gr, const double* ml, const double* mr, const double* al, const double* ar,
                   const double* g1, const double* g2, const double* g3, size_t m, double* sl, double* sr) {
  juntarFaixasBloco(mb, ma, largura, mono, gl, gr, ml, mr, al, ar, g1, g2, g3, m, sl, sr);
}

}  // namespace

// The section order here must match filtrarFaixas for the per-frame and block paths to agree.
[[gnu::always_inline]] inline void Cadeia::filtrosAntes(Par x, Par& grave, Par& medio, Par& agudo) {
  ganhoEntrada_ += (alvoEntrada_ - ganhoEntrada_) * suavizacao_;
  x *= ganhoEntrada_;

  x = prateleiraGrave_.processar(x);
  x = sino_.processar(x);
  x = prateleiraAguda_.processar(x);

  grave = graveBaixas_.processar(x);
  const Par resto = graveAltas_.processar(x);
  medio = medioBaixas_.processar(resto);
  agudo = agudoAltas_.processar(resto);
  grave = passaTudoBaixas_.processar(grave) + passaTudoAltas_.processar(grave);
}

// Band gains, then widening of middle and top only, then the sum; the bass keeps its width.
[[gnu::always_inline]] inline Par Cadeia::juntarFaixas(Par grave, Par medio, Par agudo, double g1,
                                                      double g2, double g3) {
  const Ajustes& a = ajustes;
  medio *= g2;
  agudo *= g3;

  if (a.largura != 1.0) {
    alargar(medio, a.largura);
    alargar(agudo, a.largura);
  }

  Par x = agudo + grave * g1 + medio;

  if (a.graveMono) {
    const Par baixo = monoBaixas_.processar(x);
    const Par alto = monoAltas_.processar(x);
    x = (baixo[0] + baixo[1]) / 2.0 + alto;
  }
  return x;
}

// Each compressor sees its band's stereo pair and returns one gain for both channels.
Par Cadeia::etapaAntes(Par x) {
  Par grave, medio, agudo;
  filtrosAntes(x, grave, medio, agudo);
  const double g1 = compGrave_.ganho(grave[0], grave[1]);
  const double g2 = compMedio_.ganho(medio[0], medio[1]);
  const double g3 = compAgudo_.ganho(agudo[0], agudo[1]);
  return juntarFaixas(grave, medio, agudo, g1, g2, g3);
}

// Smoothed push gain, optional saturation, the limiter, then metering and peak tracking of the
// limited output.
void Cadeia::etapaDepois(double& l, double& r) {
  ganhoEmpurrao_ += (alvoEmpurrao_ - ganhoEmpurrao_) * suavizacao_;
  l *= ganhoEmpurrao_;
  r *= ganhoEmpurrao_;

  if (ajustes.saturacao > 0.0) {
    // A mesma conta, lane a lane, que o caminho em bloco faz.
    const double mix = misturaSaturacao_, k = kSaturacao_;
    const Par v = {l, r};
    // tanh(k·x)/k has slope 1 at zero, so small signals pass almost unchanged; mix 0.6, k 2.2, x =
    // 0.5 gives 0.2 + 0.6·tanh(1.1)/2.2 ≈ 0.418.
    const Par y = (1.0 - mix) * v + mix * vet::tanhV<2>(k * v) / k;
    l = y[0];
    r = y[1];
  }

  limitador_.processar(l, r);
  medidor_.alimentar(l, r);
  detector_.alimentarMaximo(l, r);
}

void Cadeia::processar(double& l, double& r) {
  const Par x = etapaAntes(Par{l, r});
  l = x[0];
  r = x[1];
  etapaDepois(l, r);
}

// Runs n + latencia() frames, feeding zeros after the input, and discards the first latencia()
// outputs so saida[i] lines up with entrada[i]; each output buffer holds n frames.
void Cadeia::processarTudo(const double* entradaL, const double* entradaR, double* saidaL,
                           double* saidaR, size_t n, double fs) {
  preparar(fs);
  const size_t L = static_cast<size_t>(latencia());
  for (size_t i = 0; i < n + L; ++i) {
    double l = 0.0, r = 0.0;
    if (i < n) l = entradaL[i], r = entradaR[i];
    processar(l, r);
    if (i >= L) {
      saidaL[i - L] = l;
      saidaR[i - L] = r;
    }
  }
}

void Cadeia::reiniciarDepois() {
  // O mesmo estado que preparar() deixa nas etapas depois do empurrão.
  const Ajustes& a = ajustes;
  limitador_.teto = a.teto;
  // limitador_.preparar also calls reiniciar, clearing its gain state and delay lines.
  limitador_.preparar(fs_);
  medidor_.preparar(fs_);
  detector_.preparar();
  alvoEmpurrao_ = dbParaLinear(a.empurraoDb);
  ganhoEmpurrao_ = alvoEmpurrao_;
  suavizacao_ = 1.0 - std::exp(-1.0 / (fs_ * 0.02));
  misturaSaturacao_ = std::min(1.0, 1.5 * a.saturacao);
  kSaturacao_ = 1.0 + 3.0 * a.saturacao;
}

// Runs preparar, then overwrites l and r in place for frames below n and stores the latencia()
// frames after n in caudaL/caudaR for renderizarDepois.
void Cadeia::renderizarAntes(double* l, double* r, size_t n, double fs, std::vector<double>& caudaL,
                             std::vector<double>& caudaR) {
  preparar(fs);
  const size_t L = static_cast<size_t>(latencia());
  caudaL.assign(L, 0.0);
  caudaR.assign(L, 0.0);
  // Em blocos, em volta dos compressores: os filtros seguem quadro a quadro,
  // a redução estática e o ganho (logaritmo e exponencial) vão em vetores, e
  // só a recorrência dos envelopes fica entre eles. Os bits são os de etapaAntes.
  constexpr size_t B = 512;
  // Eleven B-frame rows: three bands by two channels, one gain row per band, and the joined output
  // pair.
  std::vector<double> memoria(11 * B);
  double* const gl = memoria.data();
  double* const gr = gl + B;
  double* const ml = gr + B;
  double* const mr = ml + B;
  double* const al = mr + B;
  double* const ar = al + B;
  double* const e1 = ar + B;
  double* const e2 = e1 + B;
  double* const e3 = e2 + B;
  double* const sl = e3 + B;
  double* const sr = sl + B;
  const bool quatro = larguraVetor() >= 4;
  const SecoesAntes secoes{&prateleiraGrave_, &sino_,          &prateleiraAguda_, &graveBaixas_,
                           &graveAltas_,      &medioBaixas_,   &agudoAltas_,      &passaTudoBaixas_,
                           &passaTudoAltas_,  &ganhoEntrada_,  alvoEntrada_,      suavizacao_};
  for (size_t i0 = 0; i0 < n + L; i0 += B) {
    // The AVX2 builds of the band helpers are chosen when the vector width is at least four.
    const size_t m = std::min(B, n + L - i0);
    (quatro ? filtrarFaixas4 : filtrarFaixas2)(secoes, l, r, i0, n, m, gl, gr, ml, mr, al, ar);
    reducoesCompressor(gl, gr, m, compGrave_.parametros(), e1);
    reducoesCompressor(ml, mr, m, compMedio_.parametros(), e2);
    reducoesCompressor(al, ar, m, compAgudo_.parametros(), e3);
    {
      // Only the envelope recurrence depends on the previous frame; it runs on local copies, and
      // only their envelopes are written back.
      CompressorBanda c1 = compGrave_, c2 = compMedio_, c3 = compAgudo_;  // estado local no laço
      for (size_t j = 0; j < m; ++j) {
        e1[j] = c1.seguir(e1[j]);
        e2[j] = c2.seguir(e2[j]);
        e3[j] = c3.seguir(e3[j]);
      }
      compGrave_.envelope = c1.envelope;
      compMedio_.envelope = c2.envelope;
      compAgudo_.envelope = c3.envelope;
    }
    ganhosCompressor(e1, m, compGrave_.parametros());
    ganhosCompressor(e2, m, compMedio_.parametros());
    ganhosCompressor(e3, m, compAgudo_.parametros());
    (quatro ? juntarFaixas4 : juntarFaixas2)(monoBaixas_, monoAltas_, ajustes.largura, ajustes.graveMono, gl,
                                             gr, ml, mr, al, ar, e1, e2, e3, m, sl, sr);
    // Overwriting l and r is fine: filtrarFaixas has already read this block's input frames.
    for (size_t j = 0; j < m; ++j) {
      const size_t i = i0 + j;
      if (i < n)
        l[i] = sl[j], r[i] = sr[j];
      else
        caudaL[i - n] = sl[j], caudaR[i - n] = sr[j];
    }
  }
}

namespace {

void escrever(double* destino, const double* origem, size_t m) {
  std::memcpy(destino, origem, m * sizeof(double));
}

void escrever(float* destino, const double* origem, size_t m) {
  // Values beyond float range are clamped to ±max float so the narrowing cast stays in range.
  constexpr double kMax = std::numeric_limits<float>::max();
  for (size_t j = 0; j < m; ++j) destino[j] = static_cast<float>(std::clamp(origem[j], -kMax, kMax));
}

}  // namespace

void Cadeia::renderizarDepois(const double* antesL, const double* antesR,
                              const std::vector<double>& caudaL, const std::vector<double>& caudaR,
                              double* saidaL, double* saidaR, size_t n) {
  renderizarDepoisEm(antesL, antesR, caudaL, caudaR, saidaL, saidaR, n);
}

void Cadeia::renderizarDepois(const double* antesL, const double* antesR,
                              const std::vector<double>& caudaL, const std::vector<double>& caudaR,
                              float* saidaL, float* saidaR, size_t n) {
  renderizarDepoisEm(antesL, antesR, caudaL, caudaR, saidaL, saidaR, n);
}

// antesL/antesR hold renderizarAntes's n frames and caudaL/caudaR its latencia() tail, read as one
// stream of n + latencia() frames; the first latencia() outputs are dropped, leaving n frames.
template <class T>
void Cadeia::renderizarDepoisEm(const double* antesL, const double* antesR,
                                const std::vector<double>& caudaL, const std::vector<double>& caudaR,
                                T* saidaL, T* saidaR, size_t n) {
  reiniciarDepois();
  // Em blocos, etapa por etapa: o que não depende do quadro anterior (ganho,
  // saturação, interpolação dos dois detectores) roda em vetores; só o
  // limitador e o medidor seguem quadro a quadro. Os bits são os de etapaDepois.
  const size_t L = static_cast<size_t>(latencia());
  const size_t atraso = size_t(limitador_.antecipacao()) + DetectorPico::kAtraso;
  constexpr size_t J = DetectorPico::kTaps - 1;  // história da janela do detector
  // History in front of each block must cover both the limiter's delay and the detector's window,
  // so the longer of the two is kept.
  const size_t H = std::max<size_t>(atraso, J);
  constexpr size_t B = 2048;
  const size_t A = size_t(limitador_.antecipacao());
  // sL and sR hold H history frames plus a block; oL and oR hold J history frames plus a block for
  // maximoPico; qh holds A past requests plus a block for processarBloco's window. Zeroed audio
  // history matches the cleared delay lines.
  std::vector<double> memoria(2 * (H + B) + 2 * (J + B) + A + B, 0.0);
  double* const sL = memoria.data();
  double* const sR = sL + H + B;
  double* const oL = sR + H + B;
  double* const oR = oL + J + B;
  double* const qh = oR + J + B;  // A ganhos pedidos de história e o bloco
  double* const q = qh + A;
  std::fill(qh, q, 1.0);  // antes do começo nada pede redução

  const bool saturando = ajustes.saturacao > 0.0;
  const double lim = limitador_.limiar();
  const double alvo = alvoEmpurrao_, suav = suavizacao_;
  double g = ganhoEmpurrao_;
  for (size_t i0 = 0; i0 < n + L; i0 += B) {
    const size_t m = std::min(B, n + L - i0);
    double* const xl = sL + H;
    double* const xr = sR + H;
    // Traz os quadros [de, ate) do bloco já multiplicados pelo empurrão.
    auto trazer = [&](const double* fl, const double* fr, size_t de, size_t ate) {
      if (g == alvo) {
        // Ganho já no alvo: a suavização soma zero a cada quadro.
        for (size_t j = de; j < ate; ++j) xl[j] = fl[j - de] * g, xr[j] = fr[j - de] * g;
      } else {
        for (size_t j = de; j < ate; ++j) {
          g += (alvo - g) * suav;
          xl[j] = fl[j - de] * g;
          xr[j] = fr[j - de] * g;
        }
      }
    };
    // Frames come from antes first, then from the tail. Example: n = 3000, L = 256, B = 2048,
    // block i0 = 2048: m = 1208, deEntrada = 952, and the tail is read from c = 0.
    const size_t deEntrada = i0 < n ? std::min(m, n - i0) : 0;
    trazer(antesL + i0, antesR + i0, 0, deEntrada);
    if (deEntrada < m) {
      const size_t c = i0 + deEntrada - n;
      trazer(caudaL.data() + c, caudaR.data() + c, deEntrada, m);
    }
    if (saturando) {
      saturar(xl, m, misturaSaturacao_, kSaturacao_);
      saturar(xr, m, misturaSaturacao_, kSaturacao_);
    }

    // Requests come from the saturated block before limiting; ganhosPedidos reads J history frames
    // before xl.
    ganhosPedidos(xl, xr, m, lim, q);
    // Output goes to oL + J so maximoPico finds J frames of the previous block's output before it.
    limitador_.processarBloco(q, xl, xr, oL + J, oR + J, m, &medidor_);
    // The running maximum folds in this block's output peaks.
    detector_.juntarMaximo(maximoPico(oL + J, oR + J, m, detector_.maximo()));

    // Skips the first L outputs: with L = 256, block 0 writes its frames from 256 on to
    // saida[0..], and later blocks write at i0 − L.
    const size_t pula = i0 < L ? std::min(m, L - i0) : 0;
    escrever(saidaL + i0 + pula - L, oL + J + pula, m - pula);
    escrever(saidaR + i0 + pula - L, oR + J + pula, m - pula);

    // The last H, J and A entries move to the front as history for the next block; this needs m ≤
    // B, which the min above ensures.
    std::memmove(sL, sL + m, H * sizeof(double));
    std::memmove(sR, sR + m, H * sizeof(double));
    std::memmove(oL, oL + m, J * sizeof(double));
    std::memmove(oR, oR + m, J * sizeof(double));
    std::memmove(qh, qh + m, A * sizeof(double));
  }
  // The smoothed push gain carries over as if etapaDepois had run frame by frame.
  ganhoEmpurrao_ = g;
}

}  // namespace velmo::master
