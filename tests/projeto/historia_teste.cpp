#include <gtest/gtest.h>

#include "projeto/demo.h"
#include "projeto/historia.h"

using namespace velmo;

static Projeto comNome(const std::string& n) {
  Projeto p = projetoVazio();
  p.nome = n;
  return p;
}

TEST(Historia, LimiteDe120) {
  Historia h;
  for (int i = 0; i < 121; ++i) h.marcar(comNome(std::to_string(i)));
  EXPECT_EQ(h.atras().size(), 120u);
  Projeto atual = comNome("atual");
  std::string ultimo;
  while (auto p = h.desfazer(atual)) {
    ultimo = p->nome;
    atual = *p;
  }
  EXPECT_EQ(ultimo, "1");  // o estado "0" não volta mais
}

TEST(Historia, DesfazerRefazer) {
  Historia h;
  Projeto a = projetoDemo();
  h.marcar(a);
  Projeto b = a;
  b.faixas.erase(b.faixas.begin() + 2);  // apaga o Stab
  auto volta = h.desfazer(b);
  ASSERT_TRUE(volta);
  EXPECT_EQ(*volta, a);
  EXPECT_EQ(volta->faixas[2].nome, "Stab");
  EXPECT_TRUE(volta->faixas[2].autos);
  auto ida = h.refazer(*volta);
  ASSERT_TRUE(ida);
  EXPECT_EQ(*ida, b);
  EXPECT_EQ(h.atras().size(), 1u);
  EXPECT_TRUE(h.frente().empty());
  // Marca nova depois de desfazer esvazia o refazer.
  h.desfazer(*ida);
  EXPECT_EQ(h.frente().size(), 1u);
  h.marcar(a);
  EXPECT_TRUE(h.frente().empty());
}

TEST(Historia, VaziaNaoMudaNada) {
  Historia h;
  EXPECT_FALSE(h.desfazer(projetoVazio()));
  EXPECT_FALSE(h.refazer(projetoVazio()));
  EXPECT_TRUE(h.atras().empty());
  EXPECT_TRUE(h.frente().empty());
  h.empurrar(textoProjeto(comNome("gesto")));
  EXPECT_EQ(h.desfazer(projetoVazio())->nome, "gesto");
}
