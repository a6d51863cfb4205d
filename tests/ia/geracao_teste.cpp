#include "ia/geracao.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>

using namespace velmo::ia;

namespace {

// Fonte que devolve a lista dada e depois `depois`, contando os sorteios.
struct Roteiro {
  std::deque<double> valores;
  double depois = 0;
  int sorteios = 0;
  Aleatorio fonte() {
    return [this] {
      ++sorteios;
      if (valores.empty()) return depois;
      const double v = valores.front();
      valores.pop_front();
      return v;
    };
  }
};

Aleatorio constante(double v) {
  return [v] { return v; };
}

std::map<std::string, std::set<int>> ligados(const velmo::Padrao& p, int valor) {
  std::map<std::string, std::set<int>> r;
  for (const auto& [voz, passos] : p.vozes) {
    r[voz];
    EXPECT_EQ(passos.size(), 16u);
    for (int s = 0; s < 16; ++s)
      if (passos[size_t(s)] == valor) r[voz].insert(s);
  }
  return r;
}

const velmo::Tom LA_MENOR{9, velmo::ModoEscala::Menor};

}  // namespace

TEST(GerarBatida, VozesNaOrdemDeSempre) {
  const auto p = gerarBatida("Groove", constante(0.5));
  ASSERT_EQ(p.vozes.size(), 5u);
  const char* ordem[] = {"kick", "clap", "hat", "aberto", "perc"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.vozes[i].first, ordem[i]);
}

TEST(GerarBatida, FonteSempreZero) {
  auto fortes = ligados(gerarBatida("Groove", constante(0)), 1);
  auto fracos = ligados(gerarBatida("Groove", constante(0)), 2);
  EXPECT_EQ(fortes["kick"], (std::set<int>{0, 4, 8, 12}));
  EXPECT_EQ(fortes["clap"], (std::set<int>{4, 12}));
  EXPECT_EQ(fortes["hat"], (std::set<int>{2, 6, 10, 14}));
  EXPECT_EQ(fracos["hat"], (std::set<int>{1, 3, 5, 7, 9, 11, 13, 15}));
  EXPECT_EQ(fortes["perc"], (std::set<int>{3, 5, 7, 11, 13, 15}));
  EXPECT_TRUE(fortes["aberto"].empty());
  auto drop = ligados(gerarBatida("Drop", constante(0)), 1);
  EXPECT_EQ(drop["aberto"], (std::set<int>{2, 10}));
  EXPECT_EQ(drop["perc"], fortes["perc"]);
}

TEST(GerarBatida, CadaSecaoComSeusSorteios) {
  struct Caso {
    const char* secao;
    double valor;
    std::set<int> kick, clapForte, clapFraco, hatFraco;
    int sorteios;
  };
  const std::set<int> K{0, 4, 8, 12}, nada{};
  const std::vector<Caso> casos{
      {"Intro", 0, K, nada, nada, nada, 0},
      {"Outro", 0.99, K, nada, nada, nada, 0},
      {"Break", 0, nada, nada, {4, 12}, nada, 2},
      {"Break", 0.99, nada, nada, nada, nada, 2},
      {"Groove", 0.99, K, {4, 12, 15}, nada, nada, 1 + 8 + 6},
      {"Drop", 0.99, K, {4, 12, 15}, nada, nada, 1 + 8 + 1 + 6},
      {"Verso", 0.1, K, {4, 12}, nada, nada, 1},
      {"Verso", 0.8, K, {4, 12, 15}, nada, nada, 1},
      {"", 0.5, K, {4, 12}, nada, nada, 1},
  };
  for (const auto& c : casos) {
    Roteiro r{{}, c.valor};
    const auto p = gerarBatida(c.secao, r.fonte());
    auto f = ligados(p, 1), fr = ligados(p, 2);
    const std::string nome = std::string(c.secao) + " " + std::to_string(c.valor);
    EXPECT_EQ(f["kick"], c.kick) << nome;
    EXPECT_EQ(f["clap"], c.clapForte) << nome;
    EXPECT_EQ(fr["clap"], c.clapFraco) << nome;
    EXPECT_EQ(f["hat"], (std::set<int>{2, 6, 10, 14})) << nome;
    EXPECT_EQ(fr["hat"], c.hatFraco) << nome;
    EXPECT_TRUE(f["perc"].empty() && fr["perc"].empty()) << nome;
    if (std::string(c.secao) != "Drop") {
      EXPECT_TRUE(f["aberto"].empty()) << nome;
    }
    EXPECT_EQ(r.sorteios, c.sorteios) << nome;
  }
}

TEST(GerarBatida, OrdemDosSorteiosNoDrop) {
  // clap, 8 hats ímpares, aberto, e por passo de perc um sorteio (mais um se < 0,3)
  Roteiro r{{0.9, /*hats*/ 0.5, 0.1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.44, /*aberto*/ 0.5,
             /*perc 3*/ 0.2, 0.7, /*5*/ 0.9, /*7*/ 0.29, 0.1, /*11*/ 0.3, /*13*/ 0.9, /*15*/ 0.0, 0.5},
            0.99};
  const auto p = gerarBatida("Drop", r.fonte());
  auto f = ligados(p, 1), fr = ligados(p, 2);
  EXPECT_EQ(f["clap"], (std::set<int>{4, 12, 15}));
  EXPECT_EQ(fr["hat"], (std::set<int>{3, 15}));
  EXPECT_EQ(f["aberto"], (std::set<int>{2, 6, 10, 14}));
  EXPECT_EQ(f["perc"], (std::set<int>{7}));
  EXPECT_EQ(fr["perc"], (std::set<int>{3, 15}));
  EXPECT_EQ(r.sorteios, 19);
  EXPECT_TRUE(r.valores.empty());
}

TEST(Grau, EscalaEOitavas) {
  EXPECT_EQ(grau(LA_MENOR, 0, 48), 57);
  EXPECT_EQ(grau(LA_MENOR, 2, 48), 60);
  EXPECT_EQ(grau(LA_MENOR, 7, 48), 69);
  EXPECT_EQ(grau(LA_MENOR, 9, 48), 72);
  EXPECT_EQ(grau(LA_MENOR, -1, 48), 55);  // sol abaixo do lá
  EXPECT_EQ(grau({0, velmo::ModoEscala::Maior}, 6, 60), 71);
  EXPECT_EQ(grau({0, velmo::ModoEscala::Maior}, 2, 60), 64);
}

TEST(Perto, LevaPorOitavas) {
  EXPECT_EQ(perto(41, 28, 40), 29);
  EXPECT_EQ(perto(33, 28, 40), 33);
  EXPECT_EQ(perto(10, 28, 40), 34);
  EXPECT_EQ(perto(100, 52, 72), 64);
  EXPECT_EQ(perto(52, 52, 72), 52);
  EXPECT_EQ(perto(-1000000, 64, 84), 68);  // sem laço de um milhão de passos
}

TEST(GerarNotas, ExemploDeLaMenor) {
  // fonte 0: progressão [0, 5, 6, 4], ritmo [2, 3], com anacruse
  const auto n = gerarNotas("baixo", LA_MENOR, 2, constante(0));
  ASSERT_EQ(n.size(), 18u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(n[i].p, i == 8 ? 45 : 33) << i;
  for (size_t i = 9; i < 18; ++i) EXPECT_EQ(n[i].p, i == 17 ? 41 : 29) << i;
  const int t0[] = {2, 3, 6, 7, 10, 11, 14, 15, 15};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(n[i].t, t0[i]);
    EXPECT_EQ(n[i + 9].t, t0[i] + 16);
    EXPECT_EQ(n[i].d, 1);
  }
  EXPECT_DOUBLE_EQ(n[0].vel(), 0.95);
  EXPECT_DOUBLE_EQ(n[1].vel(), 0.72);
  EXPECT_DOUBLE_EQ(n[8].vel(), 0.6);

  const auto pad = gerarNotas("pad", LA_MENOR, 2, constante(0));
  ASSERT_EQ(pad.size(), 6u);
  const int alturas[] = {57, 60, 64, 65, 69, 72};  // as tríades dos compassos 0 e 1
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pad[i].p, alturas[i]);
    EXPECT_EQ(pad[i].t, i < 3 ? 0 : 16);
    EXPECT_EQ(pad[i].d, 16);
    EXPECT_DOUBLE_EQ(pad[i].vel(), 0.8);
  }
}

TEST(GerarNotas, RitmosDoBaixo) {
  // progressão 0; ritmo [2, 3, 3.5] (3,5 nunca soa); sem anacruse
  Roteiro r{{0, 0.8, 0.7}};
  auto n = gerarNotas("baixo", LA_MENOR, 1, r.fonte());
  EXPECT_EQ(n.size(), 8u);
  EXPECT_EQ(r.sorteios, 3);
  // ritmo [1, 2, 3] com anacruse: a nota do tempo 4 e a anacruse no passo 15
  Roteiro r2{{0, 0.5, 0.2}};
  n = gerarNotas("baixo", LA_MENOR, 1, r2.fonte());
  ASSERT_EQ(n.size(), 13u);
  EXPECT_EQ(n[11].t, 15);
  EXPECT_EQ(n[12].t, 15);
  EXPECT_EQ(n[12].p, n[11].p + 12);
}

TEST(GerarNotas, StabPadELead) {
  // stab: progressão, ritmo [3, 6, 11], e um sorteio de duração por nota
  Roteiro r{{0, 0.9, 0.1, 0.6, 0.1, 0.6, 0.6, 0.6, 0.1, 0.1, 0.1}};
  auto s = gerarNotas("stab", LA_MENOR, 1, r.fonte());
  ASSERT_EQ(s.size(), 9u);
  EXPECT_TRUE(r.valores.empty());
  const int d[] = {1, 2, 1, 2, 2, 2, 1, 1, 1};
  const int t[] = {3, 6, 11}, p3[] = {57, 60, 64};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(s[i].t, t[i / 3]);
    EXPECT_EQ(s[i].d, d[i]) << i;
    EXPECT_EQ(s[i].p, p3[i % 3]);
    EXPECT_DOUBLE_EQ(s[i].vel(), 0.85);
  }
  EXPECT_EQ(gerarNotas("pad", LA_MENOR, 4, constante(0.3)).size(), 12u);

  // lead, passo 2: 8 notas por compasso; ordem [2, 1, 0, 1] sobre a tríade + 12
  Roteiro l{{0, 0.9, 0.2}};
  auto a = gerarNotas("lead", LA_MENOR, 1, l.fonte());
  ASSERT_EQ(a.size(), 8u);
  const int p[] = {76, 72, 69, 72, 76, 72, 69, 72};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(a[i].p, p[i]);
    EXPECT_EQ(a[i].t, int(i) * 2);
    EXPECT_EQ(a[i].d, 1);
    EXPECT_DOUBLE_EQ(a[i].vel(), i % 2 == 0 ? 0.9 : 0.7);
  }
  // passo 4: 4 notas de 2 passos, todas no tempo
  auto b = gerarNotas("qualquer", LA_MENOR, 3, constante(0.6));
  ASSERT_EQ(b.size(), 12u);
  for (const auto& x : b) {
    EXPECT_EQ(x.d, 2);
    EXPECT_DOUBLE_EQ(x.vel(), 0.9);
    EXPECT_GE(x.p, 64);
    EXPECT_LE(x.p, 84);
  }
}

TEST(GerarNotas, TamanhoRepeteAProgressao) {
  const auto oito = gerarNotas("pad", LA_MENOR, 8, constante(0));
  ASSERT_EQ(oito.size(), 24u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(oito[i].p, oito[i + 12].p);
    EXPECT_EQ(oito[i].t + 64, oito[i + 12].t);
  }
  const auto um = gerarNotas("pad", LA_MENOR, 1, constante(0));
  ASSERT_EQ(um.size(), 3u);
  EXPECT_EQ(um[0].p, 57);
  EXPECT_TRUE(gerarNotas("pad", LA_MENOR, 0, constante(0)).empty());
  // maior: a primeira progressão começa na tônica e vai ao V
  const auto c = gerarNotas("pad", {0, velmo::ModoEscala::Maior}, 2, constante(0));
  EXPECT_EQ(c[0].p, 60);
  EXPECT_EQ(c[3].p, 55);  // sol, grau 4, já dentro de 52…72
}

TEST(Fonte, ValoresForaDeZeroAUmNaoEscapamDasListas) {
  const double ruins[] = {1.0, 7.5, -3.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (double v : ruins) {
    for (const char* tipo : {"baixo", "stab", "pad", "lead"}) {
      const auto n = gerarNotas(tipo, LA_MENOR, 4, constante(v));
      EXPECT_FALSE(n.empty()) << tipo << " " << v;
    }
    EXPECT_EQ(gerarBatida("Drop", constante(v)).vozes.size(), 5u);
  }
  // a mesma semente, a mesma ideia
  auto a = gerarNotas("lead", LA_MENOR, 4, aleatorioComSemente(42));
  auto b = gerarNotas("lead", LA_MENOR, 4, aleatorioComSemente(42));
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].p, b[i].p);
  const auto f = aleatorioComSemente(1);
  for (int i = 0; i < 1000; ++i) {
    const double x = f();
    ASSERT_TRUE(x >= 0 && x < 1);
  }
}
