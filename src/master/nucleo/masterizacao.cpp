#include "master/nucleo/masterizacao.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "master/nucleo/blocos.h"
#include "master/nucleo/vetores.h"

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
  // Só os primeiros 256 bytes importam: os 255 mantidos e o primeiro cortado.
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, modelo, v...);
  if (n < 0) return std::string();
  std::string s(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
  if (s.size() > 255) {
    size_t tam = 255;
    // Se o primeiro byte cortado continua um caractere, o corte recua até o início dele.
    while (tam > 0 && (static_cast<unsigned char>(s[tam]) & 0xC0) == 0x80) --tam;
    s.resize(tam);
  }
  return s;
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

namespace {

// N seções biquad diferentes lado a lado (coeficientes por lane): filtros
// independentes da análise rodam juntos, cada lane com a aritmética exata da
// sua seção sozinha.
template <int N>
struct SecoesLado {
  vet::V<N> b0, b1, b2, a1, a2;
  vet::V<N> z1{}, z2{};
  explicit SecoesLado(const SecaoBiquad* s) {
    for (int k = 0; k < N; ++k)
      b0[k] = s[k].b0, b1[k] = s[k].b1, b2[k] = s[k].b2, a1[k] = s[k].a1, a2[k] = s[k].a2;
  }
  VELMO_SEMPRE vet::V<N> processar(vet::V<N> x) {
    const vet::V<N> y = b0 * x + z1;
    z1 = z2 + b1 * x - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// LR4: as duas seções (iguais dentro de cada lane) em série.
template <int N>
struct LR4Lado {
  SecoesLado<N> s0, s1;
  explicit LR4Lado(const SecaoBiquad* s) : s0(s), s1(s) {}
  VELMO_SEMPRE vet::V<N> processar(vet::V<N> x) { return s1.processar(s0.processar(x)); }
};

SecaoBiquad baixas(double f, double fs) {
  SecaoBiquad s;
  s.passaBaixas(f, fs);
  return s;
}
SecaoBiquad altas(double f, double fs) {
  SecaoBiquad s;
  s.passaAltas(f, fs);
  return s;
}

struct Somas {
  double E[6];
  double S, M, X, PL, PR;
};

// Faixas no sinal mono m, cada filtro com o seu estado: 0 = LP60(m),
// 1 = LP120(HP60(m)), 2 = LP500(HP120(m)), 3 = LP2000(HP500(m)),
// 4 = LP6000(HP2000(m)), 5 = HP6000(m); e o grave de cada canal, LP120(l) e
// LP120(r). Primeiro os oito filtros que leem a entrada, numa linha de oito
// lanes, depois os quatro passa-baixas que leem os passa-altas.
VELMO_SEMPRE void somarFaixas(const double* l, const double* r, size_t n, double fs, Somas& so) {
  using vet::V;
  const SecaoBiquad primeiros[8] = {baixas(60, fs),   altas(60, fs),   altas(120, fs),  altas(500, fs),
                                    altas(2000, fs),  altas(6000, fs), baixas(120, fs), baixas(120, fs)};
  const SecaoBiquad segundos[4] = {baixas(120, fs), baixas(500, fs), baixas(2000, fs), baixas(6000, fs)};
  LR4Lado<8> a(primeiros);
  LR4Lado<4> b(segundos);
  V<8> ea{};
  V<4> eb{};
  double S = 0, M = 0, X = 0, PL = 0, PR = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = l[i], y = r[i];
    const double m = (x + y) / 2.0;
    const V<8> ya = a.processar(V<8>{m, m, m, m, m, m, x, y});
    const V<4> yb = b.processar(V<4>{ya[1], ya[2], ya[3], ya[4]});
    ea += ya * ya;  // as lanes 0 e 5 são as faixas 0 e 5
    eb += yb * yb;  // faixas 1 a 4
    const double lf = ya[6], rf = ya[7];
    S += (lf - rf) / 2.0 * ((lf - rf) / 2.0);
    M += (lf + rf) / 2.0 * ((lf + rf) / 2.0);
    X += lf * rf;
    PL += lf * lf;
    PR += rf * rf;
  }
  so = Somas{{ea[0], eb[0], eb[1], eb[2], eb[3], ea[5]}, S, M, X, PL, PR};
}

__attribute__((target("avx512f"))) void somarFaixas8(const double* l, const double* r, size_t n,
                                                     double fs, Somas& s) {
  somarFaixas(l, r, n, fs, s);
}
__attribute__((target("avx2"))) void somarFaixas4(const double* l, const double* r, size_t n,
                                                  double fs, Somas& s) {
  somarFaixas(l, r, n, fs, s);
}
void somarFaixas2(const double* l, const double* r, size_t n, double fs, Somas& s) {
  somarFaixas(l, r, n, fs, s);
}

}  // namespace

Analise analisar(const double* l, const double* r, size_t n, double fs) {
  Medidor medidor;
  medidor.preparar(fs);
  DetectorPico detector;
  alimentarMedidores(medidor, detector, l, r, n);

  Somas so;
  switch (larguraVetor()) {
    case 8: somarFaixas8(l, r, n, fs, so); break;
    case 4: somarFaixas4(l, r, n, fs, so); break;
    default: somarFaixas2(l, r, n, fs, so);
  }
  const double* E = so.E;

  Analise an;
  an.lufs = medidor.integrado();
  an.picoReal = detector.picoDb();
  an.lra = medidor.faixaDinamica();
  an.plr = an.picoReal - an.lufs;
  const double total = E[0] + E[1] + E[2] + E[3] + E[4] + E[5];
  for (int i = 0; i < 6; ++i) an.bandas[i] = db10(E[i], total, 1e-20);
  an.correlacaoGrave = so.X / std::sqrt(std::max(so.PL * so.PR, 1e-30));
  an.ladoMeioGraveDb = db10(so.S, so.M, 1e-20);
  return an;
}

std::string formatarMotivo(const char* modelo, const char* texto) { return formatar(modelo, texto); }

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
  double push = std::clamp(alvo + 14, EMPURRAO_MIN, EMPURRAO_MAX);
  // O melhor erro começa infinito (não 1e9): com um alvo absurdo a primeira
  // tentativa ainda vira o resultado, em vez de deixar "depois" sem valor.
  double melhor = std::numeric_limits<double>::infinity();
  double melhorPush = push, ultimoPush = push;
  double pushAnterior = 0, lAnterior = 0;
  // O cerco: o maior empurrão que ficou abaixo do alvo e o menor que passou dele.
  double abaixo = -std::numeric_limits<double>::infinity(), acima = std::numeric_limits<double>::infinity();
  for (int k = 1; k <= TENTATIVAS_MAX; ++k) {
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
    if (err > 0) abaixo = std::max(abaixo, push);
    else acima = std::min(acima, push);
    double inclinacao = 1.0;
    if (k >= 2 && std::fabs(push - pushAnterior) > 0.001)
      inclinacao = (L - lAnterior) / (push - pushAnterior);
    if (!(inclinacao == inclinacao)) inclinacao = 1.0;
    // Mais empurrão deu menos loudness (o limitador já bombeia): o máximo ficou para trás.
    if (k >= 2 && err > 0 && push > pushAnterior && L < lAnterior) break;
    pushAnterior = push;
    lAnterior = L;
    double proximo = std::clamp(push + err / std::clamp(inclinacao, 0.15, 1.0), EMPURRAO_MIN, EMPURRAO_MAX);
    if (std::isfinite(abaixo) && std::isfinite(acima) && !(proximo > abaixo && proximo < acima))
      proximo = (abaixo + acima) / 2;
    // Parado num limite sem chegar: mais tentativas repetiriam o mesmo render.
    if (proximo == push) break;
    push = proximo;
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
                       double teto, ResultadoBusca* resumo) {
  SemDenormais semDenormais;
  const Ajustes criacao;
  if (!std::isfinite(fs))
    fs = 44100.0;
  else
    fs = std::clamp(fs, 4000.0, 768000.0);
  if (!std::isfinite(alvo)) alvo = criacao.alvo;
  if (!std::isfinite(teto)) teto = criacao.teto;
  const size_t n = (n32 > 0 && esquerda && direita) ? size_t(n32) : 0;

  std::vector<double> entL(n), entR(n);
  for (size_t i = 0; i < n; ++i) {
    entL[i] = std::isfinite(esquerda[i]) ? esquerda[i] : 0.0;
    entR[i] = std::isfinite(direita[i]) ? direita[i] : 0.0;
  }

  const Analise antes = analisar(entL.data(), entR.data(), n, fs);
  Decisao dec = decidir(antes, alvo, teto);

  Cadeia cadeia;
  cadeia.ajustes = dec.ajustes;
  // Só o empurrão muda entre as tentativas: a parte da cadeia antes dele roda
  // uma vez, no lugar sobre os arrays de entrada, e cada tentativa roda o resto.
  std::vector<double> caudaL, caudaR;
  cadeia.renderizarAntes(entL.data(), entR.data(), n, fs, caudaL, caudaR);

  // Os dois arrays float já foram copiados: viram uma das duas vagas de saída
  // (a outra é um par float nosso). Cada passe escreve na vaga que não guarda
  // a melhor tentativa até aqui, então a melhor nunca precisa ser renderizada
  // de novo. Um passe com o mesmo empurrão repete bit a bit o anterior, então
  // empurrão repetido (o render final da melhor, ou o empurrão parado num
  // limite) devolve as medições já feitas sem renderizar.
  std::vector<float> outraL(n), outraR(n);
  float* const vagaL[2] = {esquerda, outraL.data()};
  float* const vagaR[2] = {direita, outraR.data()};
  int livre = 0, melhorVaga = -1;
  struct Feita {
    double push;
    Medicao m;
  };
  std::vector<Feita> feitas;
  double melhorErro = std::numeric_limits<double>::infinity(), pushGuardado = 0.0;
  int passes = 0;
  auto renderizar = [&](double push, int vaga) {
    cadeia.ajustes.empurraoDb = push;
    cadeia.renderizarDepois(entL.data(), entR.data(), caudaL, caudaR, vagaL[vaga], vagaR[vaga], n);
    ++passes;
    return Medicao{cadeia.medidorSaida().integrado(), cadeia.detectorSaida().picoDb(),
                   cadeia.medidorSaida().faixaDinamica()};
  };
  const ResultadoBusca busca = buscarEmpurrao(alvo, [&](double push) {
    for (const Feita& f : feitas)
      if (f.push == push) return f.m;
    const Medicao m = renderizar(push, livre);
    feitas.push_back({push, m});
    // O mesmo critério da procura: erro estritamente menor que o melhor.
    if (std::fabs(alvo - m.lufs) < melhorErro) {
      melhorErro = std::fabs(alvo - m.lufs);
      pushGuardado = push;
      melhorVaga = livre;
      livre = 1 - livre;
    }
    return m;
  });
  if (melhorVaga < 0 || pushGuardado != busca.empurraoDb) {
    // Nenhuma medição comparável (não deveria acontecer com a entrada saneada).
    renderizar(busca.empurraoDb, 0);
  } else if (melhorVaga == 1) {
    std::copy(outraL.begin(), outraL.end(), esquerda);
    std::copy(outraR.begin(), outraR.end(), direita);
  }
  dec.ajustes.empurraoDb = busca.empurraoDb;
  // Longe do alvo só quando nem o maior empurrão chega lá pelo teto (ou passa dele com o menor).
  if (std::fabs(alvo - busca.depois.lufs) >= 0.1 && busca.depois.lufs > -70.0)
    dec.motivos.push_back(formatar(
        "Não deu para chegar a %.1f LUFS com o pico real abaixo de %.1f dBTP: o master ficou em %.1f LUFS.", alvo,
        teto, busca.depois.lufs));
  if (resumo) {
    *resumo = busca;
    resumo->passes = passes;
  }

  return relatorioJson(antes, busca.depois, dec.ajustes, dec.motivos);
}

}  // namespace velmo::master
