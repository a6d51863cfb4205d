// Nós simples: destino, ganho, pan estéreo, divisor, juntador, fonte constante, atraso,
// analisador; e as fábricas do contexto.
#include <cfloat>
#include <cmath>
#include <mutex>

#include "grafo/interno.h"

namespace velmo::grafo {

namespace {

// Saída repassada sem cópia (ganho 1, analisador).
void repassar(const Barramento& in, Barramento& out) {
  // The output takes the input's channel pointers rather than its samples, so the next node reads
  // the upstream buffers directly and nothing is copied.
  out.canais = in.canais;
  for (int c = 0; c < in.canais; ++c) out.dados[c] = in.dados[c];
  out.silencio = in.silencio;
}

struct DestinoR : NoRender {
  void processar(Processador&, uint64_t) override {}
};

// A silent input gives silent output. A constant gain of exactly 1 passes the input's pointers
// through, and exactly 0 gives silence. Any other gain multiplies into the node's own buffers,
// using one value for the quantum or one value per frame when the gain is automated.
struct GanhoR : NoRender {
  void processar(Processador&, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    const int c = in.canais;
    ParamRender* g = params[0];
    // Silence times any gain is still silence, so this exits before the parameter is read; the
    // output keeps the input's channel count c.
    if (in.silencio) { out.zerar(c); return; }
    if (g->constante) {
      const float v = g->valores[0];
      if (v == 1.0f) { repassar(in, out); return; }
      if (v == 0.0f) { out.zerar(c); return; }
      out.canais = c;
      out.usarProprio();
      for (int k = 0; k < c; ++k) {
        float* o = out.proprio[k];
        const float* x = in.dados[k];
        for (int i = 0; i < QUANTUM; ++i) o[i] = x[i] * v;
      }
    } else {
      out.canais = c;
      out.usarProprio();
      for (int k = 0; k < c; ++k) {
        float* o = out.proprio[k];
        const float* x = in.dados[k];
        // This is the automated case: frame i uses g->valores[i], so the gain can change inside
        // the quantum.
        for (int i = 0; i < QUANTUM; ++i) o[i] = x[i] * g->valores[i];
      }
    }
    out.silencio = false;
  }
};

// L = a·la + b·lb; R = b·rb + a·ra (com a = b no mono), ganhos fixos no quantum.
VELMO_CLONES_AVX2 void panFixo(const float* __restrict a, const float* __restrict b, float la, float lb, float rb,
                               float ra, float* __restrict L, float* __restrict R) {
  // Each output sums its two terms in a fixed order, with no branches, so the loop can vectorise.
  for (int i = 0; i < QUANTUM; ++i) {
    L[i] = a[i] * la + b[i] * lb;
    R[i] = b[i] * rb + a[i] * ra;
  }
}

// An equal-power pan. Mono input uses the angle (pan+1)/2·π/2, so pan 0 gives about 0.707 on each
// side. For stereo input with pan ≤ 0, the angle (pan+1)·π/2 moves b into L: at −1, L = a+b and R
// = 0; at 0, L = a and R = b. For pan > 0, the angle pan·π/2 moves a into R: at 1, L = 0 and R =
// a+b.
struct PanR : NoRender {
  void processar(Processador&, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    // Silent input still yields two output channels, because this node's output is always stereo.
    if (in.silencio) { out.zerar(2); return; }
    out.canais = 2;
    out.usarProprio();
    out.silencio = false;
    ParamRender* p = params[0];
    float* L = out.proprio[0];
    float* R = out.proprio[1];
    const bool mono = in.canais == 1;
    const float* a = in.dados[0];
    // For mono input, b is the same pointer as a, so both branches of the formula read the single
    // channel.
    const float* b = mono ? in.dados[0] : in.dados[1];
    if (p->constante) {
      // Ganhos do quantum inteiro: um seno e um cosseno só.
      const double pan = std::clamp<double>(p->valores[0], -1.0, 1.0);
      double s, c;
      if (mono) {
        senoCosseno((pan + 1) * 0.5 * M_PI / 2, s, c);
        // With la = c, lb = 0, rb = 0 and ra = s, this gives L = a·c and R = a·s.
        panFixo(a, a, float(c), 0.0f, 0.0f, float(s), L, R);
      } else if (pan <= 0) {
        senoCosseno((pan + 1) * M_PI / 2, s, c);
        panFixo(a, b, 1.0f, float(c), float(s), 0.0f, L, R);
      } else {
        senoCosseno(pan * M_PI / 2, s, c);
        panFixo(a, b, float(c), 0.0f, 1.0f, float(s), L, R);
      }
      return;
    }
    // This is the automated path: the pan is clamped per frame and one sine and cosine are
    // computed per frame.
    for (int i = 0; i < QUANTUM; ++i) {
      const double pan = std::clamp<double>(p->valores[i], -1.0, 1.0);
      double s, c;
      if (mono) {
        senoCosseno((pan + 1) * 0.5 * M_PI / 2, s, c);
        L[i] = float(a[i] * c);
        R[i] = float(a[i] * s);
      } else if (pan <= 0) {
        senoCosseno((pan + 1) * M_PI / 2, s, c);
        L[i] = float(a[i] + b[i] * c);
        R[i] = float(b[i] * s);
      } else {
        senoCosseno(pan * M_PI / 2, s, c);
        L[i] = float(a[i] * c);
        R[i] = float(b[i] + a[i] * s);
      }
    }
  }
};

// Output k points at input channel k as a one-channel bus. Outputs past the input's channel count,
// and all outputs when the input is silent, are silent mono.
struct DivisorR : NoRender {
  void processar(Processador&, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    for (int k = 0; k < numSaidas; ++k) {
      Barramento& out = saidas[size_t(k)];
      if (in.silencio || k >= in.canais) {
        out.zerar(1);
      } else {
        out.canais = 1;
        out.dados[0] = in.dados[k];
        out.silencio = false;
      }
    }
  }
};

// Each input contributes only its first channel, as channel k of the output. If every input is
// silent, the output is silent but still has numEntradas channels. A silent input among non-silent
// ones becomes a zeroed channel.
struct JuntadorR : NoRender {
  void processar(Processador&, uint64_t) override {
    Barramento& out = saidas[0];
    bool tudoSilencio = true;
    for (auto& e : entradas) tudoSilencio &= e.bus.silencio;
    if (tudoSilencio) { out.zerar(numEntradas); return; }
    out.canais = numEntradas;
    out.usarProprio();
    for (int k = 0; k < numEntradas; ++k) {
      const Barramento& b = entradas[size_t(k)].bus;
      if (b.silencio) std::memset(out.proprio[k], 0, sizeof(float) * QUANTUM);
      else std::memcpy(out.proprio[k], b.dados[0], sizeof(float) * QUANTUM);
    }
    out.silencio = false;
  }
};

// janela gives the range [a, b) of this quantum in which the source is active. Frames outside that
// range are zero. For example, a = 10 means the first 10 frames of the starting quantum are zero.
// If janela returns false, the whole quantum is silent.
struct ConstanteR : FonteRender {
  void processar(Processador&, uint64_t f) override {
    Barramento& out = saidas[0];
    int a, b;
    if (!janela(f, a, b)) { out.zerar(1); return; }
    out.canais = 1;
    out.usarProprio();
    float* o = out.proprio[0];
    ParamRender* p = params[0];
    for (int i = 0; i < QUANTUM; ++i) o[i] = (i >= a && i < b) ? p->valores[p->constante ? 0 : i] : 0.0f;
    out.silencio = false;
  }
};

// Keeps one ring buffer per channel for at most two channels. processar writes the quantum into
// the ring and then reads it back delayed, with linear interpolation.
struct AtrasoR : NoRender {
  static constexpr int CANAIS = 2;
  std::vector<float> anel[CANAIS];
  size_t tam = 0;
  uint64_t silencioso = 0;  // frames seguidos de entrada em silêncio já escritos
  int canaisVistos = 1;
  double maximo = 1;

  AtrasoR(double taxa, double max) : maximo(max) {
    atraso = true;
    volta.reservar(MAX_CANAIS);
    volta.silencio = true;
    // The ring holds the maximum delay in frames plus 3·QUANTUM + 4. For example, 1 s at 48000 Hz
    // gives 48000 + 3·QUANTUM + 4. The extra room covers the quantum being written and the
    // interpolation neighbour.
    tam = size_t(std::ceil(max * taxa)) + 3 * QUANTUM + 4;
    for (auto& a : anel) a.assign(tam, 0.0f);
    // Starting silencioso at tam makes ler output silence until the first non-silent input
    // arrives.
    silencioso = tam;
  }
  void escrever(uint64_t f) {
    const Barramento& in = entradas[0].bus;
    // O anel não tem tamanho potência de 2: o quantum é escrito em até dois trechos,
    // sem um resto de divisão por amostra.
    const size_t w = size_t(f % tam), primeiro = std::min(size_t(QUANTUM), tam - w);
    auto gravar = [&](int c, const float* x) {
      float* a = anel[c].data();
      if (x) {
        std::memcpy(a + w, x, sizeof(float) * primeiro);
        std::memcpy(a, x + primeiro, sizeof(float) * (QUANTUM - primeiro));
      } else {
        std::memset(a + w, 0, sizeof(float) * primeiro);
        std::memset(a, 0, sizeof(float) * (QUANTUM - primeiro));
      }
    };
    if (in.silencio) {
      // Once tam silent frames have been written, the whole ring is already zero, so further zero
      // writes are skipped while silencioso keeps counting.
      if (silencioso < tam)
        for (int c = 0; c < CANAIS; ++c) gravar(c, nullptr);
      silencioso += QUANTUM;
      return;
    }
    silencioso = 0;
    // At most two channels are stored. Ring channels the input doesn't have are zeroed.
    canaisVistos = std::min(in.canais, CANAIS);
    for (int c = 0; c < CANAIS; ++c) gravar(c, c < in.canais ? in.dados[c] : nullptr);
  }
  void ler(Processador& m, uint64_t f, double extra) {
    Barramento& out = saidas[0];
    // If a whole ring's worth of silence has been written, every stored sample is zero, so the
    // output is marked silent.
    if (silencioso >= tam) { out.zerar(canaisVistos); return; }
    out.canais = canaisVistos;
    out.usarProprio();
    ParamRender* p = params[0];
    const double sr = m.taxa;
    // The delay is capped at tam − 2·QUANTUM − 4 frames, so every read position stays inside the
    // part of the ring that has been written.
    const double maxFrames = double(tam - 2 * QUANTUM - 4);
    // Índice no anel a partir do frame f: a distância de cada leitura a f é menor que o
    // anel, então uma correção basta (sem resto de divisão por amostra).
    const int64_t baseAnel = int64_t(f % tam), itam = int64_t(tam);
    for (int i = 0; i < QUANTUM; ++i) {
      // The delay in seconds times the rate gives frames. For example, 0.5 s at 48000 Hz is 24000
      // frames, so frame 30000 reads position 6000.
      double d = double(p->valores[p->constante ? 0 : i]) * sr;
      d = std::clamp(d, 0.0, maxFrames) + extra;
      double pos = double(f + uint64_t(i)) - d;
      // A position before frame 0 comes before the stream began, so it reads as zero.
      if (pos < 0) {
        for (int c = 0; c < canaisVistos; ++c) out.proprio[c][i] = 0.0f;
        continue;
      }
      const double fl = std::floor(pos);
      const double fr = pos - fl;
      // fl − f lies within one ring length of 0, so a single add or subtract of tam brings j into
      // [0, tam).
      int64_t j = baseAnel + (int64_t(fl) - int64_t(f));
      if (j < 0) j += itam;
      else if (j >= itam) j -= itam;
      // The interpolation neighbour wraps to index 0 past the end of the ring.
      const size_t i0 = size_t(j), i1 = i0 + 1 == tam ? 0 : i0 + 1;
      for (int c = 0; c < canaisVistos; ++c) {
        const float* a = anel[c].data();
        out.proprio[c][i] = float(a[i0] + (double(a[i1]) - a[i0]) * fr);
      }
    }
    out.silencio = false;
  }
  // Writing before reading lets a zero delay return the current quantum's input.
  void processar(Processador& m, uint64_t f) override {
    escrever(f);
    ler(m, f, 0.0);
  }
};

// Passes its input through unchanged. It stores a mono average of the input in an atomic ring that
// lerTempo reads from the owner thread.
struct AnalisadorR : NoRender {
  static constexpr size_t TAM = 32768;
  std::unique_ptr<std::atomic<float>[]> anel{new std::atomic<float>[TAM]};
  std::atomic<uint64_t> escrito{0};   // frame absoluto logo após a última escrita
  AnalisadorR() {
    for (size_t i = 0; i < TAM; ++i) anel[i].store(0.0f, std::memory_order_relaxed);
  }
  void processar(Processador&, uint64_t f) override {
    const Barramento& in = entradas[0].bus;
    repassar(in, saidas[0]);
    float v[QUANTUM] = {};
    if (!in.silencio) {
      for (int c = 0; c < in.canais; ++c)
        for (int i = 0; i < QUANTUM; ++i) v[i] += in.dados[c][i];
      // The channels are averaged. For example, a stereo frame with L = 1 and R = 0 is stored as
      // 0.5.
      const float k = 1.0f / float(in.canais);
      if (in.canais > 1)
        for (int i = 0; i < QUANTUM; ++i) v[i] *= k;
    }
    // f é múltiplo do quantum e TAM também: o quantum cai inteiro num trecho do anel.
    std::atomic<float>* a = anel.get() + (f % TAM);
    for (int i = 0; i < QUANTUM; ++i) a[i].store(v[i], std::memory_order_relaxed);
    // The release store publishes the relaxed sample stores above. It pairs with the acquire load
    // in lerTempo, so a reader that sees escrito also sees those frames.
    escrito.store(f + QUANTUM, std::memory_order_release);
  }
};

}  // namespace

NoRender* novoDestinoRender(int canais) {
  auto* n = new DestinoR;
  montarPortas(n, 1, MAX_CANAIS, 0, 1);
  (void)canais;
  return n;
}
NoRender* novoGanhoRender() {
  auto* n = new GanhoR;
  montarPortas(n, 1, MAX_CANAIS, 1, MAX_CANAIS);
  return n;
}
NoRender* novoPanRender() {
  auto* n = new PanR;
  montarPortas(n, 1, 2, 1, 2);
  return n;
}
NoRender* novoDivisorRender(int saidas) {
  // The divisor has one input of `saidas` channels and `saidas` outputs of one channel each,
  // matching what DivisorR reads and writes.
  auto* n = new DivisorR;
  montarPortas(n, 1, saidas, saidas, 1);
  return n;
}
NoRender* novoJuntadorRender(int entradas) {
  // The juntador has `entradas` one-channel inputs and one output with a channel per input.
  auto* n = new JuntadorR;
  montarPortas(n, entradas, 1, 1, entradas);
  return n;
}
NoRender* novoConstanteRender() {
  auto* n = new ConstanteR;
  montarPortas(n, 0, 1, 1, 1);
  return n;
}
NoRender* novoAtrasoRender(double taxa, double maximo) {
  auto* n = new AtrasoR(taxa, maximo);
  montarPortas(n, 1, MAX_CANAIS, 1, AtrasoR::CANAIS);
  return n;
}
NoRender* novoAnalisadorRender() {
  auto* n = new AnalisadorR;
  montarPortas(n, 1, MAX_CANAIS, 1, MAX_CANAIS);
  n->puxadoSempre = true;
  return n;
}

// ---------------------------------------------------------------------------------------
// Lado da thread dona.

static constexpr float FMAX = FLT_MAX;

Destino::Destino(Contexto& ctx, int canais)
    : No(ctx, novoDestinoRender(canais), canais, ModoContagem::Explicito, Interpretacao::AltoFalantes) {
  canaisFixos_ = true;
}

Ganho::Ganho(Contexto& ctx)
    : No(ctx, novoGanhoRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes),
      ganho(this, "gain", 1, -FMAX, FMAX, false) {}

PanEstereo::PanEstereo(Contexto& ctx)
    : No(ctx, novoPanRender(), 2, ModoContagem::MaxLimitado, Interpretacao::AltoFalantes),
      pan(this, "pan", 0, -1, 1, false) {
  limiteCanais_ = 2;
}

Divisor::Divisor(Contexto& ctx, int saidas)
    : No(ctx, novoDivisorRender(saidas), saidas, ModoContagem::Explicito, Interpretacao::Discreta) {
  canaisFixos_ = true;
}

Juntador::Juntador(Contexto& ctx, int entradas)
    : No(ctx, novoJuntadorRender(entradas), 1, ModoContagem::Explicito, Interpretacao::AltoFalantes) {
  canaisFixos_ = true;
  // O navegador processa o juntador com alguma ligação na entrada mesmo sem nada tocando
  // nela: a saída em silêncio ainda tem um canal por entrada e conta nos canais de quem a
  // recebe. (Sem ligação nenhuma, não conta.)
  r_->acordadoLigado = true;
  r_->contaLigacoes = true;
}

Constante::Constante(Contexto& ctx)
    : NoFonte(ctx, novoConstanteRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes),
      deslocamento(this, "offset", 1, -FMAX, FMAX, false) {}

Atraso::Atraso(Contexto& ctx, double maximo)
    : No(ctx, novoAtrasoRender(ctx.taxa(), maximo), 2, ModoContagem::Max, Interpretacao::AltoFalantes),
      tempo(this, "delayTime", 0, 0, float(maximo), false), maximo_(maximo) {}

Analisador::Analisador(Contexto& ctx)
    : No(ctx, novoAnalisadorRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes) {}

// n & (n−1) is zero only for powers of two; for example, 48 & 47 = 32, so 48 is rejected. The
// smoothing state is cleared because the number of bins changes with n.
void Analisador::definirTamanhoFft(int n) {
  if (n < 32 || n > 32768 || (n & (n - 1))) throw ErroGrafo("tamanho de FFT inválido (potência de 2 de 32 a 32768)");
  fft_ = n;
  suavizado_.clear();
}

void Analisador::lerTempo(float* d, size_t n) const {
  auto* r = static_cast<AnalisadorR*>(r_);
  n = std::min(n, size_t(fft_));
  // agora is the context time converted to frames. The result is the n frames that end at that
  // point.
  const uint64_t agora = uint64_t(std::llround(ctx_->agora() * ctx_->taxa()));
  const uint64_t escrito = r->escrito.load(std::memory_order_acquire);
  // O que veio depois da última escrita (nó parado por silêncio) é silêncio.
  for (size_t i = 0; i < n; ++i) {
    const uint64_t fr = agora - n + i;
    // A frame is read as zero if it lies before frame 0, has not been written yet (fr ≥ escrito),
    // or is older than TAM, in which case the ring has already overwritten it. The first test
    // rules out the case where fr wrapped around below zero.
    if (agora < n - i || fr >= escrito || escrito - fr > AnalisadorR::TAM) d[i] = 0;
    else d[i] = r->anel[fr % AnalisadorR::TAM].load(std::memory_order_relaxed);
  }
}

void Analisador::lerTempoBytes(uint8_t* d, size_t n) const {
  n = std::min(n, size_t(fft_));
  std::vector<float> x(n);
  lerTempo(x.data(), n);
  // Maps [−1, 1] onto bytes: 0 becomes 128 and −1 becomes 0, while 1 would give 256 and is clamped
  // to 255.
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(std::clamp(128.0 * (1.0 + x[i]), 0.0, 255.0));
}

void Analisador::lerFrequencias(float* d, size_t n) {
  const size_t N = size_t(fft_);
  std::vector<float> x(N);
  lerTempo(x.data(), N);
  // When the FFT size has changed, the smoothing history is reset to zero at the new size.
  if (suavizado_.size() != N / 2) suavizado_.assign(N / 2, 0.0f);
  // Janela de Blackman e DFT direta por bins (chamado na thread dona; N ≤ 32768).
  const double a0 = 0.42, a1 = 0.5, a2 = 0.08;
  std::vector<double> w(N);
  for (size_t i = 0; i < N; ++i) {
    const double t = double(i) / double(N);
    w[i] = x[i] * (a0 - a1 * std::cos(2 * M_PI * t) + a2 * std::cos(4 * M_PI * t));
  }
  const size_t m = std::min(n, N / 2);
  // All N/2 bins are updated even when fewer than N/2 are requested, so each bin's smoothing sees
  // every call. The direct DFT costs N²/2 multiply-adds per call.
  for (size_t k = 0; k < N / 2; ++k) {
    double re = 0, im = 0;
    const double ang = -2 * M_PI * double(k) / double(N);
    for (size_t i = 0; i < N; ++i) {
      re += w[i] * std::cos(ang * double(i));
      im += w[i] * std::sin(ang * double(i));
    }
    const double mag = std::sqrt(re * re + im * im) / double(N);
    suavizado_[k] = float(suavizacao * suavizado_[k] + (1 - suavizacao) * mag);
    // The magnitude is floored at 1e−30, so a silent bin reads −600 dB instead of −infinity.
    if (k < m) d[k] = float(20 * std::log10(std::max(1e-30, double(suavizado_[k]))));
  }
}

// Fábricas
std::shared_ptr<Ganho> Contexto::criarGanho() { return registrar<Ganho>(*this); }
std::shared_ptr<PanEstereo> Contexto::criarPanner() { return registrar<PanEstereo>(*this); }
std::shared_ptr<Analisador> Contexto::criarAnalisador() { return registrar<Analisador>(*this); }
std::shared_ptr<Constante> Contexto::criarConstante() { return registrar<Constante>(*this); }
std::shared_ptr<Atraso> Contexto::criarAtraso(double maximo) {
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(maximo > 0 && maximo < 180)) throw ErroGrafo("tempo máximo de atraso inválido (entre 0 e 180 s)");
  return registrar<Atraso>(*this, maximo);
}
std::shared_ptr<Divisor> Contexto::criarDivisor(int saidas) {
  if (saidas < 1 || saidas > MAX_CANAIS) throw ErroGrafo("número de saídas do divisor fora do intervalo");
  return registrar<Divisor>(*this, saidas);
}
std::shared_ptr<Juntador> Contexto::criarJuntador(int entradas) {
  if (entradas < 1 || entradas > MAX_CANAIS) throw ErroGrafo("número de entradas do juntador fora do intervalo");
  return registrar<Juntador>(*this, entradas);
}

}  // namespace velmo::grafo
