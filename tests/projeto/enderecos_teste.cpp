// Endereços de tudo o que o usuário move: a mesma tabela serve o mixer, o painel do
// instrumento, os efeitos, a automação, o mapa da controladora e o assistente.
#include <gtest/gtest.h>

#include <cmath>

#include "projeto/efeitos_tabela.h"
#include "projeto/enderecos.h"

namespace velmo {
namespace {

Projeto projetoDeTeste() {
  Projeto p = projetoVazio();  // bateria + synth
  Faixa s = faixaNova("sampler", 2);
  s.id = "fs";
  p.faixas.push_back(s);
  p.faixas[0].id = "fb";
  p.faixas[1].id = "fy";
  Efeito e = efeitoNovo("filtro");
  e.id = "e1";
  p.faixas[1].efeitos = std::vector<Efeito>{e};
  return p;
}

TEST(Enderecos, LerEEscreverCadaTipo) {
  struct Caso {
    const char* endereco;
    double escrito, lido;  // lido depois de escrever (preso à faixa do controle)
    const char* texto;     // texto do valor lido
  };
  const Caso casos[] = {
      {"mestre", 2.0, 1.2, "120"},
      {"m:fy:vol", 0.72, 0.72, "72"},
      {"m:fy:pan", -0.3, -0.3, "E30"},
      {"m:fy:pan", 0.004, 0.004, "C"},
      {"m:fy:duck", 0.7, 0.7, "70"},
      {"m:fb:rev", -1, 0, "0"},
      {"som:fb:tom", 3, 3, "+3"},
      {"som:fb:swing", 90, 60, "60%"},
      {"som:fy:corte", 20000, 8000, "8000Hz"},
      {"som:fs:corte", 20000, 18000, "18000Hz"},  // o sampler abre mais o filtro
      {"som:fy:pos", 0.43, 0.43, "quadrada"},
      {"som:fy:ataque", 0.0123, 0.0123, "0.012"},
      {"som:fs:transpor", -30, -24, "-24"},
      {"fx:fy:e1:freq", 1200, 1200, "1.2 kHz"},
  };
  for (const auto& c : casos) {
    Projeto p = projetoDeTeste();
    ASSERT_TRUE(escreverValor(p, c.endereco, c.escrito)) << c.endereco;
    auto v = lerValor(p, c.endereco);
    ASSERT_TRUE(v) << c.endereco;
    EXPECT_NEAR(*v, c.lido, 1e-12) << c.endereco;
    EXPECT_EQ(textoValor(p, c.endereco, *v), c.texto) << c.endereco;
  }
}

TEST(Enderecos, EscreverMexeSoNoLugarCerto) {
  Projeto p = projetoDeTeste();
  const Projeto antes = p;
  ASSERT_TRUE(escreverValor(p, "fx:fy:e1:freq", 500));
  Projeto esperado = antes;
  definirParam((*esperado.faixas[1].efeitos)[0].p, "freq", 500.0);
  EXPECT_EQ(p, esperado);
  ASSERT_TRUE(escreverValor(p, "som:fb:decai", 1.5));
  EXPECT_EQ(p.faixas[0].som->decai, 1.5);
  EXPECT_EQ(p.faixas[1].som, antes.faixas[1].som);
}

TEST(Enderecos, EnderecosQueNaoExistemNaoMudamNada) {
  const char* ruins[] = {"",          "mestre:",        "m:fy",          "m:fy:vol:x", "m:nao:vol",
                         "m:fb:duck",  // bateria não bombeia
                         "m:fy:mudo", "som:fy:tom",     "som:fb:corte",  "fx:fy:e9:freq",
                         "fx:fy:e1:tipo",  // escolha, não número
                         "x:fy:vol",  "fx::e1:freq",    "som:fy:"};
  for (const char* r : ruins) {
    Projeto p = projetoDeTeste();
    const Projeto antes = p;
    EXPECT_FALSE(escreverValor(p, r, 0.5)) << r;
    EXPECT_FALSE(lerValor(p, r)) << r;
    EXPECT_FALSE(controle(p, r)) << r;
    EXPECT_EQ(p, antes) << r;
  }
  Projeto p = projetoDeTeste();
  EXPECT_FALSE(escreverValor(p, "m:fy:vol", std::nan("")));
  EXPECT_FALSE(escreverValor(p, "mestre", INFINITY));
}

TEST(Enderecos, ControlesDoProjetoEChaveDeAutomacao) {
  const Projeto p = projetoDeTeste();
  const auto todos = controles(p);
  ASSERT_FALSE(todos.empty());
  EXPECT_EQ(todos.front().endereco, "mestre");
  // Cada controle se lê e se descreve pelo próprio endereço, e a faixa contém o valor atual.
  for (const auto& c : todos) {
    auto v = lerValor(p, c.endereco);
    ASSERT_TRUE(v) << c.endereco;
    EXPECT_GE(*v, c.min) << c.endereco;
    EXPECT_LE(*v, c.max) << c.endereco;
    EXPECT_EQ(controle(p, c.endereco)->nome, c.nome);
    EXPECT_FALSE(textoValor(p, c.endereco, *v).empty()) << c.endereco;
  }
  // A automação e os endereços falam da mesma coisa.
  EXPECT_EQ(controle(p, "m:fy:vol")->chaveAuto, "vol");
  EXPECT_EQ(controle(p, "som:fy:corte")->chaveAuto, "som:corte");
  EXPECT_EQ(controle(p, "fx:fy:e1:freq")->chaveAuto, "fx:e1:freq");
  EXPECT_FALSE(controle(p, "m:fy:duck")->chaveAuto);
  EXPECT_FALSE(controle(p, "som:fy:vozes")->chaveAuto);
  for (const auto& c : todos)
    if (c.chaveAuto) {
      const std::string fid = lerEndereco(c.endereco)->faixa;
      const Faixa& f = *std::find_if(p.faixas.begin(), p.faixas.end(), [&](const Faixa& x) { return x.id == fid; });
      EXPECT_TRUE(alvo(f, *c.chaveAuto)) << c.endereco;
    }
}

TEST(Enderecos, IdaEVoltaDoTexto) {
  for (const char* t : {"mestre", "m:f1:vol", "som:f2:corte", "fx:f3:e4:mix"}) {
    auto e = lerEndereco(t);
    ASSERT_TRUE(e) << t;
    EXPECT_EQ(textoEndereco(*e), t);
  }
}

}  // namespace
}  // namespace velmo
