#include <gtest/gtest.h>

#include "oficina/arranjo.h"
#include "projeto/sons.h"

using namespace velmo;
using namespace velmo::oficina;

static Clipe clipeEm(const Faixa& f, int ini, int comp) {
  Clipe c = clipeNovo(f, ini, comp);
  return c;
}

static std::vector<std::pair<int, int>> posicoes(const Faixa& f) {
  std::vector<std::pair<int, int>> r;
  for (auto& c : f.clipes) r.emplace_back(c.ini, c.ini + c.comp);
  return r;
}

TEST(Recorte, ClipeNoMeioDeixaCaudaComNotasGiradas) {
  Faixa f = faixaNova("synth");
  Clipe longo = clipeEm(f, 0, 8);
  longo.len = 4;
  longo.notas = std::vector<Nota>{{60, 0, 1, 0.9}, {62, 16, 1, 0.9}, {64, 40, 2, std::nullopt}};
  f.clipes.push_back(longo);
  Clipe novo = clipeEm(f, 3, 2);
  f.clipes.push_back(novo);
  resolverSobreposicao(f, novo.id, 124);
  EXPECT_EQ(posicoes(f), (std::vector<std::pair<int, int>>{{0, 3}, {5, 8}, {3, 5}}));
  const Clipe& rabo = f.clipes[1];
  EXPECT_NE(rabo.id, longo.id);
  // 5 compassos = 80 passos, mod 64 = 16: a nota do passo 16 vai para o 0.
  EXPECT_EQ((*rabo.notas)[0].t, 48);
  EXPECT_EQ((*rabo.notas)[1].t, 0);
  EXPECT_EQ((*rabo.notas)[2].t, 24);
  EXPECT_EQ(f.clipes[0].id, longo.id);
  EXPECT_EQ((*f.clipes[0].notas)[1].t, 16);  // o pedaço da frente não gira
}

TEST(Recorte, CoberturaTotalFimEInicio) {
  Faixa f = faixaNova("bateria");
  Clipe a = clipeEm(f, 0, 4), b = clipeEm(f, 8, 4), c = clipeEm(f, 16, 4);
  f.clipes = {a, b, c};
  Clipe x = clipeEm(f, 0, 4);  // exatamente por cima de a
  Clipe y = clipeEm(f, 10, 4);  // cobre o fim de b
  Clipe z = clipeEm(f, 14, 4);  // cobre o começo de c
  for (auto& n : {x, y, z}) {
    f.clipes.push_back(n);
    resolverSobreposicao(f, n.id, 124);
  }
  EXPECT_EQ(posicoes(f), (std::vector<std::pair<int, int>>{{8, 10}, {18, 20}, {0, 4}, {10, 14}, {14, 18}}));
  EXPECT_EQ(f.clipes[0].id, b.id);
  EXPECT_NE(f.clipes[1].id, c.id);  // c foi trocado pela sua cauda
}

TEST(Recorte, AudioAvancaOOffset) {
  Faixa f = faixaNova("audio");
  Clipe a = clipeEm(f, 4, 8);
  a.amostra = "a1";
  a.bpmOrig = 100;
  a.ajustar = false;
  a.offset = 0.5;
  f.clipes.push_back(a);
  Clipe n = clipeEm(f, 4, 2);
  f.clipes.push_back(n);
  resolverSobreposicao(f, n.id, 120);
  ASSERT_EQ(f.clipes.size(), 2u);
  EXPECT_EQ(f.clipes[0].ini, 6);
  EXPECT_EQ(f.clipes[0].comp, 6);
  EXPECT_DOUBLE_EQ(*f.clipes[0].offset, 4.5);  // 2 compassos a 120 = 4 s
  // Com ajustar a 100 BPM de origem: r = 1.2.
  Clipe b = a;
  b.ajustar = true;
  EXPECT_DOUBLE_EQ(*cauda(f, b, 6, 6, 2, 120).offset, 0.5 + 4 * 1.2);
}

TEST(Clipes, DuploCliqueEmBlocosDeQuatro) {
  Projeto p = projetoVazio();
  p.faixas[0].clipes.clear();
  auto* c = criarClipeNoDuploClique(p, p.faixas[0], 6);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ini, 4);
  EXPECT_EQ(c->comp, 8);
  c = criarClipeNoDuploClique(p, p.faixas[1], 6);
  EXPECT_EQ(c->ini, 4);
  EXPECT_EQ(c->comp, 4);
  c = criarClipeNoDuploClique(p, p.faixas[1], 63);
  EXPECT_EQ(c->ini, 60);
  EXPECT_EQ(c->comp, 4);
  p.faixas[0].clipes.clear();
  c = criarClipeNoDuploClique(p, p.faixas[0], 62);  // bateria perto do fim: só 4 cabem
  EXPECT_EQ(c->comp, 4);
  EXPECT_FALSE(criarClipeNoDuploClique(p, p.faixas[0], 64));
}

TEST(Clipes, ArrastoPresoNaMusica) {
  EXPECT_EQ(arrastarClipe(Arrasto::Mover, 4, 4, 2, 64).ini, 6);
  EXPECT_EQ(arrastarClipe(Arrasto::Mover, 4, 4, -10, 64).ini, 0);
  EXPECT_EQ(arrastarClipe(Arrasto::Mover, 58, 4, 10, 64).ini, 60);
  EXPECT_EQ(arrastarClipe(Arrasto::Redimensionar, 60, 2, 10, 64).comp, 4);
  EXPECT_EQ(arrastarClipe(Arrasto::Redimensionar, 60, 2, -5, 64).comp, 1);
  EXPECT_EQ(compassosDoArrasto(12.9, 26), 0);
  EXPECT_EQ(compassosDoArrasto(13, 26), 1);
  EXPECT_EQ(compassosDoArrasto(-13, 26), 0);  // meio para baixo arredonda para cima
  EXPECT_EQ(compassosDoArrasto(-14, 26), -1);
}

TEST(Clipes, CopiaComAltRecortaOOriginal) {
  Faixa f = faixaNova("bateria");
  Clipe a = clipeEm(f, 0, 4);
  f.clipes.push_back(a);
  Clipe copia = a;
  copia.id = novoId("c");
  auto pos = arrastarClipe(Arrasto::Mover, a.ini, a.comp, 2, 64);
  copia.ini = pos.ini;
  f.clipes.push_back(copia);
  resolverSobreposicao(f, copia.id, 124);
  EXPECT_EQ(posicoes(f), (std::vector<std::pair<int, int>>{{0, 2}, {2, 6}}));
  EXPECT_EQ(f.clipes[0].id, a.id);
}

TEST(Faixas, SegundoSynthViraStab) {
  Projeto p = projetoVazio();
  Faixa s = faixaAdicionada(p, "synth");
  EXPECT_EQ(s.nome, "Stab");
  EXPECT_EQ(s.som->preset, "stab");
  EXPECT_DOUBLE_EQ(s.duck, 0.5);
  EXPECT_EQ(s.cor, CORES[2]);
  p.faixas.erase(p.faixas.begin() + 1);
  EXPECT_EQ(faixaAdicionada(p, "synth").nome, "Baixo");
  EXPECT_EQ(faixaAdicionada(p, "sampler").nome, "Sampler");
}

TEST(Faixas, TextosDoCabecalho) {
  Faixa f = faixaNova("synth");
  f.nome = "Baixo";
  EXPECT_EQ(mensagemFaixaApagada(f), "Faixa \"Baixo\" apagada. ⌘Z traz de volta.");
  EXPECT_EQ(dicaCabecalho(f), "synth, bombeia no kick");
  f.efeitos = std::vector<Efeito>(2);
  EXPECT_EQ(dicaCabecalho(f), "synth, bombeia no kick, 2 efeito(s)");
  EXPECT_EQ(dicaCabecalho(faixaNova("audio")), "áudio");
  EXPECT_EQ(nomeDoCampo("  Lead  ", "x"), "Lead");
  EXPECT_EQ(nomeDoCampo("   ", "Antigo"), "Antigo");
  EXPECT_EQ(proximaSecao("Intro"), "Groove");
  EXPECT_EQ(proximaSecao("Outro"), "Intro");
  EXPECT_EQ(proximaSecao("Ponte"), "Intro");
  EXPECT_STREQ(corDaSecao("Ponte"), "#888");
}

TEST(Faixas, SoUmaArmada) {
  Projeto p = projetoVazio();
  p.faixas.push_back(faixaNova("audio", 2));
  p.faixas.push_back(faixaNova("audio", 3));
  EXPECT_TRUE(alternarArmada(p, p.faixas[2].id));
  EXPECT_TRUE(alternarArmada(p, p.faixas[3].id));
  EXPECT_FALSE(*p.faixas[2].armada);
  EXPECT_FALSE(alternarArmada(p, p.faixas[3].id));
}

TEST(Tamanho, Menos8CortaClipesSecoesELoop) {
  Projeto p = projetoVazio();
  Faixa& f = p.faixas[1];
  f.clipes = {clipeEm(f, 50, 12), clipeEm(f, 60, 4)};
  p.loop = Loop{56, 64, true};
  ASSERT_TRUE(menos8(p));
  EXPECT_EQ(p.compassos, 56);
  EXPECT_EQ(posicoes(f), (std::vector<std::pair<int, int>>{{50, 56}}));
  EXPECT_EQ(p.loop.ini, 55);
  EXPECT_EQ(p.loop.fim, 56);
  EXPECT_TRUE(p.loop.ligado);
  EXPECT_EQ(p.secoes.back().nome, "Drop");  // Outro (56) saiu
  EXPECT_EQ(p.secoes.back().comp, 16);
  Projeto curto = projetoVazio();
  curto.compassos = 8;
  Projeto antes = curto;
  EXPECT_FALSE(menos8(curto));
  EXPECT_EQ(curto, antes);
  mais8(curto);
  EXPECT_EQ(curto.compassos, 16);
}

TEST(Tamanho, Zoom) {
  std::vector<int> dentro, fora;
  for (int px = PX_INICIAL, i = 0; i < 6; ++i) dentro.push_back(px = zoomMais(px));
  for (int px = PX_INICIAL, i = 0; i < 6; ++i) fora.push_back(px = zoomMenos(px));
  EXPECT_EQ(dentro, (std::vector<int>{34, 44, 57, 74, 80, 80}));
  EXPECT_EQ(fora, (std::vector<int>{20, 15, 12, 9, 8, 8}));
}

TEST(Regua, Numeros) {
  std::vector<int> a20;
  for (int b = 0; b < 17; ++b)
    if (numeroNaRegua(b, 20, 64)) a20.push_back(b);
  EXPECT_EQ(a20, (std::vector<int>{0, 4, 8, 12, 16}));
  EXPECT_TRUE(numeroNaRegua(5, 22, 64));
  EXPECT_FALSE(numeroNaRegua(64, 80, 64));
}

TEST(Regua, ChaveDoLoop) {
  const int px = 26;
  Loop loop{24, 32, false};
  // 5 px antes da borda de início pega o início.
  GestoRegua g(loop, 24 * px - 5, px, 48);
  EXPECT_EQ(g.modo(), GestoRegua::Modo::Inicio);
  EXPECT_FALSE(g.mover(24 * px - 5 + 10, loop));  // menos de meio compasso
  EXPECT_TRUE(g.mover(24 * px - 5 + 2 * px, loop));
  EXPECT_EQ(loop.ini, 26);
  EXPECT_TRUE(g.mover(24 * px + 20 * px, loop));
  EXPECT_EQ(loop.ini, 31);  // nunca passa do fim − 1
  EXPECT_FALSE(loop.ligado);

  Loop l2{24, 32, true};
  GestoRegua m(l2, 28 * px, px, 48);
  EXPECT_EQ(m.modo(), GestoRegua::Modo::Mover);
  m.mover(28 * px + 30 * px, l2);
  EXPECT_EQ(l2.ini, 40);
  EXPECT_EQ(l2.fim, 48);

  Loop l3{24, 32, false};
  GestoRegua e(l3, 32 * px + 3, px, 48);
  EXPECT_EQ(e.modo(), GestoRegua::Modo::Fim);
  e.mover(32 * px + 3 - 20 * px, l3);
  EXPECT_EQ(l3.fim, 25);
}

TEST(Regua, ArrastoForaDaChaveCriaLoop) {
  const int px = 26;
  Loop loop{24, 32, false};
  GestoRegua g(loop, 2.2 * px, px, 48);
  EXPECT_EQ(g.modo(), GestoRegua::Modo::Criar);
  EXPECT_FALSE(g.mover(2.2 * px + 0.45 * px, loop));  // 0.45 compasso é clique
  EXPECT_FALSE(g.moveu());
  EXPECT_TRUE(g.mover(5.5 * px, loop));
  EXPECT_EQ(loop.ini, 2);
  EXPECT_EQ(loop.fim, 6);
  EXPECT_TRUE(loop.ligado);
  EXPECT_EQ(mensagemLoop(loop.ini, loop.fim), "Loop: compassos 3 a 6");
}

TEST(Selecao, LimiarEMensagens) {
  const int px = 26;
  GestoSelecao g(8.2 * px, px, 64);
  EXPECT_FALSE(g.mover(8.5 * px));  // 0.3 compasso: ainda é clique
  EXPECT_FALSE(g.moveu());
  auto s = g.mover(11.5 * px);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, std::make_pair(8, 12));
  EXPECT_EQ(mensagemSelecao(8, 12), "Selecionado: compassos 9 a 12. ⌘L toca em loop.");
  EXPECT_EQ(*g.mover(8.3 * px), std::make_pair(8, 9));  // nunca menos de um compasso
}

TEST(Selecao, LoopNaSelecao) {
  Projeto p = projetoVazio();
  bool mudou;
  EXPECT_EQ(loopNaSelecao(p, std::nullopt, nullptr, mudou),
            "Arraste numa faixa para selecionar a área, ou escolha um clipe, e aperte ⌘L.");
  EXPECT_FALSE(mudou);
  EXPECT_EQ(loopNaSelecao(p, std::make_pair(8, 12), nullptr, mudou), "Loop nos compassos 9 a 12. Espaço toca.");
  EXPECT_TRUE(mudou);
  EXPECT_EQ(p.loop.ini, 8);
  EXPECT_EQ(p.loop.fim, 12);
  EXPECT_TRUE(p.loop.ligado);
  loopNaSelecao(p, std::nullopt, &p.faixas[0].clipes[0], mudou);
  EXPECT_EQ(p.loop.fim, 8);
}

TEST(Miniaturas, BateriaENotas) {
  Faixa b = faixaNova("bateria");
  Clipe c = clipeNovo(b, 0, 2);
  c.padrao->vozOuNova("clap")[4] = 2;
  auto blocos = miniaturaBateria(c, 32);
  // Por compasso: 4 kicks, 4 hats, 1 clap.
  EXPECT_EQ(blocos.size(), 18u);
  EXPECT_DOUBLE_EQ(blocos[0].x, 0);
  EXPECT_DOUBLE_EQ(blocos[0].w, 1.5);
  EXPECT_DOUBLE_EQ(blocos[0].opacidade, 0.95);
  auto clap = std::find_if(blocos.begin(), blocos.end(), [](const Bloco& k) { return k.opacidade == 0.45; });
  ASSERT_NE(clap, blocos.end());
  EXPECT_DOUBLE_EQ(clap->y, ALTURA_MINIATURA / 5 + 1);

  Faixa s = faixaNova("synth");
  Clipe n = clipeNovo(s, 0, 3);
  n.len = 2;
  n.notas = std::vector<Nota>{{60, 0, 4, 0.9}, {62, 30, 8, 0.9}};
  auto nb = miniaturaNotas(n, 16);
  // Repetições em 0 e 32; a nota de 62 na segunda (62 ≥ 48) fica de fora.
  ASSERT_EQ(nb.size(), 3u);
  double r = ALTURA_MINIATURA / 5;  // 59..63
  EXPECT_DOUBLE_EQ(nb[0].y, 3 * r);
  EXPECT_DOUBLE_EQ(nb[1].x, 30);
  EXPECT_DOUBLE_EQ(nb[1].w, 7.5);
  EXPECT_DOUBLE_EQ(nb[2].x, 32);
  EXPECT_TRUE(miniaturaNotas(clipeNovo(s, 0, 4), 16).empty());
}

TEST(Miniaturas, AudioParaNoFimOuRepete) {
  auto a = std::make_shared<Amostra>();
  a->id = "a1";
  a->nome = "loop";
  a->buffer = std::make_shared<grafo::BufferAudio>(1, 44100, 44100.0);  // 1 s
  a->picos = std::make_shared<std::vector<float>>(std::vector<float>{0.1f, 1.0f});
  Faixa f = faixaNova("audio");
  Clipe c = clipeNovo(f, 0, 1);
  c.amostra = "a1";
  c.offset = 0;
  // 120 BPM: um compasso = 2 s; 20 px → 10 px por segundo de áudio.
  auto semRepetir = miniaturaAudio(c, a.get(), 20, 120);
  EXPECT_EQ(semRepetir.size(), 10u);
  EXPECT_NEAR(semRepetir[0].h, 0.1 * (ALTURA_MINIATURA - 2), 1e-6);
  EXPECT_DOUBLE_EQ(semRepetir[5].h, ALTURA_MINIATURA - 2);
  c.repetir = true;
  EXPECT_EQ(miniaturaAudio(c, a.get(), 20, 120).size(), 20u);
  Amostras am;
  EXPECT_EQ(rotuloClipe(f, c, am), "áudio faltando");
  am.inserir(a);
  EXPECT_EQ(rotuloClipe(f, c, am), "loop");
  EXPECT_EQ(rotuloClipe(faixaNova("bateria"), c, am), "batida");
}
