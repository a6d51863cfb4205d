// ConvolverNode: convolução por FFT particionada, com partições que crescem ao longo da
// resposta (128 frames na cabeça, sem latência; 512, 1024 e 8192 na cauda). Nunca direta.
// Normalização como a referência: calibração de −58 dB (não os 0,00125 do texto).
#include <cmath>
#include <atomic>
#include <mutex>

#include <fftw3.h>

#include "grafo/interno.h"

namespace velmo::grafo {

std::mutex& travaFftw();

namespace {

struct Estagio {
  int B = 0;        // tamanho do bloco (FFT de 2B)
  int P = 0;        // partições
  int D = 0;        // início do trecho da resposta
  int bins = 0;     // B + 1
  fftwf_plan direta = nullptr, inversa = nullptr;
  // Espectros em formato separado (reais, depois imaginários) para o laço de
  // multiplica-acumula vetorizar. Resposta: [canal da resposta][partição].
  std::vector<std::vector<float*>> H;
  // Linha de espectros de entrada: [canal de entrada][P], circular
  std::vector<std::vector<float*>> X;
  int cabeca = 0;
  fftwf_complex* acum = nullptr;
  float* tempo = nullptr;   // 2B
  // As partições p ≥ 1 do próximo bloco só usam blocos já conhecidos: são somadas aos
  // poucos em `prox` (um por caminho), um pedaço por quantum no tempo real. Assim o
  // quantum que fecha um bloco grande só faz as FFTs e a partição 0, e o callback não
  // tem picos.
  float* prox[4] = {};
  int feito = 0;
  int ci = 1;               // canais de entrada do último bloco fechado
};

// Caminhos: (canal de entrada, canal da resposta, canal de saída)
struct Caminho { int e, k, s; };

int caminhos(int K, int ci, Caminho* cam) {
  int nc = 0;
  if (K == 1) {
    for (int c = 0; c < ci; ++c) cam[nc++] = {c, 0, c};
  } else if (K == 2) {
    cam[nc++] = {0, 0, 0};
    cam[nc++] = {ci > 1 ? 1 : 0, 1, 1};
  } else {
    const int r = ci > 1 ? 1 : 0;
    cam[nc++] = {0, 0, 0};
    cam[nc++] = {0, 1, 1};
    cam[nc++] = {r, 2, 0};
    cam[nc++] = {r, 3, 1};
  }
  return nc;
}

struct Nucleo;
// No offline os estágios depois da cabeça são trabalho de fundo: cada um começa na
// resposta a duas vezes o seu bloco, então o bloco fechado no frame n só é ouvido a partir
// de n + B, e quem o faz (a thread ajudante do render, ou o próprio render enquanto
// espera) tem um bloco inteiro de folga. As contas são as mesmas, na mesma ordem, que no
// tempo real: o resultado é idêntico.
struct Trabalhador : TrabalhoDeFundo {
  struct Tarefa {
    int estagio;
    uint64_t n;
    int ci;
    uint64_t seq;
  };
  static constexpr int CAP = 64;
  Nucleo* nu = nullptr;
  std::shared_ptr<Ajudante> ajudante;   // onde está registrado
  std::mutex m;                         // a fila
  std::mutex executando;                // um passo por vez
  Tarefa fila[CAP];
  int ini = 0, tam = 0;
  uint64_t enviadas = 0;                // só a thread do render
  std::atomic<uint64_t> concluidas{0};
  Tarefa atual{};                       // o bloco em curso, etapa por etapa
  bool emCurso = false;
  int etapa = 0;
  // Por estágio, as tarefas ainda não esperadas: (seq, frame em que a saída começa).
  struct Pendente { uint64_t seq, inicio; };
  std::vector<std::vector<Pendente>> pendentes;
  bool passo() override;
};

struct Nucleo {
  int K = 0;             // canais da resposta (1, 2 ou 4)
  size_t comprimento = 0;
  std::vector<Estagio> estagios;
  // Histórico de entrada por canal (anel, potência de 2)
  size_t tamHist = 0;
  std::vector<std::vector<float>> hist;
  size_t tamSaida = 0;
  std::vector<std::vector<float>> saida;   // anel de saída por canal de saída (2)
  std::unique_ptr<Trabalhador> trab;

  ~Nucleo() {
    if (trab && trab->ajudante) trab->ajudante->remover(trab.get());
    std::lock_guard<std::mutex> g(travaFftw());
    for (auto& e : estagios) {
      if (e.direta) fftwf_destroy_plan(e.direta);
      if (e.inversa) fftwf_destroy_plan(e.inversa);
      for (auto& v : e.H)
        for (auto* p : v) fftwf_free(p);
      for (auto& v : e.X)
        for (auto* p : v) fftwf_free(p);
      fftwf_free(e.acum);
      for (auto* p : e.prox) fftwf_free(p);
      fftwf_free(e.tempo);
    }
  }
};

size_t potencia2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

VELMO_CLONES_AVX2 void separar(const fftwf_complex* __restrict c, float* __restrict re, float* __restrict im, int n) {
  for (int b = 0; b < n; ++b) {
    re[b] = c[b][0];
    im[b] = c[b][1];
  }
}

VELMO_CLONES_AVX2 void intercalar(const float* __restrict re, const float* __restrict im, fftwf_complex* __restrict c,
                                  int n) {
  for (int b = 0; b < n; ++b) {
    c[b][0] = re[b];
    c[b][1] = im[b];
  }
}

std::unique_ptr<Nucleo> montarNucleo(const BufferAudio& b, float escala) {
  auto nu = std::make_unique<Nucleo>();
  nu->K = int(b.numCanais());
  nu->comprimento = b.frames();
  const size_t L = b.frames();
  // Plano de partições: (B, partições máximas). Cada estágio depois da cabeça começa a
  // 2B na resposta, o que dá a folga de um bloco ao trabalho feito fora do quantum.
  struct Plano { int B, P; };
  const Plano planos[] = {{128, 8}, {512, 2}, {1024, 14}, {8192, 1 << 20}};
  size_t d = 0;
  for (auto pl : planos) {
    if (d >= L) break;
    Estagio e;
    e.B = pl.B;
    e.D = int(d);
    const size_t resta = L - d;
    e.P = int(std::min<size_t>(size_t(pl.P), (resta + size_t(pl.B) - 1) / size_t(pl.B)));
    e.bins = e.B + 1;
    nu->estagios.push_back(std::move(e));
    d += size_t(pl.P) * size_t(pl.B);
  }
  size_t bMax = 128;
  for (auto& e : nu->estagios) bMax = std::max(bMax, size_t(e.B));
  // No offline, um bloco da cauda lê [n − 2B, n) enquanto o render escreve até n + B.
  nu->tamHist = potencia2(3 * bMax + QUANTUM);
  nu->hist.assign(2, std::vector<float>(nu->tamHist, 0.0f));
  nu->tamSaida = potencia2(L + 3 * bMax + QUANTUM);
  nu->saida.assign(2, std::vector<float>(nu->tamSaida, 0.0f));
  for (auto& e : nu->estagios) {
    const int n2 = 2 * e.B;
    e.tempo = fftwf_alloc_real(size_t(n2));
    e.acum = fftwf_alloc_complex(size_t(e.bins));
    for (auto*& p : e.prox) {
      p = fftwf_alloc_real(2 * size_t(e.bins));
      std::memset(p, 0, sizeof(float) * 2 * size_t(e.bins));
    }
    {
      std::lock_guard<std::mutex> g(travaFftw());
      // Formato intercalado: os planos separados (guru split) do FFTW saem mais lentos
      // que intercalado + conversão.
      e.direta = fftwf_plan_dft_r2c_1d(n2, e.tempo, e.acum, FFTW_ESTIMATE);
      e.inversa = fftwf_plan_dft_c2r_1d(n2, e.acum, e.tempo, FFTW_ESTIMATE);
    }
    e.H.resize(size_t(nu->K));
    for (int k = 0; k < nu->K; ++k) {
      const float* h = b.canais[size_t(k)].data();
      for (int p = 0; p < e.P; ++p) {
        auto* resp = fftwf_alloc_real(2 * size_t(e.bins));
        for (int i = 0; i < n2; ++i) {
          const size_t idx = size_t(e.D) + size_t(p) * size_t(e.B) + size_t(i);
          e.tempo[i] = (i < e.B && idx < L) ? h[idx] * escala / float(n2) : 0.0f;
        }
        fftwf_execute_dft_r2c(e.direta, e.tempo, e.acum);
        separar(e.acum, resp, resp + e.bins, e.bins);
        e.H[size_t(k)].push_back(resp);
      }
    }
    e.X.resize(2);
    for (auto& x : e.X)
      for (int p = 0; p < e.P; ++p) {
        auto* s = fftwf_alloc_real(2 * size_t(e.bins));
        std::memset(s, 0, sizeof(float) * 2 * size_t(e.bins));
        x.push_back(s);
      }
  }
  return nu;
}

VELMO_CLONES_AVX2 void multiplicarAcumular(
    const float* __restrict xr, const float* __restrict xi, const float* __restrict hr, const float* __restrict hi,
    float* __restrict sr, float* __restrict si, int n) {
  for (int b = 0; b < n; ++b) {
    sr[b] += xr[b] * hr[b] - xi[b] * hi[b];
    si[b] += xr[b] * hi[b] + xi[b] * hr[b];
  }
}

// Anéis de tamanho potência de 2: um trecho que passa do fim continua no começo.
void copiarDoAnel(const float* anel, size_t tam, uint64_t ini, float* dst, int n) {
  const size_t a = size_t(ini & (tam - 1)), primeiro = std::min(size_t(n), tam - a);
  std::memcpy(dst, anel + a, sizeof(float) * primeiro);
  std::memcpy(dst + primeiro, anel, sizeof(float) * (size_t(n) - primeiro));
}

VELMO_CLONES_AVX2 void somar(float* __restrict d, const float* __restrict x, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] += x[i];
}

void somarNoAnel(float* anel, size_t tam, uint64_t ini, const float* x, int n) {
  const size_t a = size_t(ini & (tam - 1)), primeiro = std::min(size_t(n), tam - a);
  somar(anel + a, x, primeiro);
  somar(anel, x + primeiro, size_t(n) - primeiro);
}

// s[b] += Σ_p x_p[b]·h_p[b] (complexos separados: reais em [0, nb), imaginários em [nb, 2nb)),
// b em [b0, b0 + len). Blocos de 16 bins com as partições no laço de dentro.
// Vetores de 8 floats sem exigência de alinhamento: os acumuladores ficam em registradores.
typedef float V8 __attribute__((vector_size(32), aligned(4)));

VELMO_CLONES_AVX2 void multiplicarAcumularParticoes(const float* const* xs, const float* const* hs, int np, int nb,
                                                    int b0, int len, float* __restrict sr, float* __restrict si) {
  int b = b0;
  const int fim = b0 + len;
  for (; b + 16 <= fim; b += 16) {
    V8 ar0 = *reinterpret_cast<const V8*>(sr + b), ar1 = *reinterpret_cast<const V8*>(sr + b + 8);
    V8 ai0 = *reinterpret_cast<const V8*>(si + b), ai1 = *reinterpret_cast<const V8*>(si + b + 8);
    for (int p = 0; p < np; ++p) {
      const float* x = xs[p] + b;
      const float* h = hs[p] + b;
      const V8 xr0 = *reinterpret_cast<const V8*>(x), xr1 = *reinterpret_cast<const V8*>(x + 8);
      const V8 xi0 = *reinterpret_cast<const V8*>(x + nb), xi1 = *reinterpret_cast<const V8*>(x + nb + 8);
      const V8 hr0 = *reinterpret_cast<const V8*>(h), hr1 = *reinterpret_cast<const V8*>(h + 8);
      const V8 hi0 = *reinterpret_cast<const V8*>(h + nb), hi1 = *reinterpret_cast<const V8*>(h + nb + 8);
      ar0 += xr0 * hr0 - xi0 * hi0;
      ar1 += xr1 * hr1 - xi1 * hi1;
      ai0 += xr0 * hi0 + xi0 * hr0;
      ai1 += xr1 * hi1 + xi1 * hr1;
    }
    *reinterpret_cast<V8*>(sr + b) = ar0;
    *reinterpret_cast<V8*>(sr + b + 8) = ar1;
    *reinterpret_cast<V8*>(si + b) = ai0;
    *reinterpret_cast<V8*>(si + b + 8) = ai1;
  }
  for (; b < fim; ++b) {
    float ar = sr[b], ai = si[b];
    for (int p = 0; p < np; ++p) {
      const float xr = xs[p][b], xi = xs[p][nb + b], hr = hs[p][b], hi = hs[p][nb + b];
      ar += xr * hr - xi * hi;
      ai += xr * hi + xi * hr;
    }
    sr[b] = ar;
    si[b] = ai;
  }
}

// Dois caminhos com a mesma entrada (entrada mono, resposta estéreo): cada espectro de
// entrada é lido uma vez para os dois. Por caminho, as mesmas contas de
// multiplicarAcumularParticoes.
VELMO_CLONES_AVX2 void multiplicarAcumularParticoes2(const float* const* xs, const float* const* ha,
                                                     const float* const* hb, int np, int nb, int b0, int len,
                                                     float* __restrict sa, float* __restrict sb) {
  int b = b0;
  const int fim = b0 + len;
  for (; b + 8 <= fim; b += 8) {
    V8 ar = *reinterpret_cast<const V8*>(sa + b), ai = *reinterpret_cast<const V8*>(sa + nb + b);
    V8 br = *reinterpret_cast<const V8*>(sb + b), bi = *reinterpret_cast<const V8*>(sb + nb + b);
    for (int p = 0; p < np; ++p) {
      const float* x = xs[p] + b;
      const V8 xr = *reinterpret_cast<const V8*>(x), xi = *reinterpret_cast<const V8*>(x + nb);
      const V8 har = *reinterpret_cast<const V8*>(ha[p] + b), hai = *reinterpret_cast<const V8*>(ha[p] + nb + b);
      const V8 hbr = *reinterpret_cast<const V8*>(hb[p] + b), hbi = *reinterpret_cast<const V8*>(hb[p] + nb + b);
      ar += xr * har - xi * hai;
      ai += xr * hai + xi * har;
      br += xr * hbr - xi * hbi;
      bi += xr * hbi + xi * hbr;
    }
    *reinterpret_cast<V8*>(sa + b) = ar;
    *reinterpret_cast<V8*>(sa + nb + b) = ai;
    *reinterpret_cast<V8*>(sb + b) = br;
    *reinterpret_cast<V8*>(sb + nb + b) = bi;
  }
  for (; b < fim; ++b) {
    float ar = sa[b], ai = sa[nb + b], br = sb[b], bi = sb[nb + b];
    for (int p = 0; p < np; ++p) {
      const float xr = xs[p][b], xi = xs[p][nb + b];
      ar += xr * ha[p][b] - xi * ha[p][nb + b];
      ai += xr * ha[p][nb + b] + xi * ha[p][b];
      br += xr * hb[p][b] - xi * hb[p][nb + b];
      bi += xr * hb[p][nb + b] + xi * hb[p][b];
    }
    sa[b] = ar;
    sa[nb + b] = ai;
    sb[b] = br;
    sb[nb + b] = bi;
  }
}

// Soma as partições p ≥ 1 do próximo bloco nos bins [e.feito, ate) de `prox`. Os limites
// dos pedaços são múltiplos de 16 (ou o último bin): cada bin passa sempre pelo mesmo
// caminho do laço, e a soma dá os mesmos bits em qualquer divisão do trabalho.
void somarParticoes(Estagio& e, int K, int ate) {
  if (e.P <= 1 || e.feito >= ate) {
    e.feito = std::max(e.feito, ate);
    return;
  }
  Caminho cam[4];
  const int nc = caminhos(K, e.ci, cam);
  const int nb = e.bins;
  const float* xs[64];
  const float* hs[64];
  if (nc == 2 && cam[0].e == cam[1].e) {
    const float* hb[64];
    for (int p0 = 1; p0 < e.P; p0 += 64) {
      const int np = std::min(e.P - p0, 64);
      for (int i = 0; i < np; ++i) {
        const int p = p0 + i;
        xs[i] = e.X[size_t(cam[0].e)][size_t((e.cabeca + 1 - p + 2 * e.P) % e.P)];
        hs[i] = e.H[size_t(cam[0].k)][size_t(p)];
        hb[i] = e.H[size_t(cam[1].k)][size_t(p)];
      }
      multiplicarAcumularParticoes2(xs, hs, hb, np, nb, e.feito, ate - e.feito, e.prox[0], e.prox[1]);
    }
    e.feito = ate;
    return;
  }
  for (int c = 0; c < nc; ++c) {
    const Caminho& cm = cam[c];
    for (int p0 = 1; p0 < e.P; p0 += 64) {  // grupos de até 64 partições, em ordem
      const int np = std::min(e.P - p0, 64);
      for (int i = 0; i < np; ++i) {
        const int p = p0 + i;
        xs[i] = e.X[size_t(cm.e)][size_t((e.cabeca + 1 - p + 2 * e.P) % e.P)];  // bloco (próximo − p)
        hs[i] = e.H[size_t(cm.k)][size_t(p)];
      }
      multiplicarAcumularParticoes(xs, hs, np, nb, e.feito, ate - e.feito, e.prox[c], e.prox[c] + nb);
    }
  }
  e.feito = ate;
}

// Fecha o bloco que termina no frame n, em etapas: FFT da entrada de cada canal (a
// primeira avança a linha de espectros), depois cada caminho — partição 0, FFT inversa e a
// soma no anel de saída a partir de n − B + D. Em etapas para que a ajudante possa
// atender o quantum entre uma e outra.
int etapasDoBloco(const Nucleo& nu, int ci) {
  Caminho cam[4];
  return ci + caminhos(nu.K, ci, cam);
}

void etapaDoBloco(Nucleo& nu, Estagio& e, uint64_t n, int ci, int k) {
  const int n2 = 2 * e.B, nb = e.bins;
  if (k < ci) {
    if (k == 0) e.cabeca = (e.cabeca + 1) % e.P;
    copiarDoAnel(nu.hist[size_t(k)].data(), nu.tamHist, n - uint64_t(n2), e.tempo, n2);
    float* x = e.X[size_t(k)][size_t(e.cabeca)];
    fftwf_execute_dft_r2c(e.direta, e.tempo, e.acum);
    separar(e.acum, x, x + nb, nb);
    return;
  }
  e.ci = ci;
  Caminho cam[4];
  caminhos(nu.K, ci, cam);
  const int q = k - ci;
  const Caminho& cm = cam[q];
  float* sr = e.prox[q];
  float* si = e.prox[q] + nb;
  const float* xr = e.X[size_t(cm.e)][size_t(e.cabeca)];
  const float* hr = e.H[size_t(cm.k)][0];
  multiplicarAcumular(xr, xr + nb, hr, hr + nb, sr, si, nb);
  intercalar(sr, si, e.acum, nb);
  fftwf_execute_dft_c2r(e.inversa, e.acum, e.tempo);
  std::memset(e.prox[q], 0, sizeof(float) * 2 * size_t(nb));
  somarNoAnel(nu.saida[size_t(cm.s)].data(), nu.tamSaida, n - uint64_t(e.B) + uint64_t(e.D), e.tempo + e.B, e.B);
}

void completarBloco(Nucleo& nu, Estagio& e, uint64_t n, int ci) {
  const int t = etapasDoBloco(nu, ci);
  for (int k = 0; k < t; ++k) etapaDoBloco(nu, e, n, ci, k);
  e.feito = 0;
}

// Um passo: a próxima etapa do bloco mais antigo da fila (antes, o que faltar das
// partições p ≥ 1 dele); sem fila, um pedaço das partições p ≥ 1 do estágio de bloco menor
// (o de prazo mais curto). Pedaços de 256 bins: múltiplos de 16, os mesmos bits do
// tempo real.
bool Trabalhador::passo() {
  std::unique_lock<std::mutex> ex(executando, std::try_to_lock);
  if (!ex.owns_lock()) return false;
  if (!emCurso) {
    std::lock_guard<std::mutex> g(m);
    if (tam > 0) {
      atual = fila[ini];
      ini = (ini + 1) % CAP;
      --tam;
      emCurso = true;
      etapa = 0;
    }
  }
  if (emCurso) {
    Estagio& e = nu->estagios[size_t(atual.estagio)];
    if (e.P > 1 && e.feito < e.bins) {
      somarParticoes(e, nu->K, std::min(e.bins, e.feito + 256));
      return true;
    }
    etapaDoBloco(*nu, e, atual.n, atual.ci, etapa);
    if (++etapa == etapasDoBloco(*nu, atual.ci)) {
      e.feito = 0;
      emCurso = false;
      concluidas.store(atual.seq, std::memory_order_release);
    }
    return true;
  }
  for (size_t i = 1; i < nu->estagios.size(); ++i) {
    Estagio& e = nu->estagios[i];
    if (e.P > 1 && e.feito < e.bins) {
      somarParticoes(e, nu->K, std::min(e.bins, e.feito + 256));
      return true;
    }
  }
  return false;
}

void enviarTarefa(Processador& mo, Nucleo& nu, int i, uint64_t n, int ci) {
  if (!nu.trab) {
    nu.trab = std::make_unique<Trabalhador>();
    nu.trab->nu = &nu;
    nu.trab->pendentes.resize(nu.estagios.size());
    for (auto& p : nu.trab->pendentes) p.reserve(8);
  }
  Trabalhador& t = *nu.trab;
  // A ajudante nasce a cada render: o núcleo passa para a do render atual.
  if (t.ajudante != mo.ajudante) {
    if (t.ajudante) t.ajudante->remover(&t);
    t.ajudante = mo.ajudante;
    if (t.ajudante) t.ajudante->registrar(&t);
  }
  const Estagio& e = nu.estagios[size_t(i)];
  const uint64_t seq = ++t.enviadas;
  EsperaAtiva esperar;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(t.m);
      if (t.tam < Trabalhador::CAP) {
        t.fila[(t.ini + t.tam) % Trabalhador::CAP] = {i, n, ci, seq};
        ++t.tam;
        break;
      }
    }
    if (!t.passo()) esperar();
  }
  if (t.ajudante) t.ajudante->cutucar();
  t.pendentes[size_t(i)].push_back({seq, n - uint64_t(e.B) + uint64_t(e.D)});
}

// Espera os blocos cuja saída começa antes de `fim` (todos, com UINT64_MAX). Quem espera
// também trabalha: sem ajudante, é aqui que os blocos são feitos.
void esperarAte(Nucleo& nu, uint64_t fim) {
  if (!nu.trab) return;
  Trabalhador& t = *nu.trab;
  for (auto& p : t.pendentes) {
    size_t k = 0;
    while (k < p.size() && p[k].inicio < fim) {
      EsperaAtiva esperar;
      while (t.concluidas.load(std::memory_order_acquire) < p[k].seq)
        if (!t.passo()) esperar();
      ++k;
    }
    if (k) p.erase(p.begin(), p.begin() + long(k));
  }
}

struct ConvolverR : NoRender {
  std::unique_ptr<Nucleo> nucleo;
  uint64_t silencioso = UINT64_MAX / 2;
  int canaisEntrada = 1;

  void processar(Processador& m, uint64_t f) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    Nucleo* nu = nucleo.get();
    if (!nu) { out.zerar(in.canais == 1 ? 1 : 2); return; }
    const size_t limite = nu->comprimento + 3 * nu->tamHist + QUANTUM;
    if (in.silencio) {
      if (silencioso > limite) {
        esperarAte(*nu, UINT64_MAX);
        out.zerar(nu->K == 1 && canaisEntrada == 1 ? 1 : 2);
        return;
      }
      silencioso += QUANTUM;
    } else {
      silencioso = 0;
    }
    // Como o navegador: com resposta mono e a entrada sem ligação nenhuma (desligada, ou
    // só de fontes que acabaram), a entrada é mono e a saída também: a cauda do segundo
    // canal some. Ligada, mesmo em silêncio, os canais ficam os de antes.
    if (!in.silencio) canaisEntrada = std::min(in.canais, 2);
    else if (nu->K == 1 && entradasLigadas <= entradasTerminadas) canaisEntrada = 1;
    const int ci = canaisEntrada;
    const int co = (nu->K == 1 && ci == 1) ? 1 : 2;
    // 1. histórico de entrada
    // f é múltiplo do quantum e os anéis são potências de 2 maiores: um quantum nunca dá a volta.
    for (int c = 0; c < ci; ++c) {
      float* h = nu->hist[size_t(c)].data() + (f & (nu->tamHist - 1));
      if (in.silencio) std::memset(h, 0, sizeof(float) * QUANTUM);
      else std::memcpy(h, in.dados[c], sizeof(float) * QUANTUM);
    }
    const uint64_t n = f + QUANTUM;
    // 2. estágios. No offline, os depois da cabeça são trabalho de fundo; no tempo
    // real, as partições p ≥ 1 são adiantadas um pedaço por quantum e o fim do bloco faz
    // as FFTs e a partição 0.
    const bool fundo = !m.tempoReal;
    // O que o fundo soma neste quantum vem antes da cabeça, como no tempo real.
    if (fundo) esperarAte(*nu, f + QUANTUM);
    for (size_t i = 0; i < nu->estagios.size(); ++i) {
      Estagio& e = nu->estagios[i];
      const bool completo = n % uint64_t(e.B) == 0;
      if (fundo && i > 0) {
        if (completo) enviarTarefa(m, *nu, int(i), n, ci);
        continue;
      }
      if (e.P > 1) {
        const int quanta = e.B / QUANTUM;
        const int q = int((f / QUANTUM) % uint64_t(quanta));
        int alvo = e.bins;
        if (!completo) alvo = std::min(e.bins, (int((int64_t(e.bins) * (q + 1) + quanta - 1) / quanta) + 15) / 16 * 16);
        somarParticoes(e, nu->K, alvo);
      }
      if (completo) completarBloco(*nu, e, n, ci);
    }
    // 3. saída deste quantum
    out.canais = co;
    out.usarProprio();
    for (int c = 0; c < co; ++c) {
      float* s = nu->saida[size_t(c)].data() + (f & (nu->tamSaida - 1));
      std::memcpy(out.proprio[c], s, sizeof(float) * QUANTUM);
      std::memset(s, 0, sizeof(float) * QUANTUM);
    }
    out.silencio = false;
  }
};

}  // namespace

NoRender* novoConvolverRender() {
  auto* n = new ConvolverR;
  montarPortas(n, 1, 2, 1, 2);
  n->contaLigacoes = true;
  return n;
}

Convolver::Convolver(Contexto& ctx)
    : No(ctx, novoConvolverRender(), 2, ModoContagem::MaxLimitado, Interpretacao::AltoFalantes) {
  limiteCanais_ = 2;
}

void Convolver::definirBuffer(BufferPtr b) {
  std::unique_ptr<Nucleo> nu;
  if (b) {
    const size_t k = b->numCanais();
    if (k != 1 && k != 2 && k != 4) throw ErroGrafo("a resposta do convolver deve ter 1, 2 ou 4 canais");
    if (std::abs(b->taxa - ctx_->taxa()) > 1e-6)
      throw ErroGrafo("a resposta do convolver deve estar na taxa do contexto");
    if (b->frames() == 0) throw ErroGrafo("a resposta do convolver está vazia");
    float escala = 1;
    if (normalizar_) {
      double soma = 0;
      for (auto& c : b->canais)
        for (float v : c) soma += double(v) * v;
      float potencia = float(std::sqrt(soma / double(k * b->frames())));
      if (!std::isfinite(potencia) || potencia < 0.000125f) potencia = 0.000125f;
      escala = 1 / potencia;
      escala *= std::pow(10.0f, -58.0f / 20.0f);
      escala *= float(44100.0 / b->taxa);
      if (k == 4) escala *= 0.5f;
    }
    nu = montarNucleo(*b, escala);
  }
  buffer_ = b;
  auto* r = static_cast<ConvolverR*>(r_);
  enviarFuncao(*ctx_, [r, nu = std::move(nu)](Processador&) mutable {
    std::swap(r->nucleo, nu);
    r->silencioso = UINT64_MAX / 2;
  });
}

std::shared_ptr<Convolver> Contexto::criarConvolver() { return registrar<Convolver>(*this); }

}  // namespace velmo::grafo
