// O render offline: duração, latência removida, retomada de áudio, determinismo,
// a demo completa e projetos quebrados.
#include <gtest/gtest.h>

#include "ajuda.h"
#include "motor/render.h"
#include "motor/warp.h"
#include "motor/wav.h"
#include "projeto/demo.h"
#include "projeto/efeitos_tabela.h"

using namespace velmo;
using namespace velmo::teste;

namespace {
OpcoesRender fixo(int ini = 0, std::optional<int> fim = std::nullopt) {
  OpcoesRender o;
  o.ini = ini;
  o.fim = fim;
  o.semente = 1234;
  return o;
}
}  // namespace

TEST(Render, OitoCompassosKickNoPrimeiroFrame) {
  Projeto p = projeto120(8);
  p.faixas = {bateria({{"kick", {0}}})};
  Amostras am;
  auto buf = renderizar(p, am, fixo());
  ASSERT_EQ(buf->frames(), 793800u);
  ASSERT_EQ(buf->numCanais(), 2u);
  EXPECT_GT(latenciaMestre(44100), 0);
  // O ataque cai no frame 0: o atraso do mestre saiu.
  long ini = inicioSom(buf->canais[0], 1e-3f);
  EXPECT_GE(ini, 0);
  EXPECT_LE(ini, 3);
  // O kick do compasso 1 cai em 2 s exatos.
  long seg = inicioSom(buf->canais[0], 1e-3f, 88200 - 200);
  EXPECT_NEAR(seg, 88200, 3);
  Bytes b = wav(*buf, segundosCompassos(p, 0, 8));
  EXPECT_EQ((b.size() - 44) / 4, 705600u);
}

TEST(Render, SwingAtrasaOKickEOBombeio) {
  Projeto p = projeto120(1);
  Faixa d = bateria({{"kick", {1}}}, 1);
  d.som->swing = 50;
  p.faixas = {d};
  Amostras am;
  auto buf = renderizar(p, am, fixo());
  // Passo 1 a 120 BPM: 0.125 s + 0.03125 s de swing.
  EXPECT_NEAR(inicioSom(buf->canais[0], 1e-3f), std::lround(0.15625 * 44100), 3);
}

TEST(Render, ClipeJaEmAndamentoComecaNoOffsetCerto) {
  Amostras am;
  am.inserir(amostra("a1", impulsos(12, {5.0})));
  Projeto p = projeto120(8);
  p.faixas = {faixaAudio("a1", 2, 4)};
  // Começando no compasso 4, o clipe do compasso 2 entra 4 s adentro: o impulso de 5 s soa em 1 s.
  auto buf = renderizar(p, am, fixo(4, 8));
  EXPECT_NEAR(long(maiorEm(buf->canais[0], 0, buf->frames())), 44100, 1);
  // Com offset 0.5 a partir do compasso 0, o impulso soa em 4 s + 4.5 s.
  p.faixas = {faixaAudio("a1", 0, 8, 0.5)};
  buf = renderizar(p, am, fixo());
  EXPECT_NEAR(long(maiorEm(buf->canais[0], 0, buf->frames())), std::lround(4.5 * 44100), 1);
}

TEST(Render, MesmaSementeMesmoAudio) {
  Projeto p = projeto120(2);
  p.faixas = {bateria({{"kick", {0, 8}}, {"hat", {2, 6, 10, 14}}, {"clap", {4, 12}}}, 2)};
  p.faixas[0].rev = 0.5;
  Amostras am;
  auto a = renderizar(p, am, fixo()), b = renderizar(p, am, fixo());
  EXPECT_EQ(a->canais, b->canais);
  OpcoesRender outra = fixo();
  outra.semente = 99;
  auto c = renderizar(p, am, outra);
  EXPECT_NE(a->canais, c->canais);  // ruído e impulso mudam com a fonte
}

TEST(Render, SemMetronomoECancelavel) {
  Projeto p = projeto120(2);  // nenhuma faixa: só o metrônomo poderia soar
  Amostras am;
  auto buf = renderizar(p, am, fixo());
  EXPECT_EQ(inicioSom(buf->canais[0], 0), -1);

  std::atomic<bool> cancelar{true};
  OpcoesRender o = fixo();
  o.cancelar = &cancelar;
  EXPECT_THROW(renderizar(p, am, o), RenderCancelado);
}

namespace {
// A demo com só as faixas pedidas audíveis (solo), entre os compassos.
grafo::BufferPtr demoSo(std::initializer_list<const char*> nomes, int ini, int fim) {
  Projeto p = projetoDemo();
  for (auto& f : p.faixas)
    for (const char* n : nomes)
      if (f.nome == n) f.solo = true;
  Amostras am;
  return renderizar(p, am, fixo(ini, fim));
}
double rmsCompasso(const grafo::BufferAudio& b, double compasso, double ini = 0) {
  const double c = 240.0 / 124 * 44100;
  return rms(b.canais[0], size_t((compasso - ini) * c), size_t((compasso - ini + 1) * c));
}
}  // namespace

TEST(Render, DemoBateriaSoNaIntroENoOutro) {
  // Sem a bateria, a intro (0–8) e o outro (40–48) ficam em silêncio; o groove não.
  auto intro = demoSo({"Baixo", "Stab", "Pad", "Áudio"}, 0, 9);
  const double c = 240.0 / 124 * 44100;
  EXPECT_EQ(inicioSom(intro->canais[0], 0, 0, size_t(8 * c)), -1);
  EXPECT_GT(rms(intro->canais[0], size_t(8 * c), size_t(9 * c)), 1e-3);
  auto outro = demoSo({"Baixo", "Stab", "Pad", "Áudio"}, 40, 48);
  // Deixa 1 s para a cauda de reverb do compasso 39 que não foi renderizado (não há nenhuma).
  EXPECT_EQ(inicioSom(outro->canais[0], 0), -1);
  auto bat = demoSo({"Bateria"}, 40, 48);
  EXPECT_GT(rmsCompasso(*bat, 41, 40), 1e-2);
}

TEST(Render, DemoLaneDoPadEFiltroDoStab) {
  // O volume do pad sobe de 0.35 (compasso 16) a 0.9 (fim do 23).
  auto pad = demoSo({"Pad"}, 16, 24);
  double r17 = rmsCompasso(*pad, 16.5, 16), r23 = rmsCompasso(*pad, 22.5, 16);
  EXPECT_GT(r23, 1.8 * r17);
  // O filtro do stab abre de ~300 Hz para ~7 kHz entre os compassos 24 e 32: mais agudos no fim.
  auto stab = demoSo({"Stab"}, 24, 32);
  auto brilho = [&](double compasso) {
    const double c = 240.0 / 124 * 44100;
    size_t de = size_t((compasso - 24) * c), ate = size_t((compasso - 23) * c);
    double dif = 0, tot = 0;
    for (size_t i = de + 1; i < ate; ++i) {
      dif += std::fabs(stab->canais[0][i] - stab->canais[0][i - 1]);
      tot += std::fabs(stab->canais[0][i]);
    }
    return dif / std::max(tot, 1e-9);  // razão de derivada: cresce com o conteúdo agudo
  };
  EXPECT_GT(brilho(31), 2 * brilho(24));
}

TEST(Render, DemoBaixoAbaixaSobOKick) {
  // O baixo da demo (som, efeitos, duck 0.8) segurando uma nota longa sobre os kicks do groove.
  Projeto p = projetoDemo();
  for (auto& f : p.faixas) {
    f.solo = f.nome == "Baixo";
    if (f.nome == "Baixo") {
      Nota n;
      n.p = 45;
      n.t = 0;
      n.d = 64;
      n.v = 0.9;
      f.clipes[0].notas = std::vector<Nota>{n};
      f.clipes[0].comp = 8;
    }
  }
  Amostras am;
  const double beat = 60.0 / 124 * 44100;
  auto razao = [&](const grafo::BufferAudio& b) {
    double sob = 0, solto = 0;
    for (int k = 1; k < 7; ++k) {
      size_t t = size_t(k * beat);
      sob += rms(b.canais[0], t + 441, t + 1323);        // 10–30 ms depois do kick
      solto += rms(b.canais[0], t - 3528, t - 2646);     // 80–60 ms antes do próximo
    }
    return sob / solto;
  };
  // O kick vem de uma faixa muda pelo solo e ainda assim bombeia.
  auto buf = renderizar(p, am, fixo(8, 10));
  EXPECT_LT(razao(*buf), 0.6);
  for (auto& f : p.faixas) f.duck = 0;
  auto liso = renderizar(p, am, fixo(8, 10));
  EXPECT_GT(razao(*liso), 0.85);
}

TEST(Render, ProjetoQuebradoTocaOQuePode) {
  Projeto p = projeto120(2);
  p.bpm = std::nan("");
  Faixa d = bateria({{"kick", {0}}}, 2);
  d.clipes[0].padrao->vozOuNova("hat") = {1, 1};  // padrão curto
  d.som->amostras = std::vector<std::pair<std::string, std::string>>{{"clap", "sumiu"}};
  d.clipes[0].padrao->vozOuNova("clap")[4] = 1;
  d.som->decai = -3;
  Efeito estranho;
  estranho.id = "e9";
  estranho.tipo = "nao-existe";
  Efeito filtro = efeitoNovo("filtro");
  filtro.p.clear();  // sem parâmetros: lê os padrões
  d.efeitos = std::vector<Efeito>{estranho, filtro};
  d.autos = Autos{{"fx:apagado:freq", {{0, 1}}}, {"vol", {{0, std::nan("")}}}};
  Faixa s = faixaNova("synth");
  Clipe c = clipeNovo(s, 0, 2);
  c.len = -1;
  Nota n;
  n.p = 200;
  n.t = 0;
  n.d = std::nan("");
  c.notas = std::vector<Nota>{n};
  s.clipes = {c};
  s.som->vozes = 1e9;
  s.som->corte = -5;
  Faixa sm = faixaNova("sampler");
  sm.clipes = {c};
  Faixa au = faixaAudio("nao-tem", 0, 2);
  p.faixas = {d, s, sm, au};
  Amostras am;
  auto buf = renderizar(p, am, fixo());
  ASSERT_GT(buf->frames(), 0u);
  bool finito = true;
  for (auto& ch : buf->canais)
    for (float x : ch) finito &= std::isfinite(x);
  EXPECT_TRUE(finito);
  EXPECT_GT(rms(buf->canais[0], 0, 22050), 1e-3);  // o kick tocou
}

TEST(Render, VozesTerminadasSaemDoGrafoDuranteORender) {
  // 16 compassos de semicolcheias em todas as vozes e um synth: milhares de vozes no total,
  // mas os nós vivos por bloco não crescem com a música.
  Projeto p = projeto120(16);
  std::vector<int> todos(16);
  for (int i = 0; i < 16; ++i) todos[size_t(i)] = i;
  p.faixas = {bateria({{"kick", todos}, {"clap", todos}, {"hat", todos}, {"aberto", todos}, {"perc", todos}}, 16)};
  Faixa s = faixaNova("synth");
  Clipe c = clipeNovo(s, 0, 16);
  for (int i = 0; i < 64; ++i) {
    Nota n;
    n.p = 48 + i % 12;
    n.t = i;
    n.d = 1;
    c.notas->push_back(n);
  }
  s.clipes = {c};
  p.faixas.push_back(s);
  std::vector<size_t> nos;
  OpcoesRender o = fixo();
  o.aoBloco = [&](size_t n) { nos.push_back(n); };
  Amostras am;
  renderizar(p, am, o);
  // Cada bloco de dois compassos cria ~1000 nós e o agendamento fica até dois blocos à frente.
  ASSERT_GT(nos.size(), 5u);
  size_t maior = *std::max_element(nos.begin(), nos.end());
  EXPECT_LT(maior, 2600u);
  EXPECT_LT(nos.back(), nos[1] * 11 / 10);  // estável: 16 compassos de vozes não acumulam
}

TEST(Render, ClipeComWarpTocaAVersaoEsticadaDoCache) {
  // 120 BPM sobre um áudio de 100 BPM: r = 1.2. Sem versão no cache, o decodificado toca a 1.2×
  // (o impulso de 6 s soa em 5 s); com a versão no cache, ela toca a 1 (um impulso em 1 s, que
  // só existe nela, prova que foi ela que tocou).
  Amostras am;
  auto a = amostra("a1", impulsos(12, {6.0}));
  am.inserir(a);
  Projeto p = projeto120(4);
  p.faixas = {faixaAudio("a1", 0, 4)};
  Clipe& c = p.faixas[0].clipes[0];
  c.ajustar = true;
  c.bpmOrig = 100;
  c.warp = ModoWarp::Completo;
  auto buf = renderizar(p, am, fixo());
  EXPECT_NEAR(long(maiorEm(buf->canais[0], 0, buf->frames())), 5 * 44100, 2);
  a->esticados->itens.emplace_back(motor::chaveEsticado(ModoWarp::Completo, 1.2, 100, 0), impulsos(12, {1.0}));
  buf = renderizar(p, am, fixo());
  EXPECT_NEAR(long(maiorEm(buf->canais[0], 0, buf->frames())), 44100, 2);
  // "vinil" nunca usa o cache: muda a altura com a velocidade.
  c.warp = ModoWarp::Vinil;
  buf = renderizar(p, am, fixo());
  EXPECT_NEAR(long(maiorEm(buf->canais[0], 0, buf->frames())), 5 * 44100, 2);
}
