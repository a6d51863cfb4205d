// Fontes: Oscillator (tabelas de banda limitada por faixa de altura, como a
// implementação de referência) e AudioBufferSource (taxa, detune, loop, offset,
// duração, início entre amostras).
#include <cfloat>
#include <cmath>
#include <mutex>

#include <fftw3.h>

#include "grafo/interno.h"

namespace velmo::grafo {

std::mutex& travaFftw() {
  static std::mutex m;
  return m;
}

// ---------------------------------------------------------------------------------------
// PeriodicWave

OndaPeriodica::OndaPeriodica(double taxa, const std::vector<float>& real, const std::vector<float>& imag,
                             bool semNormalizar) {
  tamanho_ = taxa <= 24000 ? 2048 : taxa <= 88200 ? 4096 : 16384;
  const int N = tamanho_, meio = N / 2;
  fMin_ = float(taxa / 2 / meio);
  const int faixas = int(0.5 + 3 * std::log2(float(N)));
  const int comps = int(std::min<size_t>(std::max(real.size(), imag.size()), size_t(meio)));
  std::vector<float> saida(static_cast<size_t>(N));
  auto* espectro = fftwf_alloc_complex(size_t(meio) + 1);
  fftwf_plan plano;
  {
    std::lock_guard<std::mutex> g(travaFftw());
    plano = fftwf_plan_dft_c2r_1d(N, espectro, saida.data(), FFTW_ESTIMATE);
  }
  float escala = 1.0f;
  tabelas_.resize(size_t(faixas));
  for (int r = 0; r < faixas; ++r) {
    // Parciais mantidos nesta faixa: 400 cents a menos por faixa.
    const float corte = float(std::pow(2.0, -double(r) * 400.0 / 1200.0));
    const int parciais = int(corte * float(meio));
    const int fim = std::min(comps, parciais + 1);
    for (int n = 0; n <= meio; ++n) {
      float a = 0, b = 0;
      if (n >= 1 && n < fim) {
        a = size_t(n) < real.size() ? real[size_t(n)] : 0.0f;
        b = size_t(n) < imag.size() ? imag[size_t(n)] : 0.0f;
      }
      // x[k] = soma a·cos + b·sin: com a transformada c2r, X[n] = (a - jb)/2.
      espectro[n][0] = 0.5f * a;
      espectro[n][1] = -0.5f * b;
    }
    fftwf_execute_dft_c2r(plano, espectro, saida.data());
    if (r == 0 && !semNormalizar) {
      float mx = 0;
      for (float v : saida) mx = std::max(mx, std::abs(v));
      if (mx > 0) escala = 1.0f / mx;
    }
    auto& t = tabelas_[size_t(r)];
    t.resize(size_t(N));
    for (int k = 0; k < N; ++k) t[size_t(k)] = saida[size_t(k)] * escala;
  }
  fftwf_free(espectro);
  std::lock_guard<std::mutex> g(travaFftw());
  fftwf_destroy_plan(plano);
}

OndaPtr Contexto::criarOndaPeriodica(const std::vector<float>& real, const std::vector<float>& imag, bool semNorm) {
  std::vector<float> re = real, im = imag;
  if (re.empty() && im.empty()) throw ErroGrafo("onda periódica: sem coeficientes");
  if (re.empty()) re.assign(im.size(), 0.0f);
  if (im.empty()) im.assign(re.size(), 0.0f);
  if (re.size() != im.size()) throw ErroGrafo("onda periódica: real e imag de tamanhos diferentes");
  if (re.size() < 2) throw ErroGrafo("onda periódica: são precisos pelo menos 2 coeficientes");
  for (size_t i = 0; i < re.size(); ++i)
    if (!std::isfinite(re[i]) || !std::isfinite(im[i])) throw ErroGrafo("onda periódica: coeficiente não finito");
  return std::make_shared<OndaPeriodica>(taxa_, re, im, semNorm);
}

OndaPtr Contexto::ondaBasica(Oscilador::Tipo t) {
  const int i = int(t);
  if (i < 0 || i > 3) throw ErroGrafo("tipo de oscilador sem onda básica");
  if (!ondas_[i]) {
    const int N = taxa_ <= 24000 ? 2048 : taxa_ <= 88200 ? 4096 : 16384;
    std::vector<float> re(size_t(N / 2), 0.0f), im(size_t(N / 2), 0.0f);
    for (int n = 1; n < N / 2; ++n) {
      const float pf = 2.0f / (float(n) * float(M_PI));
      float b = 0;
      switch (t) {
        case Oscilador::Tipo::Seno: b = n == 1 ? 1.0f : 0.0f; break;
        case Oscilador::Tipo::Quadrada: b = (n & 1) ? 2 * pf : 0.0f; break;
        case Oscilador::Tipo::DenteDeSerra: b = pf * ((n & 1) ? 1.0f : -1.0f); break;
        case Oscilador::Tipo::Triangulo:
          b = (n & 1) ? 2 * pf * pf * ((((n - 1) >> 1) & 1) ? -1.0f : 1.0f) : 0.0f;
          break;
        default: break;
      }
      im[size_t(n)] = b;
    }
    ondas_[i] = std::make_shared<OndaPeriodica>(taxa_, re, im, false);
  }
  return ondas_[i];
}

// ---------------------------------------------------------------------------------------
// Oscillator

namespace {

// Leitura com interpolação linear nas duas tabelas vizinhas e mistura entre elas.
// Separada do acúmulo de fase para vetorizar (com gather onde houver AVX2).
// Fases de um quantum de frequência fixa (v0 e incr positivos), sem a soma encadeada
// amostra a amostra. Truncar em vez de std::floor: com floor o GCC não vetoriza o laço.
VELMO_CLONES_AVX2 void faseLinear(double v0, float incr, double N, double* __restrict fases, int n) {
  const double d = incr, invN = 1.0 / N;
  for (int i = 0; i < n; ++i) {
    const double v = v0 + double(i) * d;
    fases[i] = v - double(int(v * invN)) * N;
  }
}

VELMO_CLONES_AVX2 void lerTabelas(const double* __restrict fases, int n, unsigned mascara, float fator,
                                   const float* __restrict alta, const float* __restrict baixa,
                                   float* __restrict o) {
  const float fa = 1 - fator;
  for (int i = 0; i < n; ++i) {
    const int i0 = int(fases[i]);
    const int j0 = i0 & int(mascara), j1 = (i0 + 1) & int(mascara);
    const float t = float(fases[i]) - float(i0);
    const float sa = alta[j0] + t * (alta[j1] - alta[j0]);
    const float sb = baixa[j0] + t * (baixa[j1] - baixa[j0]);
    o[i] = fa * sa + fator * sb;
  }
}

// Frequências baixas (LFOs): interpolação de Lagrange de 3 ou 5 pontos, as mesmas
// contas de `interpolar`, num laço que vetoriza.
// SO_ALTA: peso da segunda tabela nulo (abaixo da primeira faixa, o caso dos LFOs): o
// resultado é o mesmo, sem ler a tabela que não conta.
template <int PONTOS, bool SO_ALTA>
VELMO_CLONES_AVX2 void lerTabelasLagrange(const double* __restrict fases, int n, unsigned mascara, float fator,
                                          const float* __restrict alta, const float* __restrict baixa,
                                          float* __restrict o) {
  for (int i = 0; i < n; ++i) {
    const unsigned i0 = unsigned(fases[i]);
    const double t = fases[i] - double(i0);
    double c[PONTOS];
    if constexpr (PONTOS == 3) {
      c[0] = 0.5 * t * (t - 1);
      c[1] = 1 - t * t;
      c[2] = 0.5 * t * (t + 1);
    } else {
      const double t2 = t * t;
      c[0] = t * (t2 - 1) * (t - 2) / 24;
      c[1] = -t * (t - 1) * (t2 - 4) / 6;
      c[2] = (t2 - 1) * (t2 - 4) / 4;
      c[3] = -t * (t + 1) * (t2 - 4) / 6;
      c[4] = t * (t2 - 1) * (t + 2) / 24;
    }
    double sb = 0, sa = 0;
    for (int k = 0; k < PONTOS; ++k) {
      const unsigned j = (i0 + unsigned(k - PONTOS / 2)) & mascara;
      if constexpr (SO_ALTA) {
        sa += c[k] * alta[j];
      } else {
        sb += c[k] * baixa[j];
        sa += c[k] * alta[j];
      }
    }
    if constexpr (SO_ALTA) o[i] = float(sa);
    else o[i] = (1 - fator) * float(sa) + fator * float(sb);
  }
}

struct OsciladorR : FonteRender {
  OndaPtr onda;
  double indice = 0;   // posição virtual na tabela
  bool comecou = false;

  void escolher(float freq, const float*& baixa, const float*& alta, float& fator) const {
    const float f = std::abs(freq);
    const float razao = f > 0 ? f / onda->frequenciaMinima() : 0.5f;
    const float cents = std::log2(razao) * 1200.0f;
    const int R = onda->faixas();
    float faixa = 1 + cents / 400.0f;
    faixa = std::clamp(faixa, 0.0f, float(R - 1));
    const int i1 = int(faixa);
    const int i2 = i1 < R - 1 ? i1 + 1 : i1;
    baixa = onda->tabela(i2);
    alta = onda->tabela(i1);
    fator = faixa - float(i1);
  }

  static float interpolar(double vi, float incr, unsigned mascara, float fator, const float* baixa, const float* alta) {
    const unsigned i0 = unsigned(vi);
    double sb = 0, sa = 0;
    if (incr >= 0.3f) {
      const unsigned a = i0 & mascara, b = (i0 + 1) & mascara;
      const double t = double(float(vi)) - i0;
      sa = (1 - t) * alta[a] + t * alta[b];
      sb = (1 - t) * baixa[a] + t * baixa[b];
    } else if (incr >= 0.16f) {
      const double t = vi - i0;
      const double c[3] = {0.5 * t * (t - 1), 1 - t * t, 0.5 * t * (t + 1)};
      for (int k = -1; k <= 1; ++k) {
        const unsigned j = (i0 + unsigned(k)) & mascara;
        sb += c[k + 1] * baixa[j];
        sa += c[k + 1] * alta[j];
      }
    } else {
      const double t = vi - i0, t2 = t * t;
      const double c[5] = {t * (t2 - 1) * (t - 2) / 24, -t * (t - 1) * (t2 - 4) / 6, (t2 - 1) * (t2 - 4) / 4,
                           -t * (t + 1) * (t2 - 4) / 6, t * (t2 - 1) * (t + 2) / 24};
      for (int k = -2; k <= 2; ++k) {
        const unsigned j = (i0 + unsigned(k)) & mascara;
        sb += c[k + 2] * baixa[j];
        sa += c[k + 2] * alta[j];
      }
    }
    return (1 - fator) * float(sa) + fator * float(sb);
  }

  void processar(Processador& m, uint64_t f) override {
    Barramento& out = saidas[0];
    int a, b;
    if (!onda || !janela(f, a, b)) { out.zerar(1); return; }
    out.canais = 1;
    out.usarProprio();
    float* o = out.proprio[0];
    for (int i = 0; i < a; ++i) o[i] = 0;
    for (int i = b; i < QUANTUM; ++i) o[i] = 0;
    const int N = onda->tamanho();
    const unsigned mascara = unsigned(N - 1);
    const float escalaTaxa = float(N / m.taxa);
    const float nyq = float(m.taxa / 2);
    ParamRender *pf = params[0], *pd = params[1];
    const bool fixo = pf->constante && pd->constante;
    auto freqEm = [&](int i) {
      float fr = pf->valores[pf->constante ? 0 : i];
      const float d = pd->valores[pd->constante ? 0 : i];
      if (d != 0) fr *= std::exp2(d / 1200.0f);
      return std::isfinite(fr) ? std::clamp(fr, -nyq, nyq) : 0.0f;
    };
    const float* baixa;
    const float* alta;
    float fator;
    // Como a implementação de referência: no quantum em que o oscilador começa, a frequência
    // por amostra é lida desde o início do quantum, não desde o frame de início — a k-ésima
    // amostra tocada usa o valor do frame k do quantum (ouve-se num bumbo com varredura).
    const int desloc = comecou ? 0 : a;
    float freq = freqEm(a - desloc);
    escolher(freq, baixa, alta, fator);
    float incr = freq * escalaTaxa;
    double vi = indice;
    if (!comecou) {
      comecou = true;
      // Fase do tempo exato de início (entre amostras). Como a referência: com frequência
      // ou detune por amostra (automação ou entrada de áudio), a fase é 0 no primeiro frame.
      vi = 0;
      if (!pf->porAmostra(f, m.taxa) && !pd->porAmostra(f, m.taxa)) {
        vi = (double(frameInicio) - inicio * m.taxa) * incr;
        vi -= std::floor(vi / N) * N;
      }
    }
    const double dN = N;
    if (fixo && incr > 0 && incr < float(N)) {
      // Frequência fixa no quantum (o caso comum): fases sem soma encadeada; linear, ou
      // Lagrange para passos pequenos (LFOs).
      const int n = b - a;
      double fases[QUANTUM];
      faseLinear(vi, incr, dN, fases, n);
      if (incr >= 0.3f) {
        lerTabelas(fases, n, mascara, fator, alta, baixa, o + a);
      } else if (incr >= 0.16f) {
        if (fator == 0) lerTabelasLagrange<3, true>(fases, n, mascara, fator, alta, baixa, o + a);
        else lerTabelasLagrange<3, false>(fases, n, mascara, fator, alta, baixa, o + a);
      } else {
        if (fator == 0) lerTabelasLagrange<5, true>(fases, n, mascara, fator, alta, baixa, o + a);
        else lerTabelasLagrange<5, false>(fases, n, mascara, fator, alta, baixa, o + a);
      }
      vi += double(n) * double(incr);
      vi -= std::floor(vi / dN) * dN;
    } else {
      if (!(vi >= 0 && vi < dN)) vi = std::isfinite(vi) ? vi - std::floor(vi / dN) * dN : 0.0;
      for (int i = a; i < b; ++i) {
        if (!fixo && i != a) {
          const float fNova = freqEm(i - desloc);
          if (fNova != freq) {
            freq = fNova;
            incr = freq * escalaTaxa;
            escolher(freq, baixa, alta, fator);
          }
        }
        o[i] = interpolar(vi, std::abs(incr), mascara, fator, baixa, alta);
        // |incr| ≤ N/2 (frequência limitada a ± Nyquist): uma volta basta, sem floor na
        // cadeia de dependência entre amostras.
        vi += incr;
        if (vi >= dN) vi -= dN;
        else if (vi < 0) vi += dN;
      }
    }
    indice = std::isfinite(vi) ? vi : 0.0;  // frequência não finita vinda de uma modulação
    out.silencio = false;
  }
};

// ---------------------------------------------------------------------------------------
// AudioBufferSource

struct FonteBufferR : FonteRender {
  BufferPtr buffer;
  bool loop = false;
  double inicioLoop = 0, fimLoop = 0;
  double offset = 0, duracao = -1;
  double pos = 0;          // em frames do buffer
  bool taxaUmAoIniciar = true;
  double fimConteudo = 0;  // frame do buffer onde acaba (sem loop)
  bool comecou = false;

  void aoIniciar(double off, double dur, Processador&) override {
    offset = off;
    duracao = dur;
  }

  void processar(Processador& m, uint64_t f) override {
    Barramento& out = saidas[0];
    int a, b;
    const BufferAudio* buf = buffer.get();
    if (!janela(f, a, b) || !buf || buf->frames() == 0) {
      out.zerar(buf ? int(std::clamp<size_t>(buf->numCanais(), 1, MAX_CANAIS)) : 1);
      if (!buf && frameInicio < f + QUANTUM && false) acabarEm(f);
      return;
    }
    const int nc = int(std::min<size_t>(buf->numCanais(), size_t(saidas[0].capacidade)));
    const double len = double(buf->frames());
    const double bsr = buf->taxa;
    ParamRender *pr = params[0], *pd = params[1];
    const double taxa = double(pr->valores[0]) * std::exp2(double(pd->valores[0]) / 1200.0) * (bsr / m.taxa);
    double ls = 0, le = len;
    // Como a referência: loopEnd 0 (o padrão) é o fim do buffer, e o loopStart vale.
    const double fimDado = fimLoop > 0 ? fimLoop : buf->duracao();
    if (loop && inicioLoop >= 0 && inicioLoop < fimDado) {
      ls = std::clamp(inicioLoop * bsr, 0.0, len);
      le = std::clamp(fimDado * bsr, 0.0, len);
      if (le <= ls) { ls = 0; le = len; }
    }
    if (!comecou) {
      comecou = true;
      const double off = std::clamp(offset, 0.0, buf->duracao());
      // Como a referência: offset e fim da duração arredondados ao frame do buffer. O
      // navegador só arredonda o offset quando playbackRate e detune valiam 1 e 0 na
      // chamada de start; com outra taxa, lê na posição fracionária.
      // (O frame de início tolera 1e-9 de erro no tempo: a fração não pode ficar negativa.)
      pos = taxaUmAoIniciar ? std::nearbyint(off * bsr) : off * bsr;
      // Como o navegador: começando fora do loop no sentido em que anda (depois do fim
      // indo para a frente, antes do início indo para trás), a leitura começa no início
      // do loop; a fração do início entre frames vem depois.
      if (loop && ((taxa >= 0 && pos >= le) || (taxa < 0 && pos < ls))) pos = ls;
      pos += std::max(0.0, double(frameInicio) - inicio * m.taxa) * taxa;
      fimConteudo = len;
      if (duracao >= 0 && !loop) fimConteudo = std::min(len, std::nearbyint((off + duracao) * bsr));
      if (duracao >= 0 && loop) {
        // Com loop, a duração conta tempo do contexto a partir do início.
        const uint64_t fr = uint64_t(std::ceil((inicio + duracao / std::max(1e-9, std::abs(taxa) * m.taxa / bsr)) * m.taxa));
        acabarEm(std::max(frameInicio, fr));
      }
    }
    out.canais = nc;
    out.usarProprio();
    for (int c = 0; c < nc; ++c) {
      float* o = out.proprio[c];
      for (int i = 0; i < a; ++i) o[i] = 0;
      for (int i = b; i < QUANTUM; ++i) o[i] = 0;
    }
    double p = pos;
    int i = a;
    for (; i < b; ++i) {
      if (loop) {
        const double per = le - ls;
        if (taxa >= 0 && p >= le - 1e-6) p = ls + std::fmod(std::max(0.0, p - ls), per);
        if (taxa < 0 && p < ls) p = le - std::fmod(ls - p, per);
      } else if (p >= fimConteudo - 1e-6 || p < 0) {
        break;
      }
      const double fl = std::floor(p);
      const size_t i0 = size_t(fl);
      size_t i1 = i0 + 1;
      const double t = p - fl;
      bool extrapola = false;
      if (loop) {
        // (Depois do fim do loop, indo para trás, o navegador interpola com o frame
        // seguinte do buffer: só dentro do loop o vizinho dá a volta.)
        if (fl < le - 1e-6) {
          // (O vizinho que dá a volta é o da posição um frame à frente menos o loop,
          // truncada, como no navegador: com início fracionário cai antes dele.)
          if (double(i1) >= le - 1e-6) i1 = size_t(std::max(0.0, p + 1 - (le - ls)));
        } else if (i1 >= buf->frames()) {
          i1 = i0;
        }
      } else if (i1 >= buf->frames()) {
        // Depois da última amostra a referência prolonga a reta das duas últimas.
        extrapola = i0 >= 1;
        i1 = i0;
      }
      for (int c = 0; c < nc; ++c) {
        const float* d = buf->canais[size_t(c)].data();
        if (t == 0) out.proprio[c][i] = d[i0];
        else if (extrapola) out.proprio[c][i] = float(d[i0] + (double(d[i0]) - d[i0 - 1]) * t);
        else out.proprio[c][i] = float(d[i0] + (double(d[i1]) - d[i0]) * t);
      }
      p += taxa;
    }
    if (i < b) {
      for (int c = 0; c < nc; ++c)
        for (int k = i; k < b; ++k) out.proprio[c][k] = 0;
      acabarEm(f + uint64_t(i));
    }
    pos = p;
    out.silencio = false;
  }
};

}  // namespace

NoRender* novoOsciladorRender() {
  auto* n = new OsciladorR;
  montarPortas(n, 0, 1, 1, 1);
  return n;
}
NoRender* novoFonteBufferRender() {
  auto* n = new FonteBufferR;
  montarPortas(n, 0, 1, 1, MAX_CANAIS);
  return n;
}

Oscilador::Oscilador(Contexto& ctx)
    : NoFonte(ctx, novoOsciladorRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes),
      frequencia(this, "frequency", 440, -float(ctx.taxa() / 2), float(ctx.taxa() / 2), false),
      detune(this, "detune", 0, -DETUNE_MAX, DETUNE_MAX, false) {
  definirTipo(Tipo::Seno);
}

void Oscilador::definirTipo(Tipo t) {
  if (t == Tipo::Personalizada) throw ErroGrafo("tipo \"custom\": use definirOnda");
  tipo_ = t;
  auto* r = static_cast<OsciladorR*>(r_);
  enviarFuncao(*ctx_, [r, o = ctx_->ondaBasica(t)](Processador&) mutable { std::swap(r->onda, o); });
}

void Oscilador::definirOnda(OndaPtr onda) {
  if (!onda) throw ErroGrafo("onda periódica nula");
  tipo_ = Tipo::Personalizada;
  auto* r = static_cast<OsciladorR*>(r_);
  enviarFuncao(*ctx_, [r, o = std::move(onda)](Processador&) mutable { std::swap(r->onda, o); });
}

FonteBuffer::FonteBuffer(Contexto& ctx)
    : NoFonte(ctx, novoFonteBufferRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes),
      taxaReproducao(this, "playbackRate", 1, -FLT_MAX, FLT_MAX, true, true),
      detune(this, "detune", 0, -FLT_MAX, FLT_MAX, true, true) {
  taxaReproducao.render()->partidaNoInicio = true;
  detune.render()->partidaNoInicio = true;
}

void FonteBuffer::definirBuffer(BufferPtr b) {
  if (buffer_ && b) throw ErroGrafo("o buffer da fonte só pode ser atribuído uma vez");
  if (b && b->numCanais() > size_t(MAX_CANAIS)) throw ErroGrafo("buffer com canais demais");
  buffer_ = b;
  auto* r = static_cast<FonteBufferR*>(r_);
  enviarFuncao(*ctx_, [r, bb = std::move(b)](Processador&) mutable { std::swap(r->buffer, bb); });
}

void FonteBuffer::publicarLoop() {
  auto* r = static_cast<FonteBufferR*>(r_);
  enviarFuncao(*ctx_, [r, l = loop_, s = inicioLoop_, e = fimLoop_](Processador&) {
    r->loop = l;
    r->inicioLoop = s;
    r->fimLoop = e;
  });
}
void FonteBuffer::definirLoop(bool l) { loop_ = l; publicarLoop(); }
void FonteBuffer::definirInicioLoop(double s) { inicioLoop_ = s; publicarLoop(); }
void FonteBuffer::definirFimLoop(double s) { fimLoop_ = s; publicarLoop(); }

void FonteBuffer::iniciar(double quando, double offset, double duracao) {
  if (!std::isfinite(offset) || offset < 0) throw ErroGrafo("iniciar: offset inválido");
  if (!std::isfinite(duracao) && duracao >= 0) throw ErroGrafo("iniciar: duração inválida");
  auto* r = static_cast<FonteBufferR*>(r_);
  const bool um = taxaReproducao.valor() == 1.0f && detune.valor() == 0.0f;
  enviarFuncao(*ctx_, [r, um](Processador&) { r->taxaUmAoIniciar = um; });
  iniciarInterno(quando, offset, duracao);
}

std::shared_ptr<Oscilador> Contexto::criarOscilador() { return registrar<Oscilador>(*this); }
std::shared_ptr<FonteBuffer> Contexto::criarFonteBuffer() { return registrar<FonteBuffer>(*this); }

}  // namespace velmo::grafo
