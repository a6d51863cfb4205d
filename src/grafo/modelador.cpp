// WaveShaper: curva com interpolação linear; sobreamostragem 2x/4x com filtros de meia
// banda. Como na referência, a latência dos filtros não é compensada: 128 frames em 2x,
// 192 em 4x.
#include <cmath>

#include "grafo/interno.h"

namespace velmo::grafo {

namespace {

constexpr int TAM_SOBE = 128;   // núcleo do interpolador (taxa de entrada)
constexpr int TAM_DESCE = 257;  // núcleo do decimador (taxa de entrada dele)

double janelaBlackman(double x) {  // x em [0, 1]
  return 0.42 - 0.5 * std::cos(2 * M_PI * x) + 0.08 * std::cos(4 * M_PI * x);
}
double sinc(double x) { return x == 0 ? 1.0 : std::sin(x) / x; }

struct Nucleos {
  float sobe[TAM_SOBE];
  float desce[TAM_DESCE];
  // Os mesmos núcleos invertidos, para o laço por saídas: y[i] = Σ m·x[i + m].
  float sobeInv[TAM_SOBE];
  float descePar[TAM_DESCE / 2];  // taps ímpares do meia banda (os pares são nulos, fora o centro)
  float centro;
  Nucleos() {
    for (int i = 0; i < TAM_SOBE; ++i)
      sobe[i] = float(sinc(M_PI * (double(i) - (TAM_SOBE / 2 - 0.5))) * janelaBlackman((i + 0.5) / TAM_SOBE));
    double soma = 0;
    for (int i = 0; i < TAM_DESCE; ++i) {
      const double x = double(i - TAM_DESCE / 2);
      desce[i] = float(0.5 * sinc(M_PI * x / 2) * janelaBlackman(double(i) / (TAM_DESCE - 1)));
      soma += desce[i];
    }
    for (auto& d : desce) d = float(d / soma);
    for (int m = 0; m < TAM_SOBE; ++m) sobeInv[m] = sobe[TAM_SOBE - 1 - m];
    for (int r = 0; r < TAM_DESCE / 2; ++r) descePar[TAM_DESCE / 2 - 1 - r] = desce[2 * r + 1];
    centro = desce[TAM_DESCE / 2];
  }
};
const Nucleos& nucleos() {
  static const Nucleos n;
  return n;
}

// y[i] = Σ_m k[m]·x[i + m], i < n (múltiplo de 8), m < taps. Oito saídas por vez, cada uma
// somada na ordem dos taps: o laço interno vetoriza sem reordenar a soma de uma saída.
VELMO_CLONES_AVX2 void filtroFir(const float* __restrict x, const float* __restrict k, int taps,
                                 float* __restrict y, int n) {
  for (int i0 = 0; i0 < n; i0 += 32) {
    float acc[32] = {};
    const int bloco = std::min(32, n - i0);
    if (bloco == 32) {
      for (int m = 0; m < taps; ++m) {
        const float km = k[m];
        const float* xm = x + i0 + m;
        for (int t = 0; t < 32; ++t) acc[t] += km * xm[t];
      }
    } else {
      for (int m = 0; m < taps; ++m)
        for (int t = 0; t < bloco; ++t) acc[t] += k[m] * x[i0 + m + t];
    }
    for (int t = 0; t < bloco; ++t) y[i0 + t] = acc[t];
  }
}

// Dobra a taxa: par = entrada atrasada, ímpar = meia amostra interpolada.
struct Sobe2 {
  float hist[TAM_SOBE + 1024] = {};
  float meio[1024];
  void processar(const float* x, int n, float* y) {  // n ≤ 1024, y tem 2n
    std::memmove(hist, hist + n, sizeof(float) * TAM_SOBE);
    std::memcpy(hist + TAM_SOBE, x, sizeof(float) * size_t(n));
    // ímpar i: Σ_j sobe[j]·x[i − j] = Σ_m sobeInv[m]·hist[1 + i + m]
    filtroFir(hist + 1, nucleos().sobeInv, TAM_SOBE, meio, n);
    for (int i = 0; i < n; ++i) {
      y[2 * i] = hist[TAM_SOBE + i - TAM_SOBE / 2];
      y[2 * i + 1] = meio[i];
    }
  }
};

// Reduz à metade: passa-baixa de meia banda e decimação. Como os taps pares do núcleo
// são nulos (fora o centro), a entrada é separada em duas fases e só uma passa pelo FIR.
struct Desce2 {
  static constexpr int META = TAM_DESCE / 2;  // 128
  float fir[META + 1024] = {};    // amostras ímpares da entrada
  float direta[META + 1024] = {}; // amostras pares da entrada
  void processar(const float* x, int n2, float* y) {  // n2 amostras de entrada, y tem n2/2
    const int n = n2 / 2;
    std::memmove(fir, fir + n, sizeof(float) * META);
    std::memmove(direta, direta + n, sizeof(float) * META);
    for (int i = 0; i < n; ++i) {
      direta[META + i] = x[2 * i];
      fir[META + i] = x[2 * i + 1];
    }
    const auto& nk = nucleos();
    // y[i] = centro·x[2i − 128] + Σ_r desce[2r+1]·x[2i − 2r − 1]  (r < 128)
    filtroFir(fir, nk.descePar, META, y, n);
    for (int i = 0; i < n; ++i) y[i] += nk.centro * direta[META / 2 + i];
  }
};

// Curva com interpolação linear (n ≥ 2); fora de [−1, 1] (e NaN) vale a ponta. Sem
// desvios, para o laço vetorizar.
VELMO_CLONES_AVX2 void moldar(const float* __restrict curva, int n, const float* x, float* y, int len) {
  const double escala = double(n - 1) * 0.5, topo = double(n - 1);
  for (int i = 0; i < len; ++i) {
    double v = escala * (double(x[i]) + 1);
    v = v >= 0 ? v : 0.0;
    v = v < topo ? v : topo;
    int k = int(v);
    k = k < n - 2 ? k : n - 2;
    const double f = v - double(k);
    y[i] = float((1 - f) * curva[k] + f * curva[k + 1]);
  }
}

struct ModeladorR : NoRender {
  std::vector<float> curva;
  Modelador::Sobreamostragem sobre = Modelador::Sobreamostragem::Nenhuma;
  Sobe2 s1[MAX_CANAIS], s2[MAX_CANAIS];
  Desce2 d1[MAX_CANAIS], d2[MAX_CANAIS];
  float tmpA[4 * QUANTUM], tmpB[4 * QUANTUM];
  int silencioso = 1 << 30;
  int canaisVistos = 1;
  // curva(0) ≠ 0: a referência processa o modelador mesmo sem entrada (ou com ela em
  // silêncio) e a saída é curva(0), constante — ele fica acordado como uma fonte.
  bool zeroNaoNulo = false;

  void processar(Processador&, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    const bool os = sobre != Modelador::Sobreamostragem::Nenhuma && !curva.empty();
    if (in.silencio && !zeroNaoNulo) {
      silencioso += QUANTUM;
      if (!os || silencioso > 4 * QUANTUM) { out.zerar(canaisVistos); return; }
    } else if (in.silencio) {
      silencioso = 0;
    } else {
      silencioso = 0;
      canaisVistos = in.canais;
    }
    const int c = canaisVistos;
    if (curva.empty() && !in.silencio) {
      out.canais = c;
      for (int k = 0; k < c; ++k) out.dados[k] = in.dados[k];
      out.silencio = false;
      return;
    }
    out.canais = c;
    out.usarProprio();
    static const float zeros[QUANTUM] = {};
    for (int k = 0; k < c; ++k) {
      const float* x = in.silencio || k >= in.canais ? zeros : in.dados[k];
      float* y = out.proprio[k];
      if (!os) {
        moldar(curva.data(), int(curva.size()), x, y, QUANTUM);
      } else if (sobre == Modelador::Sobreamostragem::X2) {
        s1[k].processar(x, QUANTUM, tmpA);
        moldar(curva.data(), int(curva.size()), tmpA, tmpA, 2 * QUANTUM);
        d1[k].processar(tmpA, 2 * QUANTUM, y);
      } else {
        s1[k].processar(x, QUANTUM, tmpA);
        s2[k].processar(tmpA, 2 * QUANTUM, tmpB);
        moldar(curva.data(), int(curva.size()), tmpB, tmpB, 4 * QUANTUM);
        d2[k].processar(tmpB, 4 * QUANTUM, tmpA);
        d1[k].processar(tmpA, 2 * QUANTUM, y);
      }
    }
    out.silencio = false;
  }
};

}  // namespace

NoRender* novoModeladorRender() {
  auto* n = new ModeladorR;
  montarPortas(n, 1, MAX_CANAIS, 1, MAX_CANAIS);
  return n;
}

Modelador::Modelador(Contexto& ctx)
    : No(ctx, novoModeladorRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes) {}

void Modelador::definirCurva(std::vector<float> c) {
  if (c.size() == 1) throw ErroGrafo("a curva do modelador precisa de pelo menos 2 pontos");
  for (float v : c)
    if (!std::isfinite(v)) throw ErroGrafo("a curva do modelador tem valor não finito");
  curva_ = c;
  auto* r = static_cast<ModeladorR*>(r_);
  float emZero = 0;
  if (!c.empty()) {
    const float x = 0;
    moldar(c.data(), int(c.size()), &x, &emZero, 1);
  }
  enviarFuncao(*ctx_, [r, v = std::move(c), emZero](Processador& m) mutable {
    std::swap(r->curva, v);
    r->zeroNaoNulo = emZero != 0;
    if (r->zeroNaoNulo && !r->acordado) {
      m.acordar(r);
      m.refazer = true;
    }
  });
}

void Modelador::definirSobreamostragem(Sobreamostragem s) {
  sobre_ = s;
  auto* r = static_cast<ModeladorR*>(r_);
  enviarFuncao(*ctx_, [r, s](Processador&) { r->sobre = s; });
}

std::shared_ptr<Modelador> Contexto::criarModelador() { return registrar<Modelador>(*this); }

}  // namespace velmo::grafo
