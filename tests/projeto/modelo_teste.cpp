#include <gtest/gtest.h>

#include <set>

#include "projeto/efeitos_tabela.h"
#include "projeto/musica.h"
#include "projeto/projeto.h"
#include "projeto/sons.h"

using namespace velmo;

TEST(Modelo, FaixaNovaPorTipo) {
  Faixa s = faixaNova("synth", 9);
  EXPECT_EQ(s.cor, "#4f8cff");
  EXPECT_EQ(s.nome, "Baixo");
  EXPECT_DOUBLE_EQ(s.duck, 0.7);
  ASSERT_TRUE(s.som);
  EXPECT_EQ(s.som->preset, "baixo");
  EXPECT_EQ(s.som->nome, "Baixo rolando");
  EXPECT_EQ(s.som->papel, "baixo");
  EXPECT_FALSE(s.som->pos);

  Faixa b = faixaNova("bateria");
  EXPECT_EQ(b.nome, "Bateria");
  EXPECT_EQ(b.som->tom, 0);
  EXPECT_EQ(b.som->decai, 1);
  EXPECT_EQ(b.som->swing, 0);
  EXPECT_DOUBLE_EQ(b.duck, 0);

  Faixa sp = faixaNova("sampler", 2);
  EXPECT_EQ(sp.nome, "Sampler");
  EXPECT_EQ(sp.som->preset, "sampler");
  ASSERT_TRUE(sp.som->amostra.has_value());
  EXPECT_FALSE(sp.som->amostra->has_value());  // presente e nulo

  Faixa a = faixaNova("audio", 3);
  EXPECT_EQ(a.nome, "Áudio");
  EXPECT_FALSE(a.som);
  EXPECT_EQ(a.cor, "#ffb020");
}

TEST(Modelo, FaixaNovaExtraSubstituiCampos) {
  Faixa f = faixaNova("synth", 1, Json{{"nome", "Stab"}, {"vol", 0.7}, {"rev", 0.2}});
  EXPECT_EQ(f.nome, "Stab");
  EXPECT_DOUBLE_EQ(f.vol, 0.7);
  EXPECT_DOUBLE_EQ(f.rev, 0.2);
  EXPECT_EQ(f.som->preset, "baixo");
}

TEST(Modelo, ClipeNovo) {
  Faixa s = faixaNova("synth");
  EXPECT_EQ(clipeNovo(s, 0, 2).len, 2);
  EXPECT_EQ(clipeNovo(s, 0, 8).len, 4);
  EXPECT_TRUE(clipeNovo(s, 0).notas->empty());

  Faixa b = faixaNova("bateria");
  Clipe c = clipeNovo(b, 4, 8);
  ASSERT_TRUE(c.padrao);
  EXPECT_EQ(c.padrao->vozes.size(), VOZES.size());
  std::vector<int> kick(16, 0), hat(16, 0);
  for (int i : {0, 4, 8, 12}) kick[i] = 1;
  for (int i : {2, 6, 10, 14}) hat[i] = 1;
  EXPECT_EQ(*c.padrao->voz("kick"), kick);
  EXPECT_EQ(*c.padrao->voz("hat"), hat);
  EXPECT_EQ(*c.padrao->voz("perc"), std::vector<int>(16, 0));

  Clipe au = clipeNovo(faixaNova("audio"), 0, 4);
  EXPECT_FALSE(au.padrao);
  EXPECT_FALSE(au.notas);
}

TEST(Modelo, ProjetoVazio) {
  Projeto p = projetoVazio();
  EXPECT_EQ(p.nome, "Faixa nova");
  EXPECT_EQ(p.bpm, 124);
  EXPECT_EQ(p.compassos, 64);
  EXPECT_EQ(p.tom.raiz, 9);
  EXPECT_EQ(p.tom.modo, ModoEscala::Menor);
  ASSERT_EQ(p.secoes.size(), 5u);
  EXPECT_EQ(p.secoes[3].nome, "Drop");
  EXPECT_EQ(p.secoes[3].ini, 40);
  EXPECT_EQ(p.secoes[3].comp, 16);
  ASSERT_EQ(p.faixas.size(), 2u);
  EXPECT_EQ(p.faixas[0].tipo, TipoFaixa::Bateria);
  ASSERT_EQ(p.faixas[0].clipes.size(), 1u);
  EXPECT_EQ(p.faixas[0].clipes[0].comp, 8);
  EXPECT_EQ(p.faixas[1].tipo, TipoFaixa::Synth);
  EXPECT_EQ(p.faixas[1].cor, CORES[1]);
}

TEST(Modelo, NovoIdDiferenteNoMesmoMilissegundo) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(novoId("c"));
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(novoId("f").front(), 'f');
}

TEST(Modelo, ClipeEmPegaOPrimeiroQueCobre) {
  Faixa f = faixaNova("synth");
  f.clipes.push_back(clipeNovo(f, 2, 4));  // passos 32..95
  f.clipes.push_back(clipeNovo(f, 4, 4));  // sobreposto: 64..127
  EXPECT_EQ(clipeEm(f, 31), nullptr);
  EXPECT_EQ(clipeEm(f, 32), &f.clipes[0]);
  EXPECT_EQ(clipeEm(f, 70), &f.clipes[0]);
  EXPECT_EQ(clipeEm(f, 96), &f.clipes[1]);
  EXPECT_EQ(clipeEm(f, 128), nullptr);
  EXPECT_TRUE(temNotas(f));
  EXPECT_FALSE(temNotas(faixaNova("bateria")));
}

TEST(Modelo, MudarRaizTranspoeSoSynths) {
  struct Caso {
    int de, para, d;
  } casos[] = {{9, 0, 3}, {9, 5, -4}, {0, 6, 6}, {0, 7, -5}, {4, 4, 0}};
  for (auto c : casos) {
    Projeto p = projetoVazio();
    p.tom.raiz = c.de;
    Faixa synth = faixaNova("synth", 1), sampler = faixaNova("sampler", 2);
    Clipe cs = clipeNovo(synth, 0);
    cs.notas->push_back(Nota{60, 0, 1, 0.9});
    synth.clipes.push_back(cs);
    synth.vivo = std::vector<std::optional<Clipe>>{cs};
    sampler.clipes.push_back(cs);
    p.faixas = {synth, sampler};
    mudarRaiz(p, c.para);
    EXPECT_EQ(p.tom.raiz, c.para);
    EXPECT_EQ((*p.faixas[0].clipes[0].notas)[0].p, 60 + c.d) << c.de << "→" << c.para;
    EXPECT_EQ((*(*p.faixas[0].vivo)[0]->notas)[0].p, 60) << "vivo não se move";
    EXPECT_EQ((*p.faixas[1].clipes[0].notas)[0].p, 60) << "sampler não se move";
  }
}

TEST(Sons, PapelEPresets) {
  Som acid = *somDoPreset("acid");
  EXPECT_EQ(papel(&acid), "baixo");
  Som sampler = SAMPLER;
  EXPECT_EQ(papel(&sampler), "stab");
  Som estranho;
  estranho.preset = "pad";
  EXPECT_EQ(papel(&estranho), "pad");
  EXPECT_EQ(papel(nullptr), "stab");
  EXPECT_EQ(SONS.size(), 17u);
  EXPECT_EQ(SONS.front().chave, "baixo");
  EXPECT_EQ(SONS.back().chave, "padTabela");
  EXPECT_EQ(*somDoPreset("sino")->pos, 1);
  EXPECT_EQ(*somDoPreset("marimba")->pos, 0.07);
}

TEST(Efeitos, TabelaEPadroes) {
  Params f = valorPadrao("filtro");
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].first, "tipo");
  EXPECT_EQ(std::get<std::string>(f[0].second), "passa-baixa");
  EXPECT_EQ(std::get<double>(f[1].second), 8000);
  EXPECT_EQ(std::get<double>(f[2].second), 1);
  EXPECT_EQ(std::get<double>(f[3].second), 0);
  EXPECT_EQ(std::get<std::string>(f[4].second), "1");
  EXPECT_TRUE(valorPadrao("nada").empty());
  EXPECT_EQ(EFEITOS.size(), 8u);
  EXPECT_EQ(paramEfeito("comp", "razao")->unidade, ":1");
}

TEST(Musica, NomesEscalasCamelot) {
  EXPECT_EQ(nomeNota(60), "C4");
  EXPECT_EQ(nomeNota(33), "A1");
  EXPECT_EQ(nomeNota(0), "C-1");
  EXPECT_TRUE(naEscala(57, Tom{9, ModoEscala::Menor}));
  EXPECT_FALSE(naEscala(58, Tom{9, ModoEscala::Menor}));
  EXPECT_EQ(camelot(Tom{9, ModoEscala::Menor}), "8A");
  EXPECT_EQ(camelot(Tom{0, ModoEscala::Maior}), "8B");
  EXPECT_EQ(camelot(Tom{11, ModoEscala::Maior}), "1B");
}
