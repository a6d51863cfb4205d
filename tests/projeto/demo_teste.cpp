#include <gtest/gtest.h>

#include <set>

#include "projeto/demo.h"
#include "projeto/efeitos_tabela.h"

using namespace velmo;

TEST(Demo, Estrutura) {
  Projeto p = projetoDemo();
  EXPECT_EQ(p.nome, "Demo Velmo");
  EXPECT_EQ(p.compassos, 48);
  EXPECT_EQ(p.loop.ini, 24);
  EXPECT_EQ(p.loop.fim, 32);
  ASSERT_EQ(p.faixas.size(), 5u);
  const char* nomes[] = {"Bateria", "Baixo", "Stab", "Pad", "Áudio"};
  const char* cores[] = {"#ff5d5d", "#38c9a0", "#b07cff", "#5fd3ff", "#ffb020"};
  size_t clipes[] = {5, 2, 1, 2, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.faixas[i].nome, nomes[i]);
    EXPECT_EQ(p.faixas[i].cor, cores[i]);
    EXPECT_EQ(p.faixas[i].clipes.size(), clipes[i]) << nomes[i];
  }
  EXPECT_EQ(p.faixas[0].som->swing, 18);
  EXPECT_EQ(p.faixas[1].som->preset, "baixo");
  EXPECT_EQ(p.faixas[2].som->preset, "stab");
  EXPECT_EQ(p.faixas[2].som->nome, "Stab");
  EXPECT_DOUBLE_EQ(p.faixas[2].vol, 0.7);
  EXPECT_EQ(p.faixas[1].clipes[0].notas->size(), 32u);
  EXPECT_EQ(p.faixas[2].clipes[0].notas->size(), 24u);
  EXPECT_EQ(p.faixas[3].clipes[0].notas->size(), 12u);
  // Primeiro par do baixo: Lá1 no passo 2 forte e no 3 fraco.
  auto& nb = *p.faixas[1].clipes[0].notas;
  EXPECT_EQ(nb[0].p, 33);
  EXPECT_EQ(nb[0].t, 2);
  EXPECT_EQ(nb[0].v, 0.95);
  EXPECT_EQ(nb[1].t, 3);
  EXPECT_EQ(nb[31].p, 28);
  EXPECT_EQ(nb[31].t, 63);
}

TEST(Demo, IntroEOutroSoBateria) {
  Projeto p = projetoDemo();
  for (size_t i = 1; i < p.faixas.size(); ++i)
    for (auto& c : p.faixas[i].clipes) {
      EXPECT_GE(c.ini, 8);
      EXPECT_LE(c.ini + c.comp, 40);
    }
  // Hats fracos nos passos ímpares de groove e cheio.
  auto& hat = *p.faixas[0].clipes[1].padrao->voz("hat");
  for (int s : {3, 7, 11, 15}) EXPECT_EQ(hat[s], 2);
  auto& perc = *p.faixas[0].clipes[3].padrao->voz("perc");
  EXPECT_EQ(perc, (std::vector<int>{0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 2, 0, 1}));
}

TEST(Demo, EfeitosEAutomacao) {
  Projeto p = projetoDemo();
  auto& fx = *p.faixas[0].efeitos;
  ASSERT_EQ(fx.size(), 2u);
  EXPECT_EQ(std::get<double>(*param(fx[0].p, "corte")), 30);
  EXPECT_EQ(std::get<double>(*param(fx[1].p, "limiar")), -14);
  EXPECT_EQ(std::get<double>(*param(fx[1].p, "soltura")), 120);  // padrão mantido
  auto& filtro = (*p.faixas[2].efeitos)[0];
  EXPECT_EQ(std::get<std::string>(*param(filtro.p, "ritmo")), "4");
  std::string chave = "fx:" + filtro.id + ":freq";
  ASSERT_NE(p.faixas[2].auto_(chave), nullptr);
  EXPECT_EQ(*p.faixas[2].auto_(chave), (std::vector<Ponto>{{384, 0.33}, {512, 0.85}}));
  EXPECT_EQ(p.faixas[2].autoVer, chave);
  EXPECT_EQ(p.faixas[2].autoAberta, true);
  EXPECT_EQ(*p.faixas[3].auto_("vol"), (std::vector<Ponto>{{256, 0.35}, {383, 0.9}, {384, 0.6}}));
  EXPECT_FALSE(p.faixas[3].autoAberta);
  EXPECT_FALSE(p.faixas[3].efeitos);
}

TEST(Demo, IdsNovosACadaChamada) {
  auto ids = [](const Projeto& p) {
    std::set<std::string> s;
    for (auto& f : p.faixas) {
      s.insert(f.id);
      for (auto& c : f.clipes) s.insert(c.id);
      if (f.efeitos)
        for (auto& e : *f.efeitos) s.insert(e.id);
    }
    return s;
  };
  auto a = ids(projetoDemo()), b = ids(projetoDemo());
  EXPECT_EQ(a.size(), 5u + 10u + 5u);
  for (auto& id : a) EXPECT_FALSE(b.count(id)) << id;
}
