// O núcleo: análise, decisões e mensagens, procura do empurrão, o texto do
// relatório e a entrada em C com entradas ruins.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "master/nucleo/blocos.h"
#include "master/nucleo/masterizacao.h"
#include "master/nucleo/velmom.h"
#include "sinais.h"

using namespace velmo::master;
using namespace velmo::master::teste;
using nlohmann::json;

namespace {

// Uma análise "no alvo": bandas na curva, grave em mono, plr 12.
Analise analiseNaCurva() {
  Analise a;
  a.lufs = -12.0;
  a.picoReal = 0.0;
  a.lra = 5.0;
  a.plr = 12.0;
  for (int i = 0; i < 6; ++i) a.bandas[size_t(i)] = BANDAS[size_t(i)].curvaDb;
  a.correlacaoGrave = 1.0;
  a.ladoMeioGraveDb = -40.0;
  return a;
}

bool temMotivoComeco(const Decisao& d, const std::string& ini) {
  for (const auto& m : d.motivos)
    if (m.rfind(ini, 0) == 0) return true;
  return false;
}

}  // namespace

TEST(Curva, ParcelasSomamUm) {
  double soma = 0;
  for (const Banda& b : BANDAS) soma += std::pow(10.0, b.curvaDb / 10.0);
  EXPECT_NEAR(soma, 1.0, 1e-12);
}

TEST(Decisoes, MensagensNaOrdemENoFormato) {
  Analise a = analiseNaCurva();
  a.bandas[0] = BANDAS[0].curvaDb - 3.0;  // sub 3 dB abaixo: grave sobe
  a.bandas[2] = BANDAS[2].curvaDb + 1.0;
  a.bandas[5] = BANDAS[5].curvaDb + 6.0;  // agudo 6 dB acima: aviso
  a.correlacaoGrave = 0.5;
  const Decisao d = decidir(a, -8.0, -1.0);
  ASSERT_EQ(d.motivos.size(), 4u);
  EXPECT_EQ(d.motivos[0],
            "Graves +0.8 dB, médio-grave (350 Hz) -0.5 dB, agudos -1.5 dB, para chegar perto da curva.");
  EXPECT_EQ(d.motivos[1],
            "Atenção no agudo (acima de 6 kHz): +6.0 dB longe da curva. Melhor corrigir na mixagem.");
  EXPECT_EQ(d.motivos[2],
            "O grave abaixo de 120 Hz estava aberto em estéreo (correlação 0.50). Juntei em mono para "
            "não sumir no PA.");
  EXPECT_EQ(d.motivos[3], "A faixa tem 12.0 dB entre o pico e o volume: compressão em 3 faixas com força 50%.");
  EXPECT_DOUBLE_EQ(d.ajustes.graveDb, 0.75);
  EXPECT_DOUBLE_EQ(d.ajustes.medioDb, -0.5);
  EXPECT_DOUBLE_EQ(d.ajustes.agudoDb, -1.5);
  EXPECT_TRUE(d.ajustes.graveMono);
  EXPECT_EQ(d.ajustes.largura, 1.05);
  EXPECT_EQ(d.ajustes.teto, -1.0);
  EXPECT_EQ(d.ajustes.alvo, -8.0);
}

// Os limites das decisões: 4,0 dB não avisa e 4,01 avisa; plr 15 e 11; lufs −11;
// os cortes de ±3,5 e +2,0; o lado-meio acima de −18 ou correlação abaixo de 0,9.
TEST(Decisoes, Limites) {
  {
    Analise a = analiseNaCurva();
    const double c = BANDAS[1].curvaDb;
    a.bandas[1] = c - 4.0;
    ASSERT_EQ(c - a.bandas[1], 4.0);
    EXPECT_FALSE(temMotivoComeco(decidir(a, -8, -1), "Atenção"));
    a.bandas[1] = c - 4.01;
    const Decisao d = decidir(a, -8, -1);
    ASSERT_TRUE(temMotivoComeco(d, "Atenção no grave (60 a 120 Hz): -4.0 dB longe"));
  }
  struct CasoPlr {
    double plr, forca;
  };
  for (auto c : {CasoPlr{15.0, 0.5}, {15.0001, 0.7}, {11.0, 0.3}, {11.0001, 0.5}, {-170.0, 0.3}}) {
    Analise a = analiseNaCurva();
    a.plr = c.plr;
    EXPECT_EQ(decidir(a, -8, -1).ajustes.forca, c.forca) << c.plr;
  }
  for (auto [lufs, sat] : {std::pair{-11.0, 0.15}, {-10.99, 0.05}, {-70.0, 0.15}}) {
    Analise a = analiseNaCurva();
    a.lufs = lufs;
    EXPECT_EQ(decidir(a, -8, -1).ajustes.saturacao, sat) << lufs;
  }
  {
    Analise a = analiseNaCurva();
    for (double& b : a.bandas) b -= 20.0;  // impossível, mas leva os cortes ao limite
    a.bandas[2] = BANDAS[2].curvaDb + 20.0;
    const Decisao d = decidir(a, -8, -1);
    EXPECT_EQ(d.ajustes.graveDb, 3.5);
    EXPECT_EQ(d.ajustes.medioDb, -3.5);
    EXPECT_EQ(d.ajustes.agudoDb, 3.5);
    a.bandas[2] = BANDAS[2].curvaDb - 20.0;
    EXPECT_EQ(decidir(a, -8, -1).ajustes.medioDb, 2.0);
  }
  for (auto [corr, lado, aberto] : {std::tuple{0.9, -18.0, false}, {0.8999, -40.0, true}, {1.0, -17.99, true}}) {
    Analise a = analiseNaCurva();
    a.correlacaoGrave = corr;
    a.ladoMeioGraveDb = lado;
    const Decisao d = decidir(a, -8, -1);
    EXPECT_EQ(temMotivoComeco(d, "O grave abaixo de 120 Hz estava aberto"), aberto) << corr << " " << lado;
    EXPECT_EQ(temMotivoComeco(d, "O grave já estava em mono"), !aberto);
    EXPECT_TRUE(d.ajustes.graveMono);
  }
  for (auto [lado, largura] : {std::pair{-30.0, 1.0}, {-30.01, 1.05}}) {
    Analise a = analiseNaCurva();
    a.ladoMeioGraveDb = lado;
    EXPECT_EQ(decidir(a, -8, -1).ajustes.largura, largura);
  }
  for (auto [lufs, entrada] : {std::pair{-12.0, -2.0}, {-70.0, 24.0}, {3.0, -12.0}, {-2.0, -12.0}}) {
    Analise a = analiseNaCurva();
    a.lufs = lufs;
    EXPECT_EQ(decidir(a, -8, -1).ajustes.entradaDb, entrada) << lufs;
  }
}

// A procura com um render falso: L = empurrão + desvio, com inclinação dada.
TEST(BuscaEmpurrao, ParaNaPrimeiraQuandoJaNoAlvo) {
  std::vector<double> pushes;
  const ResultadoBusca r = buscarEmpurrao(-8.0, [&](double p) {
    pushes.push_back(p);
    return Medicao{-8.05, -1.2, 4.0};
  });
  EXPECT_EQ(pushes, std::vector<double>{6.0});  // alvo −8: primeiro empurrão +6
  EXPECT_EQ(r.tentativas, 1);
  EXPECT_FALSE(r.renderFinal);
  EXPECT_EQ(r.empurraoDb, 6.0);
  EXPECT_EQ(r.depois.lufs, -8.05);
  EXPECT_EQ(r.depois.picoReal, -1.2);
}

TEST(BuscaEmpurrao, SegueAInclinacaoEConverge) {
  // L = −20 + 0,5·push: inclinação medida 0,5 a partir da segunda tentativa.
  std::vector<double> pushes;
  const ResultadoBusca r = buscarEmpurrao(-14.0, [&](double p) {
    pushes.push_back(p);
    return Medicao{-20.0 + 0.5 * p, -1.0, 3.0};
  });
  ASSERT_GE(pushes.size(), 3u);
  EXPECT_EQ(pushes[0], 0.0);   // clamp(−14 + 14)
  EXPECT_EQ(pushes[1], 6.0);   // inclinação 1 na primeira: 0 + 6
  EXPECT_EQ(pushes[2], 12.0);  // inclinação medida 0,5: 6 + 3/0,5
  EXPECT_NEAR(r.depois.lufs, -14.0, 0.1);
  EXPECT_FALSE(r.renderFinal);
}

// Sem chegar a 0,1 LU, vale a tentativa de menor erro; se não foi a última, ela é
// renderizada de novo. Empates ficam com a mais antiga. Parado no limite do empurrão,
// a procura para: mais tentativas repetiriam o mesmo render.
TEST(BuscaEmpurrao, MelhorTentativaRenderizadaDeNovo) {
  std::vector<double> pushes;
  // Saturada: o empurrão sobe até o limite e a loudness fica parada (erro constante
  // a partir do limite); a melhor é a primeira a atingir o erro mínimo.
  const ResultadoBusca r = buscarEmpurrao(-8.0, [&](double p) {
    pushes.push_back(p);
    return Medicao{std::min(-20.0 + p, -10.0), 0.0, 0.0};
  });
  ASSERT_LT(r.tentativas, TENTATIVAS_MAX);
  ASSERT_EQ(pushes.size(), size_t(r.tentativas) + 1);  // as tentativas + o render da melhor
  EXPECT_EQ(pushes[size_t(r.tentativas) - 1], EMPURRAO_MAX);
  EXPECT_TRUE(r.renderFinal);
  EXPECT_EQ(r.empurraoDb, pushes.back());
  // Empurrão 6 dá −14 (erro 6); a inclinação 1 leva a 12, que dá −10 (erro 2).
  // Daí em diante o erro fica em 2: o empate fica com a segunda tentativa.
  EXPECT_EQ(pushes[1], 12.0);
  EXPECT_EQ(r.empurraoDb, 12.0);
  EXPECT_EQ(r.depois.lufs, -10.0);

  // Quando a melhor é a última, nada é renderizado de novo.
  pushes.clear();
  int k = 0;
  const ResultadoBusca s = buscarEmpurrao(-8.0, [&](double p) {
    pushes.push_back(p);
    return Medicao{-8.0 - 3.0 / (++k), 0.0, 0.0};  // erro cai sempre, nunca < 0,1
  });
  EXPECT_EQ(pushes.size(), size_t(s.tentativas));
  EXPECT_EQ(s.empurraoDb, pushes.back());
  EXPECT_FALSE(s.renderFinal);
}

// Um material que só chega a −8 LUFS com mais de +18 dB de empurrão (a curva dobra no
// limitador): a procura passa de 18, cerca o alvo e para dentro de 0,1 LU.
TEST(BuscaEmpurrao, ChegaAoAlvoAlemDe18dB) {
  for (double curva : {12.0, 6.0}) {
    std::vector<double> pushes;
    const ResultadoBusca r = buscarEmpurrao(-8.0, [&](double p) {
      pushes.push_back(p);
      return Medicao{-26.0 + 20.0 * (1 - std::exp(-std::max(p, 0.0) / curva)) - (p < 0 ? -p : 0.0), -1.2, 3.0};
    });
    EXPECT_NEAR(r.depois.lufs, -8.0, 0.1) << curva;
    EXPECT_LE(r.tentativas, TENTATIVAS_MAX);
    if (curva == 12.0) EXPECT_GT(r.empurraoDb, 18.0);
  }
}

TEST(BuscaEmpurrao, EmpurraoSempreEntreOsLimites) {
  for (double alvo : {-60.0, -30.0, 0.0, 10.0, 1e300}) {
    std::vector<double> pushes;
    const ResultadoBusca r = buscarEmpurrao(alvo, [&](double p) {
      pushes.push_back(p);
      return Medicao{-70.0, -240.0, 0.0};  // silêncio: nada muda
    });
    for (double p : pushes) EXPECT_TRUE(p >= EMPURRAO_MIN && p <= EMPURRAO_MAX) << alvo << " " << p;
    EXPECT_EQ(r.depois.lufs, -70.0);  // mesmo um alvo absurdo registra uma tentativa
  }
}

TEST(Relatorio, TextoExato) {
  Analise antes;
  antes.lufs = -12.345;
  antes.picoReal = -0.5;
  antes.lra = 6.005;
  Medicao depois{-8.0, -1.16, 4.2};
  Ajustes aj;
  aj.entradaDb = -2.0;
  aj.empurraoDb = 6.0;
  aj.graveDb = 0.35;
  aj.medioDb = -0.0001;
  aj.agudoDb = 1.0;
  aj.forca = 0.7;
  aj.saturacao = 0.05;
  aj.largura = 1.05;
  const std::string t = relatorioJson(antes, depois, aj, {"um \"dois\" \\ três", "quatro"});
  EXPECT_EQ(t,
            "{\"antes\":{\"lufs\":-12.35,\"picoReal\":-0.50,\"lra\":6.00},"  // %.2f arredonda o binário
            "\"depois\":{\"lufs\":-8.00,\"picoReal\":-1.16,\"lra\":4.20},"
            "\"ajustes\":{\"entradaDb\":-2.00,\"empurraoDb\":6.00,\"graveDb\":0.35,\"medioDb\":-0.00,"
            "\"agudoDb\":1.00,\"forca\":0.70,\"graveMono\":true,\"saturacao\":0.05,\"largura\":1.05},"
            "\"motivos\":[\"um \\\"dois\\\" \\\\ três\",\"quatro\"]}");
  const json j = json::parse(t);
  EXPECT_EQ(j["motivos"][0], "um \"dois\" \\ três");
}

// A chamada inteira sobre uma música sintética: chega ao alvo, respeita o teto
// e o relatório confere com o que ficou nos canais.
TEST(Masterizar, MusicaAteOAlvo) {
  const double fs = 44100.0;
  const Estereo m = musica(20.0, fs, 0.4);
  for (double alvo : {-8.0, -14.0}) {
    std::vector<float> l(m.l.begin(), m.l.end()), r(m.r.begin(), m.r.end());
    const char* txt = velmom_masterizar(l.data(), r.data(), int32_t(l.size()), fs, alvo, -1.0);
    ASSERT_NE(txt, nullptr);
    const json j = json::parse(txt);
    EXPECT_NEAR(j["depois"]["lufs"].get<double>(), alvo, 0.1) << txt;
    EXPECT_LE(j["depois"]["picoReal"].get<double>(), -1.0) << txt;
    EXPECT_GE(j["motivos"].size(), 3u);
    // Os canais devolvidos medem o que o relatório diz (a saída vista pelos
    // medidores inclui os L quadros de silêncio do começo, que não pesam).
    Medidor med;
    med.preparar(fs);
    DetectorPico det;
    for (size_t i = 0; i < l.size(); ++i) {
      med.alimentar(l[i], r[i]);
      det.alimentar(l[i], r[i]);
    }
    EXPECT_NEAR(med.integrado(), j["depois"]["lufs"].get<double>(), 0.06);
    EXPECT_LE(det.picoDb(), -1.0 + 0.01);
  }
}

// Música mono (canais iguais): correlação 1, lado muito abaixo de −30 dB.
TEST(Masterizar, MusicaMono) {
  const double fs = 44100.0;
  const Estereo m = musica(5.0, fs, 0.5);
  std::vector<double> l = m.l;
  const Analise a = analisar(l.data(), l.data(), l.size(), fs);
  EXPECT_NEAR(a.correlacaoGrave, 1.0, 1e-12);
  EXPECT_LT(a.ladoMeioGraveDb, -100.0);
  const Decisao d = decidir(a, -8, -1);
  EXPECT_TRUE(temMotivoComeco(d, "O grave já estava em mono: mantive firme abaixo de 120 Hz."));
  EXPECT_EQ(d.ajustes.largura, 1.05);
}

// A análise das faixas: uma senoide cai na sua faixa, e as seis somam o total.
TEST(Analise, FaixasEGrave) {
  const double fs = 48000.0;
  struct Caso {
    double freq;
    int banda;
  };
  for (auto c : {Caso{35, 0}, {85, 1}, {250, 2}, {1000, 3}, {3500, 4}, {12000, 5}}) {
    const Estereo s = senoTrechos(c.freq, fs, {{-10, 3.0}});
    const Analise a = analisar(s.l.data(), s.r.data(), s.n(), fs);
    // A faixa da senoide leva a maior parte (no meio de 60–120 Hz os dois LR4 cortam ~2 dB).
    EXPECT_GT(a.bandas[size_t(c.banda)], -1.0) << c.freq;
    for (int i = 0; i < 6; ++i) {
      if (i != c.banda) {
        EXPECT_LT(a.bandas[size_t(i)], a.bandas[size_t(c.banda)] - 5.0) << c.freq << " " << i;
      }
    }
    double soma = 0;
    for (double b : a.bandas) soma += std::pow(10.0, b / 10.0);
    EXPECT_NEAR(soma, 1.0, 1e-9);
  }
  // Grave em antifase: correlação −1 e lado muito acima do meio.
  Estereo anti = senoTrechos(60, fs, {{-10, 3.0}});
  for (double& v : anti.r) v = -v;
  const Analise a = analisar(anti.l.data(), anti.r.data(), anti.n(), fs);
  EXPECT_NEAR(a.correlacaoGrave, -1.0, 1e-9);
  EXPECT_GT(a.ladoMeioGraveDb, 100.0);
}

// Entradas ruins: relatório completo (JSON válido, todas as chaves) e saída finita.
TEST(Masterizar, EntradasRuins) {
  struct Caso {
    const char* nome;
    int32_t n;
    double fs, alvo, teto;
    int veneno;  // 0 nada, 1 NaN e infinitos
  };
  const Caso casos[] = {
      {"n=0", 0, 44100, -8, -1, 0},         {"um quadro", 1, 44100, -8, -1, 0},
      {"NaN e inf", 44100, 44100, -8, -1, 1}, {"8 kHz", 40000, 8000, -8, -1, 0},
      {"192 kHz", 200000, 192000, -14, -1, 0}, {"alvo -45", 44100, 44100, -45, -1, 0},
      {"alvo +6", 44100, 44100, 6, -1, 0},  {"alvo NaN", 44100, 44100, NAN, INFINITY, 0},
      {"fs 0", 5000, 0, -8, -1, 0},         {"fs NaN", 5000, NAN, -8, -1, 0},
      {"n negativo", -5, 44100, -8, -1, 0},
  };
  for (const Caso& c : casos) {
    const size_t n = c.n > 0 ? size_t(c.n) : 0;
    const Estereo m = musica(double(n) / (c.fs > 0 ? c.fs : 44100) + 1e-9, c.fs > 0 ? c.fs : 44100);
    std::vector<float> l(n), r(n);
    for (size_t i = 0; i < n && i < m.n(); ++i) l[i] = float(m.l[i]), r[i] = float(m.r[i]);
    if (c.veneno && n > 100) {
      l[10] = NAN;
      r[20] = INFINITY;
      l[30] = -INFINITY;
    }
    const char* txt = velmom_masterizar(l.data(), r.data(), c.n, c.fs, c.alvo, c.teto);
    ASSERT_NE(txt, nullptr) << c.nome;
    json j;
    ASSERT_NO_THROW(j = json::parse(txt)) << c.nome << ": " << txt;
    for (const char* k : {"antes", "depois"})
      for (const char* f : {"lufs", "picoReal", "lra"}) EXPECT_TRUE(j[k][f].is_number()) << c.nome;
    for (const char* f : {"entradaDb", "empurraoDb", "graveDb", "medioDb", "agudoDb", "forca", "saturacao", "largura"})
      EXPECT_TRUE(j["ajustes"][f].is_number()) << c.nome << " " << f;
    EXPECT_TRUE(j["ajustes"]["graveMono"].is_boolean());
    EXPECT_GE(j["motivos"].size(), 3u) << c.nome;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << c.nome << " quadro " << i;
      ASSERT_LE(std::fabs(l[i]), 1.0f) << c.nome << " quadro " << i;
    }
  }
}

// Uma música silenciosa continua silenciosa a −70 LUFS, e o relatório ainda traz
// as quatro espécies de motivo (curva, avisos, grave, compressão).
TEST(Masterizar, SilencioContinuaSilencio) {
  std::vector<float> l(44100 * 2, 0.0f), r(44100 * 2, 0.0f);
  const json j = json::parse(velmom_masterizar(l.data(), r.data(), int32_t(l.size()), 44100, -8, -1));
  EXPECT_EQ(j["antes"]["lufs"], -70.0);
  EXPECT_EQ(j["depois"]["lufs"], -70.0);
  EXPECT_EQ(j["antes"]["picoReal"], -240.0);
  EXPECT_EQ(j["ajustes"]["entradaDb"], 24.0);
  EXPECT_EQ(j["ajustes"]["empurraoDb"], 6.0);  // erro igual em todas: fica a primeira
  const auto& mot = j["motivos"];
  ASSERT_EQ(mot.size(), 3u + 6u);  // curva, seis avisos, grave, compressão
  EXPECT_EQ(mot[0].get<std::string>().rfind("Graves ", 0), 0u);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(mot[i].get<std::string>().rfind("Atenção no ", 0), 0u);
  for (float v : l) ASSERT_EQ(v, 0.0f);
}

// O texto é do núcleo e a próxima chamada o substitui; a memória crua funciona.
TEST(Velmom, TextoEMemoria) {
  float* l = static_cast<float*>(velmom_alocar(4 * 4410));
  float* r = static_cast<float*>(velmom_alocar(4 * 4410));
  ASSERT_TRUE(l && r);
  for (int i = 0; i < 4410; ++i) l[i] = r[i] = 0.1f * std::sin(i * 0.1f);
  const std::string a = velmom_masterizar(l, r, 4410, 44100, -8, -1);
  const std::string b = velmom_masterizar(l, r, 0, 44100, -14, -1);
  EXPECT_NE(a, b);
  velmom_liberar(l);
  velmom_liberar(r);
}

// A análise roda os filtros das faixas lado a lado em vetores; o resultado é
// o mesmo, bit a bit, do cálculo direto filtro a filtro, em toda largura de
// vetor que a CPU tenha.
TEST(Analise, IgualAoCalculoDiretoFiltroAFiltro) {
  const double fs = 44100.0;
  const Estereo s = musica(4.0, fs, 0.7, 11);
  const double cortes[5] = {60, 120, 500, 2000, 6000};
  FiltroLR4 lp[5], hp[5], gl, gr;
  for (int i = 0; i < 5; ++i) lp[i].passaBaixas(cortes[i], fs), hp[i].passaAltas(cortes[i], fs);
  gl.passaBaixas(120, fs);
  gr.passaBaixas(120, fs);
  double E[6] = {}, S = 0, M = 0, X = 0, PL = 0, PR = 0;
  for (size_t i = 0; i < s.n(); ++i) {
    const double m = (s.l[i] + s.r[i]) / 2.0;
    double y = lp[0].processar(m, 0);
    E[0] += y * y;
    for (int k = 1; k < 5; ++k) {
      y = lp[k].processar(hp[k - 1].processar(m, 0), 0);
      E[k] += y * y;
    }
    y = hp[4].processar(m, 0);
    E[5] += y * y;
    const double lf = gl.processar(s.l[i], 0), rf = gr.processar(s.r[i], 1);
    S += (lf - rf) / 2.0 * ((lf - rf) / 2.0);
    M += (lf + rf) / 2.0 * ((lf + rf) / 2.0);
    X += lf * rf;
    PL += lf * lf;
    PR += rf * rf;
  }
  const double total = E[0] + E[1] + E[2] + E[3] + E[4] + E[5];
  for (int w : {2, 4, 8}) {
    forcarLarguraVetor(w);
    if (larguraVetor() != w) continue;  // a CPU não tem essa largura
    const Analise a = analisar(s.l.data(), s.r.data(), s.n(), fs);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(a.bandas[size_t(i)], 10.0 * std::log10(std::max(E[i], 1e-20) / std::max(total, 1e-20)))
          << i << " " << w;
    EXPECT_EQ(a.correlacaoGrave, X / std::sqrt(std::max(PL * PR, 1e-30))) << w;
    EXPECT_EQ(a.ladoMeioGraveDb, 10.0 * std::log10(std::max(S, 1e-20) / std::max(M, 1e-20))) << w;
  }
  forcarLarguraVetor(0);
}

// Mensagens são cortadas em 255 bytes sem partir um caractere UTF-8.
TEST(Decisoes, CorteEm255Bytes) {
  EXPECT_EQ(formatarMotivo("Atenção no %s.", "grave"), "Atenção no grave.");
  const std::string longo(300, 'a');
  EXPECT_EQ(formatarMotivo("%s", longo.c_str()).size(), 255u);
  // 254 bytes e depois "é" (2 bytes): o corte em 255 cairia no meio do "é".
  const std::string quase = std::string(254, 'a') + "é" + "fim";
  const std::string r = formatarMotivo("%s", quase.c_str());
  EXPECT_EQ(r, std::string(254, 'a'));
}

// A saída e o "depois" são os do passe da melhor tentativa, como se a cadeia
// rodasse de novo com o empurrão escolhido, mesmo quando a procura reaproveita
// passes (empurrão repetido no limite, render final da melhor que não foi a
// última) em vez de renderizar outra vez.
TEST(Masterizar, SaidaEhOPasseDaMelhorTentativa) {
  const double fs = 44100.0;
  const Estereo m = musica(6.0, fs, 0.9);
  struct Caso {
    double alvo;
    bool renderFinal;
  };
  // −30: o empurrão fica em −6 dB nas seis; −7 e 0: alvo acima do que o
  // limitador deixa, a melhor não é a última.
  for (const Caso c : {Caso{-30.0, false}, Caso{-8.0, false}, Caso{-7.0, true}, Caso{0.0, true}}) {
    std::vector<float> l(m.l.begin(), m.l.end()), r(m.r.begin(), m.r.end());
    std::vector<double> el(l.begin(), l.end()), er(r.begin(), r.end());  // o que o núcleo lê
    ResultadoBusca busca;
    masterizar(l.data(), r.data(), int32_t(l.size()), fs, c.alvo, -1.0, &busca);
    EXPECT_EQ(busca.renderFinal, c.renderFinal) << c.alvo;
    EXPECT_LE(busca.passes, busca.tentativas) << c.alvo;

    const Analise a = analisar(el.data(), er.data(), el.size(), fs);
    Cadeia cadeia;
    cadeia.ajustes = decidir(a, c.alvo, -1.0).ajustes;
    cadeia.ajustes.empurraoDb = busca.empurraoDb;
    std::vector<double> sl(el.size()), sr(el.size());
    cadeia.processarTudo(el.data(), er.data(), sl.data(), sr.data(), el.size(), fs);
    for (size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(l[i], static_cast<float>(sl[i])) << c.alvo << " " << i;
      ASSERT_EQ(r[i], static_cast<float>(sr[i])) << c.alvo << " " << i;
    }
    EXPECT_EQ(busca.depois.lufs, cadeia.medidorSaida().integrado()) << c.alvo;
    EXPECT_EQ(busca.depois.picoReal, cadeia.detectorSaida().picoDb()) << c.alvo;
    EXPECT_EQ(busca.depois.lra, cadeia.medidorSaida().faixaDinamica()) << c.alvo;
  }
}
