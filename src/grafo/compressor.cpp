// DynamicsCompressor: o algoritmo do padrão como a implementação de referência o roda.
// Segue a referência onde ela se afasta do texto: pré-atraso fixo de 6 ms (look-ahead),
// começa com o ganho todo reduzido e se recupera pelo tempo de soltura, aplica ganho de
// compensação automático ((1/saturar(1))^0.6) e sai sempre em estéreo.
#include <cfloat>
#include <cmath>

#include "grafo/interno.h"

namespace velmo::grafo {

namespace {

inline float dbParaLinear(float db) { return std::pow(10.0f, 0.05f * db); }
inline float linearParaDb(float x) { return 20.0f * std::log10(x); }

// Versões sem desvio de log2, exp2 e sen(π/2·g), com erro de poucos ulps de float: os laços
// por amostra vetorizam. Só valem para argumentos finitos (quem chama garante).
inline float log2Liso(float x) {  // x > 0
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  int e = int((bits >> 23) & 0xff) - 127;
  bits = (bits & 0x007fffffu) | 0x3f800000u;  // mantissa em [1, 2)
  float m;
  std::memcpy(&m, &bits, 4);
  const float grande = m > 1.41421356f ? 1.0f : 0.0f;
  m *= 1.0f - 0.5f * grande;
  const float t = (m - 1) / (m + 1), t2 = t * t;
  const float serie = t * (2.0f + t2 * (2.0f / 3 + t2 * (2.0f / 5 + t2 * (2.0f / 7 + t2 * (2.0f / 9)))));
  return float(e) + grande + serie * 1.44269504f;
}
inline float exp2Liso(float y) {
  y = std::max(y, -126.0f);
  y = std::min(y, 126.0f);
  const float n = float(int(y + 127.5f) - 127);  // arredonda (o argumento do int é positivo)
  const float f = (y - n) * 0.693147181f;  // ln(2)·fração, |f| ≤ 0,35
  const float p = 1 + f * (1 + f * (0.5f + f * (1.0f / 6 + f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720 + f * (1.0f / 5040)))))));
  const uint32_t escala = uint32_t(int(n) + 127) << 23;
  float e;
  std::memcpy(&e, &escala, 4);
  return p * e;
}
inline float senoMeioPi(float g) {  // sen(π/2·g), g em [−1, 1]
  const float x = g * 1.57079633f, x2 = x * x;
  return x * (1 + x2 * (-1.0f / 6 + x2 * (1.0f / 120 + x2 * (-1.0f / 5040 + x2 * (1.0f / 362880 +
             x2 * (-1.0f / 39916800))))));
}
constexpr float LOG2_10_20 = 0.166096405f;   // log2(10)/20: dB → expoente de 2
constexpr float DB_POR_LOG2 = 6.02059991f;   // 20·log10(2)

// Atenuação da curva estática e taxa de saturação do detector para 32 amostras: só
// dependem da entrada, então saem do laço encadeado.
struct Curva {
  float limiarLinear, limiarJoelho, k, yLimiarJoelhoDb, inclinacao, limiarJoelhoDb, framesSat, taxaSatPiso;
};
VELMO_CLONES_AVX2 void atenuacoes(const Curva& curva, const float* __restrict absIn, float* __restrict aten,
                                  float* __restrict taxaSat, int n) {
  const Curva cv = curva;  // cópia local: as escritas do laço não podem tocá-la
  float maior = 0;
  for (int i = 0; i < n; ++i) maior = std::max(maior, absIn[i]);
  if (maior <= 0.0001f || maior < cv.limiarLinear) {  // o caso comum: tudo abaixo do limiar
    for (int i = 0; i < n; ++i) {
      aten[i] = 1.0f;
      taxaSat[i] = cv.taxaSatPiso;
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const float x = absIn[i];
    // Abaixo do limiar (ou quase silêncio) a curva é a identidade; xs = 1 evita log de 0.
    // (Máscara em float: um bool no laço faz o GCC desistir de vetorizar.)
    const float ativo = (x > 0.0001f ? 1.0f : 0.0f) * (x >= cv.limiarLinear ? 1.0f : 0.0f);
    const float xs = ativo != 0 ? x : 1.0f;
    const float joelho = cv.limiarLinear + (1 - exp2Liso(-cv.k * (xs - cv.limiarLinear) * 1.44269504f)) / cv.k;
    const float xDb = DB_POR_LOG2 * log2Liso(xs);
    const float acima = exp2Liso((cv.yLimiarJoelhoDb + cv.inclinacao * (xDb - cv.limiarJoelhoDb)) * LOG2_10_20);
    const float moldado = xs < cv.limiarJoelho ? joelho : acima;
    const float a = moldado / xs;
    float atenDb = -DB_POR_LOG2 * log2Liso(a);
    atenDb = atenDb > 2.0f ? atenDb : 2.0f;
    const float ts = exp2Liso(atenDb / cv.framesSat * LOG2_10_20) - 1;
    aten[i] = ativo != 0 ? a : 1.0f;
    taxaSat[i] = ativo != 0 ? ts : cv.taxaSatPiso;
  }
}

VELMO_CLONES_AVX2 void aplicarGanho(const float* __restrict g, float mestre, const float* __restrict a,
                                    const float* __restrict b, float* __restrict o0, float* __restrict o1, int n) {
  for (int i = 0; i < n; ++i) {
    const float total = mestre * senoMeioPi(g[i]);
    o0[i] = a[i] * total;
    o1[i] = b[i] * total;
  }
}

struct CompressorR : NoRender {
  static constexpr int MAX_PRE = 1024;
  float pre[2][MAX_PRE] = {};
  int leitura = 0, escrita = 256, ultimoPre = 256;
  float detector = 0, ganhoComp = 1, medidor = 1, maxAtaqueDb = -1;
  float kLiberaMedidor32;
  // Curva estática
  float razaoAtual = -1, inclinacao = -1, limiarLinear = -1, limiarDb = -1, joelhoDb = -1;
  float limiarJoelho = -1, limiarJoelhoDb = -1, yLimiarJoelhoDb = -1, K = -1, compensacaoCurva = 1;
  float framesSatAnt = -1, taxaSatPisoAnt = 0;
  int silencioso = 1 << 30;
  // A referência roda o compressor desde o começo, com ou sem entrada: o envelope sai do
  // estado inicial (tudo reduzido) e se recupera mesmo em silêncio. Ele fica acordado até
  // o estado parar de mudar num quantum sem entrada; dali em diante dormir não muda nada.
  bool repouso = false;
  std::atomic<float> reducao{0};

  explicit CompressorR(double taxa) {
    kLiberaMedidor32 = float(1 - std::exp(-32.0 / (taxa * 0.325)));
  }

  float curvaJoelho(float x, float k) const {
    if (x < limiarLinear) return x;
    return limiarLinear + (1 - std::exp(-k * (x - limiarLinear))) / k;
  }
  float saturar(float x, float k) const {
    if (x < limiarJoelho) return curvaJoelho(x, k);
    const float xDb = linearParaDb(x);
    return dbParaLinear(yLimiarJoelhoDb + inclinacao * (xDb - limiarJoelhoDb));
  }
  float inclinacaoEm(float x, float k) const {
    if (x < limiarLinear) return 1;
    const float x2 = x * 1.001f;
    const float xDb = linearParaDb(x), x2Db = linearParaDb(x2);
    const float yDb = linearParaDb(curvaJoelho(x, k)), y2Db = linearParaDb(curvaJoelho(x2, k));
    return (y2Db - yDb) / (x2Db - xDb);
  }
  float kNaInclinacao(float desejada) const {
    const float x = dbParaLinear(limiarDb + joelhoDb);
    float minK = 0.1f, maxK = 10000, k = 5;
    for (int i = 0; i < 15; ++i) {
      const float s = inclinacaoEm(x, k);
      if (s < desejada) maxK = k;
      else minK = k;
      k = std::sqrt(minK * maxK);
    }
    return k;
  }
  float curvaEstatica(float limiar, float joelho, float razao) {
    if (limiar != limiarDb || joelho != joelhoDb || razao != razaoAtual) {
      limiarDb = limiar;
      limiarLinear = dbParaLinear(limiar);
      joelhoDb = joelho;
      razaoAtual = razao;
      inclinacao = 1 / razao;
      const float k = kNaInclinacao(1 / razao);
      limiarJoelhoDb = limiar + joelho;
      limiarJoelho = dbParaLinear(limiarJoelhoDb);
      yLimiarJoelhoDb = linearParaDb(curvaJoelho(limiarJoelho, k));
      K = k;
      compensacaoCurva = std::pow(1 / saturar(1, k), 0.6f);
    }
    return K;
  }

  void processar(Processador& m, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    const float sr = float(m.taxa);
    const int preFrames = std::min(MAX_PRE - 1, int(0.006f * sr));
    if (in.silencio) {
      silencioso += QUANTUM;
      if (silencioso > preFrames + QUANTUM && repouso) { out.zerar(2); return; }
    } else {
      silencioso = 0;
      repouso = false;
    }
    const float detAntes = detector, ganhoAntes = ganhoComp, ataqueAntes = maxAtaqueDb;
    const float limiar = params[0]->valores[0], joelho = params[1]->valores[0], razao = params[2]->valores[0];
    float ataque = params[3]->valores[0];
    const float soltura = params[4]->valores[0];
    const float k = curvaEstatica(limiar, joelho, razao);
    const float compensacao = compensacaoCurva;  // muda só com a curva
    const float ganhoMestre = compensacao;  // pós-ganho de 0 dB
    ataque = std::max(0.001f, ataque);
    const float framesAtaque = ataque * sr;
    const float framesSoltura = sr * soltura;
    const float framesSat = 0.0025f * sr;
    if (framesSat != framesSatAnt) {
      framesSatAnt = framesSat;
      taxaSatPisoAnt = dbParaLinear(2.0f / framesSat) - 1;
    }
    const float taxaSatPiso = taxaSatPisoAnt;
    float gwUltimo = 1;
    const float y1 = framesSoltura * 0.09f, y2 = framesSoltura * 0.16f, y3 = framesSoltura * 0.42f,
                y4 = framesSoltura * 0.98f;
    // Polinômio de 4ª ordem pelos quatro pontos da soltura adaptativa.
    const float kA = 0.9999999999999998f * y1 + 1.8432219684323923e-16f * y2 - 1.9373394351676423e-16f * y3 +
                     8.824516011816245e-18f * y4;
    const float kB = -1.5788320352845888f * y1 + 2.3305837032074286f * y2 - 0.9141194204840429f * y3 +
                     0.1623677525612032f * y4;
    const float kC = 0.5334142869106424f * y1 - 1.272736789213631f * y2 + 0.9258856042207512f * y3 -
                     0.18656310191776226f * y4;
    const float kD = 0.08783463138207234f * y1 - 0.1694162967925622f * y2 + 0.08588057951595272f * y3 -
                     0.00429891410546283f * y4;
    const float kE = -0.042416883008123074f * y1 + 0.1115693827987602f * y2 - 0.09764676325265872f * y3 +
                     0.028494263462021576f * y4;
    if (ultimoPre != preFrames) {
      ultimoPre = preFrames;
      std::memset(pre, 0, sizeof(pre));
      leitura = 0;
      escrita = preFrames;
    }
    const float* x0 = in.silencio ? nullptr : in.dados[0];
    const float* x1 = in.silencio ? nullptr : in.dados[in.canais > 1 ? 1 : 0];
    out.canais = 2;
    out.usarProprio();
    float* o0 = out.proprio[0];
    float* o1 = out.proprio[1];
    int fi = 0;
    const Curva cv{limiarLinear, limiarJoelho, k, yLimiarJoelhoDb, inclinacao, limiarJoelhoDb, framesSat, taxaSatPiso};
    for (int div = 0; div < QUANTUM / 32; ++div) {
      if (std::isnan(detector) || std::isinf(detector)) detector = 1;
      const float desejado = detector;
      const float desejadoEscalado = std::asin(desejado) / (0.5f * float(M_PI));
      float taxaEnvelope;
      const bool soltando = desejadoEscalado > ganhoComp;
      float difDb = linearParaDb(ganhoComp / desejadoEscalado);
      if (soltando) {
        maxAtaqueDb = -1;
        if (std::isnan(difDb) || std::isinf(difDb)) difDb = -1;
        float x = std::clamp(difDb, -12.0f, 0.0f);
        x = 0.25f * (x + 12);
        const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
        const float frames = kA + kB * x + kC * x2 + kD * x3 + kE * x4;
        taxaEnvelope = exp2Liso(5.0f / frames * LOG2_10_20);
      } else {
        if (std::isnan(difDb) || std::isinf(difDb)) difDb = 1;
        if (maxAtaqueDb == -1 || maxAtaqueDb < difDb) maxAtaqueDb = difDb;
        const float ef = std::max(0.5f, maxAtaqueDb);
        taxaEnvelope = 1 - exp2Liso(log2Liso(0.25f / ef) / framesAtaque);
      }
      float det = detector, g = ganhoComp;
      int li = leitura, ei = escrita;
      float absIn[32], aten[32], taxaSat[32], gs[32], atrasoA[32], atrasoB[32];
      for (int n = 0; n < 32; ++n) {
        const float a = x0 ? x0[fi + n] : 0.0f, b = x1 ? x1[fi + n] : 0.0f;
        pre[0][ei] = a;
        pre[1][ei] = b;
        absIn[n] = std::max(std::abs(a), std::abs(b));
        atrasoA[n] = pre[0][li];
        atrasoB[n] = pre[1][li];
        li = (li + 1) & (MAX_PRE - 1);
        ei = (ei + 1) & (MAX_PRE - 1);
      }
      atenuacoes(cv, absIn, aten, taxaSat, 32);
      // O detector só decide o próximo bloco: o limite em 1 e a troca de NaN ficam para o fim
      // do bloco, fora da cadeia entre amostras (a atenuação nunca passa de 1).
      for (int n = 0; n < 32; ++n) {
        const float viaSat = det + (aten[n] - det) * taxaSat[n];
        det = aten[n] > det ? viaSat : aten[n];
        if (taxaEnvelope < 1) {
          g += (desejadoEscalado - g) * taxaEnvelope;
        } else {
          g *= taxaEnvelope;
          g = std::min(1.0f, g);
        }
        gs[n] = g;
      }
      det = std::min(1.0f, det);
      if (std::isnan(det) || std::isinf(det)) det = 1;
      aplicarGanho(gs, ganhoMestre, atrasoA, atrasoB, o0 + fi, o1 + fi, 32);
      gwUltimo = senoMeioPi(g);
      fi += 32;
      leitura = li;
      escrita = ei;
      // O medidor de redução só é lido pela interface: uma vez por divisão de 32 frames.
      const float dbReal = 20 * std::log10(gwUltimo);
      if (dbReal < medidor) medidor = dbReal;
      else medidor += (dbReal - medidor) * kLiberaMedidor32;
      detector = std::abs(det) < FLT_MIN ? 0 : det;
      ganhoComp = std::abs(g) < FLT_MIN ? 0 : g;
    }
    reducao.store(medidor, std::memory_order_relaxed);
    if (in.silencio && detector == detAntes && ganhoComp == ganhoAntes && maxAtaqueDb == ataqueAntes) repouso = true;
    out.silencio = false;
  }
};

}  // namespace

NoRender* novoCompressorRender(double taxa) {
  auto* n = new CompressorR(taxa);
  montarPortas(n, 1, 2, 1, 2);
  return n;
}

Compressor::Compressor(Contexto& ctx)
    : No(ctx, novoCompressorRender(ctx.taxa()), 2, ModoContagem::MaxLimitado, Interpretacao::AltoFalantes),
      limiar(this, "threshold", -24, -100, 0, true, true),
      joelho(this, "knee", 30, 0, 40, true, true),
      razao(this, "ratio", 12, 1, 20, true, true),
      ataque(this, "attack", 0.003f, 0, 1, true, true),
      soltura(this, "release", 0.25f, 0, 1, true, true) {
  limiteCanais_ = 2;
  enviarFuncao(ctx, [r = r_](Processador& m) {
    m.acordar(r);
    m.refazer = true;
  });
}

float Compressor::reducao() const { return static_cast<CompressorR*>(r_)->reducao.load(std::memory_order_relaxed); }

std::shared_ptr<Compressor> Contexto::criarCompressor() { return registrar<Compressor>(*this); }

}  // namespace velmo::grafo
