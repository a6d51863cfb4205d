// A tabela de atalhos: a ordem, a regra de digitação e as ações que só o teclado chama.
#include <gtest/gtest.h>

#include <tuple>

#include "apoio.h"
#include "oficina/teclado.h"
#include "projeto/demo.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

Tecla letra(char c, bool comando = false, bool shift = false) {
  Tecla t;
  t.caractere = c;
  t.comando = comando;
  t.shift = shift;
  return t;
}

Tecla especial(TeclaEspecial e, bool comando = false) {
  Tecla t;
  t.especial = e;
  t.comando = comando;
  return t;
}

// Uma faixa de synth com um clipe de 4 compassos em `ini`, selecionado.
std::string clipeSelecionado(Oficina& of, int ini, int comp = 4) {
  std::string id;
  of.mudar([&](Projeto& p) {
    Faixa f = faixaNova("synth", int(p.faixas.size()));
    Clipe c = clipeNovo(f, ini, comp);
    id = c.id;
    f.clipes.push_back(c);
    of.est.sel = {f.id, id};
    p.faixas.push_back(std::move(f));
  });
  return id;
}

}  // namespace

TEST(Teclado, TabelaEmOrdemComARegraDeDigitacao) {
  Bancada b;
  Oficina& of = *b.of;
  of.iniciar();
  of.est.sel.c.reset();
  const FocoTeclado livre{}, digitando{true, false}, relatorio{false, true};
  using E = TeclaEspecial;
  struct Caso {
    const char* nome;
    Tecla tecla;
    FocoTeclado foco;
    const char* acao;
  } sem[] = {
      {"⌘Z", letra('z', true), livre, "desfazer"},
      {"⌘Z digitando", letra('z', true), digitando, "desfazer"},
      {"⌘⇧Z digitando", letra('Z', true, true), digitando, "refazer"},
      {"⌘S com o relatório", letra('s', true), relatorio, "salvar"},
      {"⌘L digitando", letra('l', true), digitando, "loop-selecao"},
      {"Espaço", especial(E::Espaco), livre, "tocar"},
      {"Espaço digitando", especial(E::Espaco), digitando, ""},
      {"Espaço com o relatório", especial(E::Espaco), relatorio, ""},
      {"Tab", especial(E::Tab), livre, "vivo"},
      {"Tab com o relatório", especial(E::Tab), relatorio, ""},
      {"1 fora do Ao vivo", letra('1'), livre, ""},
      {"Escape sem seleção", especial(E::Escape), livre, ""},
      {"Home", especial(E::Home), livre, "inicio"},
      {"r", letra('r'), livre, "gravar"},
      {"L maiúsculo", letra('L', false, true), livre, "loop"},
      {"l digitando", letra('l'), digitando, ""},
      {"m", letra('m'), livre, "metronomo"},
      {"⌘M", letra('m', true), livre, ""},
      {"Delete sem clipe", especial(E::Delete), livre, ""},
      {"⌘D sem clipe", letra('d', true), livre, ""},
      {"d", letra('d'), livre, ""},
  };
  for (const auto& c : sem) EXPECT_EQ(acaoDaTecla(of, c.tecla, c.foco), c.acao) << c.nome;

  // Com um clipe e uma seleção de tempo, e no Ao vivo.
  clipeSelecionado(of, 0);
  of.est.selecao = SelecaoTempo{2, 4};
  alternarVivo(of);
  Tecla altL = letra('l');
  altL.alt = true;
  const Caso com[] = {
      {"1 no Ao vivo", letra('1'), livre, "cena-1"},
      {"9 no Ao vivo", letra('9'), livre, "cena-9"},
      {"0 nunca", letra('0'), livre, ""},
      {"⌘1", letra('1', true), livre, ""},
      {"1 digitando", letra('1'), digitando, ""},
      {"Escape com seleção", especial(E::Escape), livre, "limpar-selecao"},
      {"Escape com seleção digitando", especial(E::Escape), digitando, ""},
      {"Delete", especial(E::Delete), livre, "apagar-clipe"},
      {"Backspace", especial(E::Backspace), livre, "apagar-clipe"},
      {"Backspace digitando", especial(E::Backspace), digitando, ""},
      {"Delete com o relatório", especial(E::Delete), relatorio, ""},
      {"⌘D", letra('d', true), livre, "duplicar"},
      {"⌘D com o relatório", letra('d', true), relatorio, ""},
      {"Alt+L", altL, livre, ""},
  };
  for (const auto& c : com) EXPECT_EQ(acaoDaTecla(of, c.tecla, c.foco), c.acao) << c.nome;
}

TEST(Teclado, DuplicarCabeOuAvisa) {
  Bancada b;
  Oficina& of = *b.of;
  of.iniciar();
  of.mudar([](Projeto& p) { p.compassos = 64; });
  // No compasso 60, 4 compassos não cabem numa música de 64.
  clipeSelecionado(of, 60);
  const size_t passos = of.historia.atras().size();
  const Projeto antes = of.est.p;
  EXPECT_TRUE(apertarTecla(of, letra('d', true), {}));
  EXPECT_EQ(of.textoAviso(), MSG_NAO_CABE);
  EXPECT_EQ(of.est.p, antes);
  EXPECT_EQ(of.historia.atras().size(), passos);

  // No 56 a cópia vai para o 60, com id novo, selecionada, e recorta o que cobre.
  const std::string id = clipeSelecionado(of, 56);
  Faixa& f = *of.faixa(*of.est.sel.f);
  f.clipes.push_back(clipeNovo(f, 58, 4));  // o de 58 a 62: a cópia (60–64) corta o fim dele
  f.clipes.back().id = "vizinho";
  EXPECT_TRUE(apertarTecla(of, letra('d', true), {}));
  const Faixa& g = *of.faixa(*of.est.sel.f);
  ASSERT_TRUE(of.est.sel.c);
  EXPECT_NE(*of.est.sel.c, id);
  const Clipe* copia = of.clipeSel();
  ASSERT_TRUE(copia);
  EXPECT_EQ(copia->ini, 60);
  EXPECT_EQ(copia->comp, 4);
  EXPECT_EQ(copia->notas, g.clipes.front().notas);
  for (const auto& c : g.clipes)
    if (c.id == "vizinho") EXPECT_EQ(c.ini + c.comp, 60);
  // Um passo de desfazer tira a cópia.
  of.desfazer();
  EXPECT_EQ(of.faixa(g.id)->clipes.size(), 2u);
}

TEST(Teclado, ApagarClipeLoopNaSelecaoEEscape) {
  Bancada b;
  Oficina& of = *b.of;
  of.iniciar();
  // ⌘L sem seleção nem clipe: a explicação, e o loop fica.
  of.est.sel.c.reset();
  const Loop loop0 = of.est.p.loop;
  apertarTecla(of, letra('l', true), {true, false});
  EXPECT_EQ(of.textoAviso(), "Arraste numa faixa para selecionar a área, ou escolha um clipe, e aperte ⌘L.");
  EXPECT_EQ(of.est.p.loop, loop0);

  // Com o clipe: o loop vira os compassos dele, sem passo de desfazer, e o cursor vai lá.
  const std::string id = clipeSelecionado(of, 8);
  const size_t passos = of.historia.atras().size();
  apertarTecla(of, letra('l', true), {});
  EXPECT_EQ(std::tie(of.est.p.loop.ini, of.est.p.loop.fim, of.est.p.loop.ligado), std::make_tuple(8, 12, true));
  EXPECT_EQ(of.est.pos, 8 * 16);
  EXPECT_EQ(of.textoAviso(), "Loop nos compassos 9 a 12. Espaço toca.");
  EXPECT_EQ(of.historia.atras().size(), passos);

  // A seleção de tempo vale antes do clipe; Escape a apaga.
  of.est.selecao = SelecaoTempo{2, 5};
  apertarTecla(of, letra('l', true), {});
  EXPECT_EQ(std::tie(of.est.p.loop.ini, of.est.p.loop.fim, of.est.p.loop.ligado), std::make_tuple(2, 5, true));
  EXPECT_TRUE(apertarTecla(of, especial(TeclaEspecial::Escape), {}));
  EXPECT_FALSE(of.est.selecao);

  // Delete tira o clipe do arranjo e limpa a seleção do clipe; a faixa fica selecionada.
  const std::string faixa = *of.est.sel.f;
  EXPECT_TRUE(apertarTecla(of, especial(TeclaEspecial::Delete), {}));
  EXPECT_TRUE(of.faixa(faixa)->clipes.empty());
  EXPECT_FALSE(of.est.sel.c);
  EXPECT_EQ(of.est.sel.f, faixa);
  of.desfazer();
  ASSERT_EQ(of.faixa(faixa)->clipes.size(), 1u);
  EXPECT_EQ(of.faixa(faixa)->clipes[0].id, id);
}

TEST(Teclado, ComandoEscritoComoAPlataforma) {
  struct {
    const char* texto;
    const char* linux;
  } casos[] = {
      {"Selecionado: compassos 9 a 12. ⌘L toca em loop.", "Selecionado: compassos 9 a 12. Ctrl+L toca em loop."},
      {"Desfazer (⌘Z)", "Desfazer (Ctrl+Z)"},
      {"Refazer (⌘⇧Z), depois ⌘S", "Refazer (Ctrl+Shift+Z), depois Ctrl+S"},
      {"Tocar e parar (Espaço)", "Tocar e parar (Espaço)"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(textoComTeclas(c.texto, false), c.linux);
    EXPECT_EQ(textoComTeclas(c.texto, true), c.texto);
  }
}
