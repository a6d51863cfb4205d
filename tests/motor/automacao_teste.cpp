// Alvos, mapeamento, leitura das pistas e texto da automação.
#include <gtest/gtest.h>

#include "motor/automacao.h"
#include "projeto/efeitos_tabela.h"

using namespace velmo;

namespace {
Faixa comEfeitos(const char* tipo, std::vector<Efeito> efs) {
  Faixa f = faixaNova(tipo);
  f.efeitos = std::move(efs);
  return f;
}
Efeito ef(const char* tipo, const char* id) {
  Efeito e = efeitoNovo(tipo);
  e.id = id;
  return e;
}
}  // namespace

TEST(Automacao, RealENormDaFrequenciaDoFiltro) {
  Faixa f = comEfeitos("synth", {ef("filtro", "e1")});
  auto a = alvo(f, "fx:e1:freq");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nome, "Filtro: frequência");
  EXPECT_TRUE(a->log);
  EXPECT_NEAR(real(*a, 0.33), 300, 5);
  EXPECT_NEAR(real(*a, 0.85), 7200, 60);
  EXPECT_NEAR(norm(*a, 300), 0.33, 0.005);
  EXPECT_DOUBLE_EQ(norm(*a, 1e6), 1);
  EXPECT_DOUBLE_EQ(norm(*a, 1), 0);

  auto pan = alvo(f, "pan");
  ASSERT_TRUE(pan);
  EXPECT_DOUBLE_EQ(real(*pan, 0.5), 0);
  EXPECT_DOUBLE_EQ(norm(*pan, -3), 0);
  EXPECT_DOUBLE_EQ(norm(*pan, 3), 1);
}

TEST(Automacao, AlvosPorTipoDeFaixa) {
  Faixa f = comEfeitos("synth", {ef("reverb", "r1"), ef("filtro", "f1")});
  f.efeitos->at(1).liga = false;  // desligado ainda oferece alvos
  std::vector<std::string> chaves;
  for (auto& a : alvos(f)) chaves.push_back(a.chave);
  std::vector<std::string> esperado = {"vol",       "pan",          "rev",        "eco",       "som:corte",
                                       "som:reso",  "som:env",      "som:pos",    "fx:r1:brilho", "fx:r1:mix",
                                       "fx:f1:freq", "fx:f1:reso",  "fx:f1:lfo"};
  EXPECT_EQ(chaves, esperado);
  EXPECT_EQ(alvo(f, "fx:r1:mix")->nome, "Reverb: mistura");
  EXPECT_EQ(alvo(f, "fx:r1:brilho")->nome, "Reverb: brilho");
  EXPECT_FALSE(alvo(f, "fx:r1:tamanho"));
  EXPECT_FALSE(alvo(f, "fx:f1:tipo"));
  EXPECT_FALSE(alvo(f, "fx:sumiu:freq"));
  EXPECT_FALSE(alvo(f, "qualquer"));

  Faixa s = faixaNova("sampler");
  auto c = alvo(s, "som:corte");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nome, "Sampler: filtro");
  EXPECT_DOUBLE_EQ(c->max, 18000);
  EXPECT_FALSE(alvo(s, "som:env"));
  EXPECT_EQ(alvos(faixaNova("bateria")).size(), 4u);
  Faixa e = comEfeitos("bateria", {ef("eco", "d1")});
  EXPECT_EQ(alvo(e, "fx:d1:volta")->nome, "Delay: repetições");
}

TEST(Automacao, LeituraDaPista) {
  std::vector<Ponto> pista = {{256, 0.35}, {383, 0.9}, {384, 0.6}};
  struct { double n, v; } casos[] = {{0, 0.35}, {256, 0.35}, {383, 0.9}, {384, 0.6}, {1000, 0.6},
                                     {319.5, 0.35 + 0.55 * 63.5 / 127}};
  for (auto& c : casos) EXPECT_NEAR(*emCasa(pista, c.n), c.v, 1e-12) << c.n;
  EXPECT_DOUBLE_EQ(*emCasa({{40, 0.2}}, 0), 0.2);
  EXPECT_DOUBLE_EQ(*emCasa({{40, 0.2}}, 9999), 0.2);
  EXPECT_FALSE(emCasa({}, 3));
  // Dois pontos no mesmo passo: vale o segundo.
  EXPECT_DOUBLE_EQ(*emCasa({{0, 0}, {10, 1}, {10, 0.5}, {20, 0.5}}, 10), 1);
}

TEST(Automacao, Texto) {
  Alvo pan{"pan", "Pan", -1, 1, false, "pan"}, vol{"vol", "Volume", 0, 1, false, "%"};
  Alvo hz{"x", "x", 40, 18000, true, "Hz"}, db{"x", "x", -15, 15, false, "dB"}, nada{"x", "x", 0, 1, false, ""};
  EXPECT_EQ(texto(pan, 0.004), "centro");
  EXPECT_EQ(texto(pan, -0.25), "esquerda 25");
  EXPECT_EQ(texto(pan, 1), "direita 100");
  EXPECT_EQ(texto(hz, 7200), "7.2 kHz");
  EXPECT_EQ(texto(hz, 300.4), "300 Hz");
  EXPECT_EQ(texto(db, -6.5), "-6.5 dB");
  EXPECT_EQ(texto(vol, 0.5), "50%");
  EXPECT_EQ(texto(nada, 0.5), "0.5");
  EXPECT_EQ(texto(nada, 3), "3");
  EXPECT_EQ(texto(nada, 1.237), "1.24");
}

TEST(Automacao, ValoresEmAgrupa) {
  Faixa f = comEfeitos("synth", {ef("filtro", "e1")});
  f.autos = Autos{{"vol", {{0, 1}}},
                  {"som:corte", {{0, 0}, {16, 1}}},
                  {"fx:e1:freq", {{0, 1}}},
                  {"fx:apagado:freq", {{0, 1}}},
                  {"pan", {}}};
  auto v = valoresEm(f, 8);
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->som.at("corte"), 60 * std::pow(8000.0 / 60, 0.5), 1e-9);
  EXPECT_DOUBLE_EQ(v->fx.at("e1").at("freq"), 18000);
  EXPECT_EQ(v->fx.size(), 1u);
  // Só pistas do mixer: achou, mas os grupos ficam vazios.
  Faixa g = faixaNova("bateria");
  g.autos = Autos{{"vol", {{0, 0.5}}}};
  auto w = valoresEm(g, 0);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->fx.empty() && w->som.empty());
  g.autos = Autos{{"fx:x:y", {{0, 0.5}}}};
  EXPECT_FALSE(valoresEm(g, 0));
}
