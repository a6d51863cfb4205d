#include "master/nucleo/masterizacao.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace velmo::master {

const std::array<Banda, 6> BANDAS = {{
    {"sub (até 60 Hz)", -5.140658805290089},
    {"grave (60 a 120 Hz)", -6.645808783609997},
    {"médio-grave (120 a 500 Hz)", -5.741481229153145},
    {"médio (500 Hz a 2 kHz)", -8.927295678313147},
    {"médio-agudo (2 a 6 kHz)", -12.667489711258348},
    {"agudo (acima de 6 kHz)", -15.428755429125927},
}};

namespace {

double db10(double num, double den, double piso) {
  return 10.0 * std::log10(std::max(num, piso) / std::max(den, piso));
}

// printf com corte em 255 bytes sem partir um caractere UTF-8 ao meio.
template <typename... T>
std::string formatar(const char* modelo, T... v) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, modelo, v...);
  if (n < 0) return std::string();
  size_t tam = std::min<size_t>(size_t(n), 255);
  if (size_t(n) > 255)
    while (tam > 0 && (static_cast<unsigned char>(buf[tam]) & 0xC0) == 0x80) --tam;
  return std::string(buf, tam);
}

// Denormais nos estados dos filtros (caudas de silêncio) custam centenas de
// ciclos cada; durante a chamada eles valem zero. O modo anterior volta no fim.
class SemDenormais {
 public:
#if defined(__SSE2__)
  SemDenormais() : anterior_(_mm_getcsr()) { _mm_setcsr(anterior_ | 0x8040); }
  ~SemDenormais() { _mm_setcsr(anterior_); }

 private:
  unsigned anterior_;
#endif
};

}  // namespace

Analise analisar(const double* l, const double* r, size_t n, double fs) {
  Medidor medidor;
  medidor.preparar(fs);
  DetectorPico detector;

  // Faixas no sinal mono: cada uma com seus próprios filtros e estado.
  static constexpr double cortes[5] = {60, 120, 500, 2000, 6000};
  FiltroLR4 baixas[5], altas[5];
  for (int i = 0; i < 5; ++i) {
    baixas[i].passaBaixas(cortes[i], fs);
    altas[i].passaAltas(cortes[i], fs);
  }
  FiltroLR4 graveL, graveR;
  graveL.passaBaixas(120, fs);
  graveR.passaBaixas(120, fs);

  double E[6] = {0, 0, 0, 0, 0, 0};
  double S = 0, M = 0, X = 0, PL = 0, PR = 0;
  for (size_t i = 0; i < n; ++i) {
    const double a = l[i], b = r[i];
    medidor.alimentar(a, b);
    detector.alimentar(a, b);

    const double m = (a + b) / 2.0;
    const double y0 = baixas[0].processar(m, 0);
    E[0] += y0 * y0;
    for (int k = 1; k < 5; ++k) {
      const double y = baixas[k].processar(altas[k - 1].processar(m, 0), 0);
      E[k] += y * y;
    }
    const double y5 = altas[4].processar(m, 0);
    E[5] += y5 * y5;

    const double lf = graveL.processar(a, 0), rf = graveR.processar(b, 0);
    S += (lf - rf) / 2.0 * ((lf - rf) / 2.0);
    M += (lf + rf) / 2.0 * ((lf + rf) / 2.0);
    X += lf * rf;
    PL += lf * lf;
    PR += rf * rf;
  }

  Analise an;
  an.lufs = medidor.integrado();
  an.picoReal = detector.picoDb();
  an.lra = medidor.faixaDinamica();
  an.plr = an.picoReal - an.lufs;
  const double total = E[0] + E[1] + E[2] + E[3] + E[4] + E[5];
  for (int i = 0; i < 6; ++i) an.bandas[i] = db10(E[i], total, 1e-20);
  an.correlacaoGrave = X / std::sqrt(std::max(PL * PR, 1e-30));
  an.ladoMeioGraveDb = db10(S, M, 1e-20);
  return an;
}

Decisao decidir(const Analise& a, double alvo, double teto) {
  Decisao d;
  Ajustes& aj = d.ajustes;
  auto c = [](int i) { return BANDAS[size_t(i)].curvaDb; };
  const auto& b = a.bandas;

  aj.graveDb = std::clamp(((c(0) - b[0]) + (c(1) - b[1])) / 2.0 * 0.5, -3.5, 3.5);
  aj.medioDb = std::clamp((c(2) - b[2]) * 0.5, -3.5, 2.0);
  aj.agudoDb = std::clamp(((c(4) - b[4]) + (c(5) - b[5])) / 2.0 * 0.5, -3.5, 3.5);
  d.motivos.push_back(formatar(
      "Graves %+.1f dB, médio-grave (350 Hz) %+.1f dB, agudos %+.1f dB, para chegar perto da curva.",
      aj.graveDb, aj.medioDb, aj.agudoDb));

  for (int i = 0; i < 6; ++i)
    if (std::fabs(c(i) - b[size_t(i)]) > 4.0)
      d.motivos.push_back(formatar("Atenção no %s: %+.1f dB longe da curva. Melhor corrigir na mixagem.",
                                   BANDAS[size_t(i)].nome, b[size_t(i)] - c(i)));

  aj.graveMono = true;
  if (a.correlacaoGrave < 0.9 || a.ladoMeioGraveDb > -18)
    d.motivos.push_back(formatar(
        "O grave abaixo de 120 Hz estava aberto em estéreo (correlação %.2f). Juntei em mono para não "
        "sumir no PA.",
        a.correlacaoGrave));
  else
    d.motivos.push_back("O grave já estava em mono: mantive firme abaixo de 120 Hz.");

  aj.forca = a.plr > 15 ? 0.7 : a.plr > 11 ? 0.5 : 0.3;
  d.motivos.push_back(
      formatar("A faixa tem %.1f dB entre o pico e o volume: compressão em 3 faixas com força %.0f%%.",
               a.plr, aj.forca * 100));

  aj.largura = a.ladoMeioGraveDb < -30 ? 1.05 : 1.0;
  aj.saturacao = a.lufs > -11 ? 0.05 : 0.15;
  aj.teto = teto;
  aj.alvo = alvo;
  aj.entradaDb = std::clamp(-14 - a.lufs, -12.0, 24.0);
  return d;
}

ResultadoBusca buscarEmpurrao(double alvo, const std::function<Medicao(double)>& renderizar) {
  ResultadoBusca res;
  double push = std::clamp(alvo + 14, -6.0, 18.0);
  // O melhor erro começa infinito (não 1e9): com um alvo absurdo a primeira
  // tentativa ainda vira o resultado, em vez de deixar "depois" sem valor.
  double melhor = std::numeric_limits<double>::infinity();
  double melhorPush = push, ultimoPush = push;
  double pushAnterior = 0, lAnterior = 0;
  for (int k = 1; k <= 6; ++k) {
    const Medicao m = renderizar(push);
    ++res.tentativas;
    ultimoPush = push;
    const double L = m.lufs;
    const double err = alvo - L;
    if (std::fabs(err) < melhor) {
      melhor = std::fabs(err);
      res.depois = m;
      melhorPush = push;
    }
    if (std::fabs(err) < 0.1) break;
    double inclinacao = 1.0;
    if (k >= 2 && std::fabs(push - pushAnterior) > 0.001)
      inclinacao = (L - lAnterior) / (push - pushAnterior);
    if (!(inclinacao == inclinacao)) inclinacao = 1.0;
    pushAnterior = push;
    lAnterior = L;
    push = std::clamp(push + err / std::clamp(inclinacao, 0.15, 1.0), -6.0, 18.0);
  }
  if (melhorPush != ultimoPush) {
    renderizar(melhorPush);
    res.renderFinal = true;
  }
  res.empurraoDb = melhorPush;
  return res;
}

namespace {

void numero(std::string& s, double v) {
  // Com a entrada saneada nada aqui é não finito; o texto continua JSON válido mesmo assim.
  if (!std::isfinite(v)) v = 0.0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  s += buf;
}

void campo(std::string& s, const char* nome, double v, bool primeiro = false) {
  if (!primeiro) s += ',';
  s += '"';
  s += nome;
  s += "\":";
  numero(s, v);
}

void figuras(std::string& s, const char* nome, double lufs, double pico, double lra) {
  s += '"';
  s += nome;
  s += "\":{";
  campo(s, "lufs", lufs, true);
  campo(s, "picoReal", pico);
  campo(s, "lra", lra);
  s += '}';
}

}  // namespace

std::string relatorioJson(const Analise& antes, const Medicao& depois, const Ajustes& aj,
                          const std::vector<std::string>& motivos) {
  std::string s = "{";
  figuras(s, "antes", antes.lufs, antes.picoReal, antes.lra);
  s += ',';
  figuras(s, "depois", depois.lufs, depois.picoReal, depois.lra);
  s += ",\"ajustes\":{";
  campo(s, "entradaDb", aj.entradaDb, true);
  campo(s, "empurraoDb", aj.empurraoDb);
  campo(s, "graveDb", aj.graveDb);
  campo(s, "medioDb", aj.medioDb);
  campo(s, "agudoDb", aj.agudoDb);
  campo(s, "forca", aj.forca);
  s += ",\"graveMono\":";
  s += aj.graveMono ? "true" : "false";
  campo(s, "saturacao", aj.saturacao);
  campo(s, "largura", aj.largura);
  s += "},\"motivos\":[";
  for (size_t i = 0; i < motivos.size(); ++i) {
    if (i) s += ',';
    s += '"';
    for (char ch : motivos[i]) {
      if (ch == '\\' || ch == '"') s += '\\';
      s += ch;
    }
    s += '"';
  }
  s += "]}";
  return s;
}

std::string masterizar(float* esquerda, float* direita, int32_t n32, double fs, double alvo,
                       double teto) {
  SemDenormais semDenormais;
  const Ajustes criacao;
  if (!std::isfinite(fs))
    fs = 44100.0;
  else
    fs = std::clamp(fs, 4000.0, 768000.0);
  if (!std::isfinite(alvo)) alvo = criacao.alvo;
  if (!std::isfinite(teto)) teto = criacao.teto;
  const size_t n = (n32 > 0 && esquerda && direita) ? size_t(n32) : 0;

  std::vector<double> entL(n), entR(n), saiL(n), saiR(n);
  for (size_t i = 0; i < n; ++i) {
    entL[i] = std::isfinite(esquerda[i]) ? esquerda[i] : 0.0;
    entR[i] = std::isfinite(direita[i]) ? direita[i] : 0.0;
  }

  const Analise antes = analisar(entL.data(), entR.data(), n, fs);
  Decisao dec = decidir(antes, alvo, teto);

  Cadeia cadeia;
  cadeia.ajustes = dec.ajustes;
  const ResultadoBusca busca = buscarEmpurrao(alvo, [&](double push) {
    cadeia.ajustes.empurraoDb = push;
    cadeia.processarTudo(entL.data(), entR.data(), saiL.data(), saiR.data(), n, fs);
    return Medicao{cadeia.medidorSaida().integrado(), cadeia.detectorSaida().picoDb(),
                   cadeia.medidorSaida().faixaDinamica()};
  });
  dec.ajustes.empurraoDb = busca.empurraoDb;

  for (size_t i = 0; i < n; ++i) {
    esquerda[i] = static_cast<float>(std::clamp(saiL[i], -double(FLT_MAX), double(FLT_MAX)));
    direita[i] = static_cast<float>(std::clamp(saiR[i], -double(FLT_MAX), double(FLT_MAX)));
  }
  return relatorioJson(antes, busca.depois, dec.ajustes, dec.motivos);
}

}  // namespace velmo::master
