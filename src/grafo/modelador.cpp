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
  }
};
const Nucleos& nucleos() {
  static const Nucleos n;
  return n;
}

// Dobra a taxa: par = entrada atrasada, ímpar = meia amostra interpolada.
struct Sobe2 {
  float hist[TAM_SOBE + 1024] = {};
  void processar(const float* x, int n, float* y) {  // n ≤ 1024, y tem 2n
    const auto& k = nucleos().sobe;
    std::memmove(hist, hist + n, sizeof(float) * TAM_SOBE);
    std::memcpy(hist + TAM_SOBE, x, sizeof(float) * size_t(n));
    for (int i = 0; i < n; ++i) {
      const float* h = hist + TAM_SOBE + i;  // h[0] = x[i]
      y[2 * i] = h[-TAM_SOBE / 2];
      double s = 0;
      for (int j = 0; j < TAM_SOBE; ++j) s += double(k[j]) * h[-j];
      y[2 * i + 1] = float(s);
    }
  }
};

// Reduz à metade: passa-baixa de meia banda e decimação.
struct Desce2 {
  float hist[TAM_DESCE + 2048] = {};
  void processar(const float* x, int n2, float* y) {  // n2 amostras de entrada, y tem n2/2
    const auto& k = nucleos().desce;
    std::memmove(hist, hist + n2, sizeof(float) * TAM_DESCE);
    std::memcpy(hist + TAM_DESCE, x, sizeof(float) * size_t(n2));
    for (int i = 0; i < n2 / 2; ++i) {
      const float* h = hist + TAM_DESCE + 2 * i + 1;  // h[-1] = x[2i+1]
      double s = 0;
      for (int j = 0; j < TAM_DESCE; ++j) s += double(k[j]) * h[-1 - j];
      y[i] = float(s);
    }
  }
};

struct ModeladorR : NoRender {
  std::vector<float> curva;
  Modelador::Sobreamostragem sobre = Modelador::Sobreamostragem::Nenhuma;
  Sobe2 s1[MAX_CANAIS], s2[MAX_CANAIS];
  Desce2 d1[MAX_CANAIS], d2[MAX_CANAIS];
  float tmpA[4 * QUANTUM], tmpB[4 * QUANTUM];
  int silencioso = 1 << 30;
  int canaisVistos = 1;

  float moldar(float x) const {
    const size_t n = curva.size();
    const double v = double(n - 1) * 0.5 * (double(x) + 1);
    if (!(v >= 0)) return curva[0];
    if (v >= double(n - 1)) return curva[n - 1];
    const size_t k = size_t(v);
    const double f = v - double(k);
    return float((1 - f) * curva[k] + f * curva[k + 1]);
  }

  void processar(Motor&, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    const bool os = sobre != Modelador::Sobreamostragem::Nenhuma && !curva.empty();
    if (in.silencio) {
      silencioso += QUANTUM;
      if (!os || silencioso > 4 * QUANTUM) { out.zerar(canaisVistos); return; }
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
        for (int i = 0; i < QUANTUM; ++i) y[i] = moldar(x[i]);
      } else if (sobre == Modelador::Sobreamostragem::X2) {
        s1[k].processar(x, QUANTUM, tmpA);
        for (int i = 0; i < 2 * QUANTUM; ++i) tmpA[i] = moldar(tmpA[i]);
        d1[k].processar(tmpA, 2 * QUANTUM, y);
      } else {
        s1[k].processar(x, QUANTUM, tmpA);
        s2[k].processar(tmpA, 2 * QUANTUM, tmpB);
        for (int i = 0; i < 4 * QUANTUM; ++i) tmpB[i] = moldar(tmpB[i]);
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
  enviarFuncao(*ctx_, [r, v = std::move(c)](Motor&) mutable { std::swap(r->curva, v); });
}

void Modelador::definirSobreamostragem(Sobreamostragem s) {
  sobre_ = s;
  auto* r = static_cast<ModeladorR*>(r_);
  enviarFuncao(*ctx_, [r, s](Motor&) { r->sobre = s; });
}

std::shared_ptr<Modelador> Contexto::criarModelador() { return registrar<Modelador>(*this); }

}  // namespace velmo::grafo
