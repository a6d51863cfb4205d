// A matemática do transporte sem áudio: swing, qual clipe, fila ao vivo, posição, clipes de áudio.
#include <gtest/gtest.h>

#include "motor/agenda.h"

using namespace velmo;

TEST(Agenda, SwingAtrasaOsImpares) {
  const double d16 = duracaoPasso(120);
  EXPECT_DOUBLE_EQ(d16, 0.125);
  EXPECT_DOUBLE_EQ(atrasoSwing(50, 1, d16), 0.03125);
  EXPECT_DOUBLE_EQ(atrasoSwing(50, 15, d16), 0.03125);
  EXPECT_DOUBLE_EQ(atrasoSwing(50, 0, d16), 0);
  EXPECT_DOUBLE_EQ(atrasoSwing(50, 6, d16), 0);
  EXPECT_DOUBLE_EQ(atrasoSwing(0, 3, d16), 0);
  EXPECT_DOUBLE_EQ(atrasoSwing(std::nan(""), 3, d16), 0);
}

TEST(Agenda, AndamentoForaDaFaixa) {
  EXPECT_DOUBLE_EQ(bpmSeguro(124), 124);
  EXPECT_DOUBLE_EQ(bpmSeguro(0), 60);
  EXPECT_DOUBLE_EQ(bpmSeguro(1e9), 200);
  EXPECT_DOUBLE_EQ(bpmSeguro(std::nan("")), 124);
}

TEST(Agenda, QualNoArranjoENoVivo) {
  Faixa f = faixaNova("synth");
  f.id = "f1";
  f.clipes = {clipeNovo(f, 2, 2), clipeNovo(f, 3, 4)};  // sobrepostos: vale o primeiro
  EXPECT_FALSE(qual(f, 31, nullptr));
  auto o = qual(f, 40, nullptr);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->cl, &f.clipes[0]);
  EXPECT_EQ(o->local, 8);
  EXPECT_EQ(qual(f, 64, nullptr)->cl, &f.clipes[1]);

  Clipe vivo = clipeNovo(f, 0, 2);
  vivo.id = "v1";
  f.vivo = std::vector<std::optional<Clipe>>{std::nullopt, vivo};
  EstadoVivo ev;
  EXPECT_FALSE(qual(f, 40, &ev));  // nada lançado: o arranjo não toca
  ev.tocando["f1"] = {"v1", 48};
  EXPECT_EQ(qual(f, 48, &ev)->local, 0);
  EXPECT_EQ(qual(f, 48 + 33, &ev)->local, 1);  // repete a cada 2 compassos
  ev.tocando["f1"] = {"sumiu", 48};
  EXPECT_FALSE(qual(f, 50, &ev));
}

TEST(Agenda, FilaAoVivoNaLinhaDeCompasso) {
  EstadoVivo ev;
  ev.enfileirar("a", "c1");
  ev.enfileirar("b", std::string("c2"));
  ev.enfileirar("a", "c3");  // substitui no mesmo lugar
  EXPECT_TRUE(ev.trocar(37).empty());  // meio do compasso: nada
  ASSERT_EQ(ev.fila.size(), 2u);
  auto calar = ev.trocar(48);
  EXPECT_EQ(calar, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ev.fila.empty());
  EXPECT_EQ(ev.tocando.at("a").id, "c3");
  EXPECT_EQ(ev.tocando.at("a").desde, 48);
  ev.enfileirar("a", std::nullopt);
  ev.trocar(64);
  EXPECT_FALSE(ev.tocando.count("a"));
  ASSERT_EQ(ev.log.size(), 3u);
  EXPECT_EQ(ev.log[2], (EstadoVivo::Registro{"a", std::nullopt, 64}));
  EXPECT_TRUE(ev.trocar(80).empty());  // fila vazia
}

TEST(Agenda, PosicaoEMarcas) {
  const double d16 = 0.125;
  EXPECT_DOUBLE_EQ(posicaoEm({}, 5, d16), 0);
  std::vector<Marca> m = {{1.08, 40}};
  EXPECT_DOUBLE_EQ(posicaoEm(m, 1.0, d16), 40);  // antes do primeiro passo soar
  m.push_back({1.205, 41});
  EXPECT_DOUBLE_EQ(posicaoEm(m, 1.08 + 0.0625, d16), 40.5);
  EXPECT_DOUBLE_EQ(posicaoEm(m, 9, d16), 42);  // no máximo um passo além da marca
  std::vector<Marca> v;
  for (int i = 0; i < 40; ++i) v.push_back({i * 0.125, i});
  podarMarcas(v, 4.0);
  EXPECT_GE(v.size(), 2u);
  EXPECT_GE(v[1].t, 3.0);
  EXPECT_LT(v[0].t, 3.0);
  std::vector<Marca> duas = {{0, 0}, {0.1, 1}};
  podarMarcas(duas, 100);
  EXPECT_EQ(duas.size(), 2u);
}

TEST(Agenda, PlanoDoClipeDeAudio) {
  Clipe c;
  c.ini = 2;
  c.comp = 4;
  c.offset = 0.5;
  const double d16 = duracaoPasso(120);
  // Começando 8 passos dentro, na razão 1.
  auto p = planoAudio(c, d16, 1, false, 30, 8);
  EXPECT_TRUE(p.toca);
  EXPECT_DOUBLE_EQ(p.offset, 0.5 + 8 * 0.125);
  EXPECT_DOUBLE_EQ(p.resta, (64 - 8) * 0.125);
  EXPECT_DOUBLE_EQ(p.taxa, 1);
  // Seguindo o andamento sem esticar: o áudio anda r vezes mais rápido.
  p = planoAudio(c, d16, 1.25, false, 30, 8);
  EXPECT_DOUBLE_EQ(p.offset, 0.5 + 8 * 0.125 * 1.25);
  EXPECT_DOUBLE_EQ(p.taxa, 1.25);
  // Esticado: a posição no buffer esticado divide por r, e toca a 1.
  p = planoAudio(c, d16, 1.25, true, 30, 8);
  EXPECT_DOUBLE_EQ(p.offset, (0.5 + 8 * 0.125 * 1.25) / 1.25);
  EXPECT_DOUBLE_EQ(p.taxa, 1);
  // Passou do fim do áudio: sem repetir nada toca; com repetir dá a volta.
  EXPECT_FALSE(planoAudio(c, d16, 1, false, 1.0, 8).toca);
  c.repetir = true;
  p = planoAudio(c, d16, 1, false, 1.0, 8);
  EXPECT_TRUE(p.toca);
  EXPECT_NEAR(p.offset, 0.5, 1e-12);
  EXPECT_FALSE(planoAudio(c, d16, 1, false, 0, 0).toca);  // buffer vazio
}
