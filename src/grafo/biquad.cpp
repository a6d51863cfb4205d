// BiquadFilter: os coeficientes do padrão (Q de passa-baixa/alta em dB), filtro em
// double forma direta I. Coeficientes por amostra quando algum parâmetro varia.
#include <cfloat>
#include <cmath>

#include "grafo/interno.h"

namespace velmo::grafo {

namespace {

struct Coef {
  double b0, b1, b2, a1, a2;
};

using Tipo = Biquad::Tipo;

// f: frequência normalizada (0 a 1 = Nyquist); q; res = 10^(q/20); A = 10^(g/40).
Coef calcularCoef(Tipo tipo, double f, double q, double res, double A) {
  auto norm = [](double b0, double b1, double b2, double a0, double a1, double a2) {
    const double k = 1.0 / a0;
    return Coef{b0 * k, b1 * k, b2 * k, a1 * k, a2 * k};
  };
  const Coef passa{1, 0, 0, 0, 0}, zero{0, 0, 0, 0, 0};
  f = std::clamp(f, 0.0, 1.0);
  switch (tipo) {
    case Tipo::PassaBaixa: {
      if (f >= 1) return passa;
      if (f <= 0) return zero;
      double s, c;
      senoCosseno(M_PI * f, s, c);
      const double alfa = s / (2 * res);
      const double beta = (1 - c) / 2;
      return norm(beta, 2 * beta, beta, 1 + alfa, -2 * c, 1 - alfa);
    }
    case Tipo::PassaAlta: {
      if (f >= 1) return zero;
      if (f <= 0) return passa;
      double s, c;
      senoCosseno(M_PI * f, s, c);
      const double alfa = s / (2 * res);
      const double beta = (1 + c) / 2;
      return norm(beta, -2 * beta, beta, 1 + alfa, -2 * c, 1 - alfa);
    }
    case Tipo::PassaBanda: {
      if (f > 0 && f < 1) {
        if (q <= 0) return passa;
        double s, c;
        senoCosseno(M_PI * f, s, c);
        const double alfa = s / (2 * q);
        return norm(alfa, 0, -alfa, 1 + alfa, -2 * c, 1 - alfa);
      }
      return zero;
    }
    case Tipo::PrateleiraBaixa: {
      if (f >= 1) return Coef{A * A, 0, 0, 0, 0};
      if (f <= 0) return passa;
      double s, c;
      senoCosseno(M_PI * f, s, c);
      const double alfa = s / 2 * std::sqrt(2.0);
      const double k = 2 * std::sqrt(A) * alfa;
      return norm(A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
                  (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k);
    }
    case Tipo::PrateleiraAlta: {
      if (f >= 1) return passa;
      if (f <= 0) return Coef{A * A, 0, 0, 0, 0};
      double s, c;
      senoCosseno(M_PI * f, s, c);
      const double alfa = s / 2 * std::sqrt(2.0);
      const double k = 2 * std::sqrt(A) * alfa;
      return norm(A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
                  (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k);
    }
    case Tipo::Pico: {
      if (f > 0 && f < 1) {
        if (q <= 0) return Coef{A * A, 0, 0, 0, 0};
        double s, c;
        senoCosseno(M_PI * f, s, c);
        const double alfa = s / (2 * q);
        return norm(1 + alfa * A, -2 * c, 1 - alfa * A, 1 + alfa / A, -2 * c, 1 - alfa / A);
      }
      return passa;
    }
    case Tipo::Rejeita: {
      if (f > 0 && f < 1) {
        if (q <= 0) return zero;
        double s, c;
        senoCosseno(M_PI * f, s, c);
        const double alfa = s / (2 * q);
        return norm(1, -2 * c, 1, 1 + alfa, -2 * c, 1 - alfa);
      }
      return passa;
    }
    case Tipo::PassaTudo: {
      if (f > 0 && f < 1) {
        if (q <= 0) return Coef{-1, 0, 0, 0, 0};
        double s, c;
        senoCosseno(M_PI * f, s, c);
        const double alfa = s / (2 * q);
        return norm(1 - alfa, -2 * c, 1 + alfa, 1 + alfa, -2 * c, 1 - alfa);
      }
      return passa;
    }
  }
  return passa;
}

// Seno e cosseno de x em (0, π) sem desvios (o laço vetoriza): x = π/2 + y.
inline void senoCossenoMeio(double x, double& s, double& c) {
  const double y = x - M_PI / 2, y2 = y * y;
  const double sy = y * (1 + y2 * (-1.0 / 6 + y2 * (1.0 / 120 + y2 * (-1.0 / 5040 + y2 * (1.0 / 362880 +
                    y2 * (-1.0 / 39916800 + y2 * (1.0 / 6227020800.0 + y2 * (-1.0 / 1307674368000.0 +
                    y2 * (1.0 / 355687428096000.0)))))))));
  const double cy = 1 + y2 * (-0.5 + y2 * (1.0 / 24 + y2 * (-1.0 / 720 + y2 * (1.0 / 40320 + y2 * (-1.0 / 3628800 +
                    y2 * (1.0 / 479001600.0 + y2 * (-1.0 / 87178291200.0 + y2 * (1.0 / 20922789888000.0 +
                    y2 * (-1.0 / 6402373705728000.0)))))))));
  s = cy;
  c = -sy;
}

// Coeficientes de um quantum inteiro quando todas as frequências estão em (0, 1).
// Mesmas fórmulas de calcularCoef, em laços sem desvio.
// Coeficientes de um quantum em colunas: as leituras do filtro e as escritas do laço vetorial são contíguas.
struct Coefs {
  double b0[QUANTUM], b1[QUANTUM], b2[QUANTUM], a1[QUANTUM], a2[QUANTUM];
  void por(int i, const Coef& c) {
    b0[i] = c.b0; b1[i] = c.b1; b2[i] = c.b2; a1[i] = c.a1; a2[i] = c.a2;
  }
  Coef em(int i) const { return {b0[i], b1[i], b2[i], a1[i], a2[i]}; }
};

VELMO_CLONES_AVX2 void coefsVetor(Tipo tipo, const double* f, const double* q, const double* res, const double* A, Coefs& out) {
  double s[QUANTUM], c[QUANTUM];
  for (int i = 0; i < QUANTUM; ++i) senoCossenoMeio(M_PI * f[i], s[i], c[i]);
  switch (tipo) {
    // Uma divisão por amostra: com r2 = 2·res, 1/(1 + alfa) = r2/(r2 + s) e (1 - alfa)/(1 + alfa) = (r2 - s)/(r2 + s).
    case Tipo::PassaBaixa:
      for (int i = 0; i < QUANTUM; ++i) {
        const double r2 = 2 * res[i], inv = 1 / (r2 + s[i]), k = r2 * inv, beta = (1 - c[i]) / 2;
        out.b0[i] = beta * k; out.b1[i] = 2 * beta * k; out.b2[i] = beta * k;
        out.a1[i] = -2 * c[i] * k; out.a2[i] = (r2 - s[i]) * inv;
      }
      return;
    case Tipo::PassaAlta:
      for (int i = 0; i < QUANTUM; ++i) {
        const double r2 = 2 * res[i], inv = 1 / (r2 + s[i]), k = r2 * inv, beta = (1 + c[i]) / 2;
        out.b0[i] = beta * k; out.b1[i] = -2 * beta * k; out.b2[i] = beta * k;
        out.a1[i] = -2 * c[i] * k; out.a2[i] = (r2 - s[i]) * inv;
      }
      return;
    default:
      for (int i = 0; i < QUANTUM; ++i) out.por(i, calcularCoef(tipo, f[i], q[i], res[i], A[i]));
      return;
  }
}

// Todas as frequências normalizadas em (0, 1)? NaN fica de fora. Contagem inteira em vez
// de && encadeado (ou de soma em double, que não pode ser reordenada): o laço vetoriza.
VELMO_CLONES_AVX2 bool todasEmFaixa(const double* fs) {
  int n = 0;
  for (int i = 0; i < QUANTUM; ++i) n += (fs[i] > 0) & (fs[i] < 1);
  return n == QUANTUM;
}

// Forma direta I em double; x nulo = entrada em silêncio. A parte que não depende da saída
// anterior vem primeiro: a cadeia entre amostras fica numa só multiplicação-subtração.
VELMO_CLONES_AVX2 void filtrar(const Coefs& cs, bool porAmostra,
                               const float* __restrict x, float* __restrict y, double& X1r, double& X2r,
                               double& Y1r, double& Y2r) {
  // Estado em variáveis locais: por referência o compilador o grava e relê a cada amostra
  // e a cadeia entre amostras passa pela memória.
  double X1 = X1r, X2 = X2r, Y1 = Y1r, Y2 = Y2r;
  if (!porAmostra) {
    const Coef C = cs.em(0);
    for (int i = 0; i < QUANTUM; ++i) {
      const double xi = x ? x[i] : 0.0;
      const double p = C.b0 * xi + C.b1 * X1 + C.b2 * X2 - C.a2 * Y2;
      const double yi = p - C.a1 * Y1;
      X2 = X1; X1 = xi; Y2 = Y1; Y1 = yi;
      y[i] = float(yi);
    }
  } else {
    for (int i = 0; i < QUANTUM; ++i) {
      const double xi = x ? x[i] : 0.0;
      const double p = cs.b0[i] * xi + cs.b1[i] * X1 + cs.b2[i] * X2 - cs.a2[i] * Y2;
      const double yi = p - cs.a1[i] * Y1;
      X2 = X1; X1 = xi; Y2 = Y1; Y1 = yi;
      y[i] = float(yi);
    }
  }
  X1r = X1; X2r = X2; Y1r = Y1; Y2r = Y2;
}

struct BiquadR : NoRender {
  Tipo tipo = Tipo::PassaBaixa;
  double x1[MAX_CANAIS] = {}, x2[MAX_CANAIS] = {}, y1[MAX_CANAIS] = {}, y2[MAX_CANAIS] = {};
  int canaisEstado = 1;
  Coefs cs;
  float qAnt = NAN, gAnt = NAN;
  bool coefFixos = false;  // cs[0] vale para os parâmetros abaixo
  float fAntC = 0, dAntC = 0, qAntC = 0, gAntC = 0;
  Tipo tipoAntC = Tipo::PassaBaixa;
  double resAnt = 1, aAnt = 1;

  double freqNormal(Processador& m, int i) const {
    ParamRender *fr = params[0], *dt = params[1];
    double f = fr->valores[fr->constante ? 0 : i];
    const double d = dt->valores[dt->constante ? 0 : i];
    if (d != 0) f *= std::exp2(d / 1200.0);
    return f / (m.taxa / 2);
  }

  void processar(Processador& m, uint64_t) override {
    const Barramento& in = entradas[0].bus;
    Barramento& out = saidas[0];
    const int c = in.canais;
    if (in.silencio) {
      double mx = 0;
      for (int k = 0; k < canaisEstado; ++k)
        mx = std::max({mx, std::abs(x1[k]), std::abs(x2[k]), std::abs(y1[k]), std::abs(y2[k])});
      if (mx < 1e-12) {
        for (int k = 0; k < MAX_CANAIS; ++k) x1[k] = x2[k] = y1[k] = y2[k] = 0;
        out.zerar(canaisEstado);
        return;
      }
    }
    const int co = in.silencio ? canaisEstado : c;
    if (co != canaisEstado) {
      for (int k = canaisEstado; k < co; ++k) x1[k] = x2[k] = y1[k] = y2[k] = 0;
      canaisEstado = co;
    }
    bool porAmostra = false;
    for (auto* p : params) porAmostra |= !p->constante;
    ParamRender *q = params[2], *g = params[3];
    auto derivados = [&](int i) {
      const float qi = q->valores[q->constante ? 0 : i], gi = g->valores[g->constante ? 0 : i];
      if (qi != qAnt) { qAnt = qi; resAnt = std::pow(10.0, double(qi) / 20.0); }
      if (gi != gAnt) { gAnt = gi; aAnt = std::pow(10.0, double(gi) / 40.0); }
    };
    if (!porAmostra) {
      // Parâmetros iguais aos do quantum anterior: os mesmos coeficientes (o caso de quase
      // todo filtro de mixer e de efeito).
      const float fv = params[0]->valores[0], dv = params[1]->valores[0], qv = q->valores[0], gv = g->valores[0];
      if (!(coefFixos && fv == fAntC && dv == dAntC && qv == qAntC && gv == gAntC && tipo == tipoAntC)) {
        derivados(0);
        cs.por(0, calcularCoef(tipo, freqNormal(m, 0), qAnt, resAnt, aAnt));
        fAntC = fv; dAntC = dv; qAntC = qv; gAntC = gv; tipoAntC = tipo;
        coefFixos = true;
      }
    } else {
      coefFixos = false;
      double fs[QUANTUM], qs[QUANTUM], rs[QUANTUM], as[QUANTUM];
      ParamRender *pf = params[0], *pd = params[1];
      const double invNyq = 2.0 / m.taxa;
      if (pd->constante && pd->valores[0] == 0.0f && !pf->constante) {
        for (int i = 0; i < QUANTUM; ++i) fs[i] = double(pf->valores[i]) * invNyq;
      } else {
        for (int i = 0; i < QUANTUM; ++i) fs[i] = freqNormal(m, i);
      }
      const bool dentro = todasEmFaixa(fs);
      if (q->constante && g->constante) {
        derivados(0);
        for (int i = 0; i < QUANTUM; ++i) {
          qs[i] = qAnt;
          rs[i] = resAnt;
          as[i] = aAnt;
        }
      } else {
        for (int i = 0; i < QUANTUM; ++i) {
          derivados(i);
          qs[i] = qAnt;
          rs[i] = resAnt;
          as[i] = aAnt;
        }
      }
      if (dentro) {
        coefsVetor(tipo, fs, qs, rs, as, cs);
      } else {
        for (int i = 0; i < QUANTUM; ++i) cs.por(i, calcularCoef(tipo, fs[i], qs[i], rs[i], as[i]));
      }
    }
    out.canais = co;
    out.usarProprio();
    for (int k = 0; k < co; ++k) {
      const float* x = in.silencio ? nullptr : in.dados[k];
      float* y = out.proprio[k];
      double X1 = x1[k], X2 = x2[k], Y1 = y1[k], Y2 = y2[k];
      filtrar(cs, porAmostra, x, y, X1, X2, Y1, Y2);
      // Denormais: sem FTZ garantido em todas as plataformas, zera estados ínfimos.
      if (std::abs(Y1) < 1e-30) Y1 = 0;
      if (std::abs(Y2) < 1e-30) Y2 = 0;
      // Um NaN/infinito na entrada não pode prender o filtro para sempre.
      if (!std::isfinite(X1 + X2 + Y1 + Y2)) X1 = X2 = Y1 = Y2 = 0;
      x1[k] = X1; x2[k] = X2; y1[k] = Y1; y2[k] = Y2;
    }
    out.silencio = false;
  }
};

}  // namespace

NoRender* novoBiquadRender() {
  auto* n = new BiquadR;
  montarPortas(n, 1, MAX_CANAIS, 1, MAX_CANAIS);
  return n;
}

Biquad::Biquad(Contexto& ctx)
    : No(ctx, novoBiquadRender(), 2, ModoContagem::Max, Interpretacao::AltoFalantes),
      frequencia(this, "frequency", 350, 0, float(ctx.taxa() / 2), false),
      detune(this, "detune", 0, -DETUNE_MAX, DETUNE_MAX, false),
      q(this, "Q", 1, -FLT_MAX, FLT_MAX, false),
      ganho(this, "gain", 0, -FLT_MAX, 1541.0f, false) {}

void Biquad::definirTipo(Tipo t) {
  tipo_ = t;
  auto* r = static_cast<BiquadR*>(r_);
  // Como a referência: trocar o tipo zera o estado do filtro (não há transição).
  enviarFuncao(*ctx_, [r, t](Processador&) {
    if (r->tipo != t)
      for (int k = 0; k < MAX_CANAIS; ++k) r->x1[k] = r->x2[k] = r->y1[k] = r->y2[k] = 0;
    r->tipo = t;
  });
}

void Biquad::respostaEmFrequencia(const std::vector<float>& hz, std::vector<float>& mag, std::vector<float>& fase) const {
  const double nyq = ctx_->taxa() / 2;
  const double f0 = double(frequencia.valor()) * std::exp2(double(detune.valor()) / 1200.0);
  const double qv = q.valor();
  const Coef c = calcularCoef(tipo_, f0 / nyq, qv, std::pow(10.0, qv / 20.0), std::pow(10.0, ganho.valor() / 40.0));
  mag.resize(hz.size());
  fase.resize(hz.size());
  for (size_t i = 0; i < hz.size(); ++i) {
    const double w = M_PI * double(hz[i]) / nyq;
    if (!(hz[i] >= 0 && hz[i] <= nyq)) {
      mag[i] = fase[i] = std::nanf("");
      continue;
    }
    // H(z) em z = e^{jw}
    const double cr = std::cos(w), ci = -std::sin(w), c2r = std::cos(2 * w), c2i = -std::sin(2 * w);
    const double nr = c.b0 + c.b1 * cr + c.b2 * c2r, ni = c.b1 * ci + c.b2 * c2i;
    const double dr = 1 + c.a1 * cr + c.a2 * c2r, di = c.a1 * ci + c.a2 * c2i;
    const double d2 = dr * dr + di * di;
    const double hr = (nr * dr + ni * di) / d2, hi = (ni * dr - nr * di) / d2;
    mag[i] = float(std::hypot(hr, hi));
    fase[i] = float(std::atan2(hi, hr));
  }
}

std::shared_ptr<Biquad> Contexto::criarBiquad() { return registrar<Biquad>(*this); }

}  // namespace velmo::grafo
