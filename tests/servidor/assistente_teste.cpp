// O assistente de regras sobre um resumo de projeto como o cliente manda:
// as cinco ideias do painel e os pedidos comuns de um DJ viram ações do
// vocabulário do cliente; o que não entende vira um texto de ajuda sem ações.
#include <gtest/gtest.h>

#include <set>

#include "servidor/assistente.h"

namespace velmo::servidor {
namespace {

using J = nlohmann::json;

// The key is root 9 minor at 124 BPM, and the tracks are drums, pad and lead. With comBaixo the
// bass track f2 is inserted at index 1, so the order stays f1, f2, f3, f4 and the drum track is
// always first.
J resumo(bool comBaixo = true) {
  J faixas = {{{"id", "f1"}, {"nome", "Bateria"}, {"tipo", "bateria"}, {"vol", 0.9}},
              {{"id", "f3"}, {"nome", "Pad"}, {"tipo", "synth"}, {"som", "pad"}, {"vol", 0.6}, {"rev", 0.3}},
              {{"id", "f4"}, {"nome", "Lead"}, {"tipo", "synth"}, {"som", "lead"}, {"vol", 0.7}}};
  if (comBaixo)
    faixas.insert(faixas.begin() + 1, J{{"id", "f2"}, {"nome", "Baixo grave"}, {"tipo", "synth"}, {"som", "baixo"}, {"vol", 0.8}});
  // The sections tile the 48 bars without gaps: Intro 1–8, Groove 9–16, Break 17–24, Drop 25–40
  // and Outro 41–48. Every expected bar number in the tests below is derived from these starts and
  // lengths.
  return {{"bpm", 124},
          {"tom", {{"raiz", 9}, {"modo", "menor"}}},
          {"compassos", 48},
          {"secoes", {{{"nome", "Intro"}, {"compasso_inicio", 1}, {"compassos", 8}},
                      {{"nome", "Groove"}, {"compasso_inicio", 9}, {"compassos", 8}},
                      {{"nome", "Break"}, {"compasso_inicio", 17}, {"compassos", 8}},
                      {{"nome", "Drop"}, {"compasso_inicio", 25}, {"compassos", 16}},
                      {{"nome", "Outro"}, {"compasso_inicio", 41}, {"compassos", 8}}}},
          {"faixas", faixas}};
}

// The default summary is rebuilt on every call, so a test that edits its own copy never affects a
// later request.
RespostaAssistente pedir(const std::string& pedido, const J& p = resumo()) {
  return assistenteDeRegras()->responder(pedido, p);
}

// Reduces an action list to its "tipo" fields in order, so a test can check both which actions
// came back and their sequence.
std::vector<std::string> tipos(const J& acoes) {
  std::vector<std::string> r;
  for (const auto& a : acoes) r.push_back(a["tipo"]);
  return r;
}

TEST(Assistente, BaixoRolandoNoDropNaEscalaDaMusica) {
  auto r = pedir("Faz um baixo rolando no drop");
  ASSERT_EQ(r.acoes.size(), 1u) << r.acoes.dump();
  const auto& a = r.acoes[0];
  EXPECT_EQ(a["tipo"], "notas");
  EXPECT_EQ(a["faixa"], "f2");
  // The Drop runs from bar 25 for 16 bars, and the 4-bar pattern repeats four times to fill it.
  EXPECT_EQ(a["compasso_inicio"], 25);
  EXPECT_EQ(a["compassos"], 16);
  EXPECT_EQ(a["repete_a_cada"], 4);
  // These are the natural minor steps from root 9: 9, +2 → 11, +1 → 12 ≡ 0, +2 → 2, +2 → 4, +1 →
  // 5, +2 → 7. Every note taken modulo 12 must fall in this set.
  const std::set<int> laMenor = {9, 11, 0, 2, 4, 5, 7};
  for (const auto& n : a["notas"]) {
    int casa = n["casa"];
    EXPECT_NE(casa % 4, 0) << "o baixo deixa a cabeça do tempo para o bumbo";
    EXPECT_TRUE(laMenor.count(n["nota"].get<int>() % 12)) << n.dump();
    // Notes must stay between 28 and 46, and each step index must fall inside the 64 sixteenth
    // steps of one 4-bar pattern.
    EXPECT_GE(n["nota"].get<int>(), 28);
    EXPECT_LE(n["nota"].get<int>(), 46);
    EXPECT_LT(casa, 64);
  }
  // Four bars of 16 steps give 64 steps, and 16 of them land on a beat (step % 4 == 0). That
  // leaves 64 − 16 = 48 off-beat steps, which is the exact count expected.
  EXPECT_EQ(a["notas"].size(), 48u);
  EXPECT_NE(r.texto.find("baixo rolando no Drop"), std::string::npos) << r.texto;

  // Sem faixa de baixo: uma nova, com o preset de baixo, e as notas nela.
  r = pedir("Faz um baixo rolando no drop", resumo(false));
  // Without f2, the assistant must first create a track and only then write notes into it.
  EXPECT_EQ(tipos(r.acoes), (std::vector<std::string>{"nova_faixa", "notas"}));
  EXPECT_EQ(r.acoes[0]["som"], "baixo");
  // The notes action refers to the new track through the same string that the nova_faixa action
  // gives as its name.
  EXPECT_EQ(r.acoes[1]["faixa"], r.acoes[0]["nome"]);
}

TEST(Assistente, FiltroAbrindoNosOitoCompassosAntesDoDrop) {
  // The Drop starts at bar 25, so the eight bars before it are 17 to 24.
  auto r = pedir("Põe um filtro abrindo nos 8 compassos antes do drop");
  ASSERT_EQ(r.acoes.size(), 3u) << r.acoes.dump();  // as faixas que não são bateria
  std::set<std::string> faixas;
  // Each non-drum track gets its own automation of the filter frequency.
  for (const auto& a : r.acoes) {
    EXPECT_EQ(a["tipo"], "automacao");
    EXPECT_EQ(a["alvo"], "fx:filtro:freq");
    faixas.insert(a["faixa"]);
    const auto& p = a["pontos"];
    // Aberto até o trecho, fechado no início dele, abrindo até o drop.
    EXPECT_EQ(p.front()["compasso"], 1);
    EXPECT_EQ(p.front()["valor"], 18000);
    bool fechaEm17 = false, abreAte25 = false;
    for (const auto& x : p) {
      if (x["compasso"] == 17 && x["valor"] == 200) fechaEm17 = true;
      // The reopening point must sit strictly between 24.9 and 25. The filter closes to 200 at bar
      // 17 and climbs back to 18000 just as the Drop arrives.
      if (x["compasso"].get<double>() > 24.9 && x["compasso"].get<double>() < 25 && x["valor"] == 18000) abreAte25 = true;
    }
    EXPECT_TRUE(fechaEm17 && abreAte25) << p.dump();
  }
  // Each of f2, f3 and f4 appears exactly once, and f1 (drums) never does.
  EXPECT_EQ(faixas, (std::set<std::string>{"f2", "f3", "f4"}));
}

TEST(Assistente, BreakMaisTenso) {
  auto r = pedir("Deixa o break mais tenso");
  ASSERT_FALSE(r.acoes.empty());
  int filtros = 0, batidas = 0;
  for (const auto& a : r.acoes) {
    if (a["tipo"] == "efeito") {
      EXPECT_EQ(a["efeito"], "filtro");
      // Every filter effect must be set to high-pass.
      EXPECT_EQ(a["ajustes"][0]["valor"], "passa-alta");
      ++filtros;
    }
    if (a["tipo"] == "batida") {
      EXPECT_EQ(a["faixa"], "f1");
      EXPECT_GE(a["compasso_inicio"].get<int>(), 23);  // os dois últimos compassos do Break (17 a 24)
      EXPECT_LE(a["compasso_inicio"].get<int>(), 24);
      ++batidas;
    }
    // For the pad only, the first mix adjustment must be 0.5. In the summary the pad has vol 0.6
    // and rev 0.3.
    if (a["tipo"] == "mix" && a["faixa"] == "f3") EXPECT_NEAR(a["ajustes"][0]["valor"].get<double>(), 0.5, 1e-9);
  }
  // Exactly three filter effects and two beat actions must come back; other action types are not
  // counted.
  EXPECT_EQ(filtros, 3);
  EXPECT_EQ(batidas, 2);
}

TEST(Assistente, BatidaDeAfroHouseNaBateria) {
  auto r = pedir("Cria uma batida de afro house na bateria");
  ASSERT_EQ(r.acoes.size(), 1u) << r.acoes.dump();
  const auto& a = r.acoes[0];
  EXPECT_EQ(a["tipo"], "batida");
  EXPECT_EQ(a["faixa"], "f1");
  // Each of the five voices is a 16-step array whose steps hold only 0, 1 or 2.
  for (const char* voz : {"kick", "clap", "hat", "aberto", "perc"}) {
    ASSERT_TRUE(a.contains(voz)) << voz;
    ASSERT_EQ(a[voz].size(), 16u);
    for (const auto& v : a[voz]) EXPECT_TRUE(v == 0 || v == 1 || v == 2);
  }
  // The kick is non-zero exactly on steps 0, 4, 8 and 12, which is one hit per beat, and silent on
  // every other step.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a["kick"][i] != 0, i % 4 == 0) << i;
  EXPECT_NE(r.texto.find("afro house"), std::string::npos);
}

TEST(Assistente, AndamentoETom) {
  struct Caso {
    const char* pedido;
    J esperado;
  } casos[] = {
      {"Muda para 126 BPM e Fá menor", {{"tipo", "projeto"}, {"bpm", 126.0}, {"tom_raiz", 5}, {"tom_modo", "menor"}}},
      {"coloca em 128,5 bpm", {{"tipo", "projeto"}, {"bpm", 128.5}}},
      {"muda o tom para ré", {{"tipo", "projeto"}, {"tom_raiz", 2}, {"tom_modo", "menor"}}},
      {"passa pra Dó# maior", {{"tipo", "projeto"}, {"tom_raiz", 1}, {"tom_modo", "maior"}}},
      {"tom de si bemol", {{"tipo", "projeto"}, {"tom_raiz", 10}, {"tom_modo", "menor"}}},
      {"deixa mais rápido", {{"tipo", "projeto"}, {"bpm", 128.0}}},
  };
  // Worked cases: "126" comes back as the double 126.0, and "128,5" uses a comma as the decimal
  // mark. A key with no mode stays minor ("ré" → root 2). A sharp or flat shifts the root ("Dó#" →
  // 1, "si bemol" → 10). "mais rápido" raises 124 to 128.
  for (const auto& c : casos) {
    auto r = pedir(c.pedido);
    ASSERT_EQ(r.acoes.size(), 1u) << c.pedido << " → " << r.acoes.dump();
    EXPECT_EQ(r.acoes[0], c.esperado) << c.pedido;
  }
  // A BPM outside the accepted range gives no action, and the text names the range from 60 to 200.
  auto r = pedir("Muda para 300 BPM");
  EXPECT_TRUE(r.acoes.empty());
  EXPECT_NE(r.texto.find("60 a 200"), std::string::npos);
}

TEST(Assistente, MixEfeitoEFaixaNovaNumaFaixaCitada) {
  struct Caso {
    const char* pedido;
    J esperado;
  } casos[] = {
      {"Deixa o pad mais alto", {{"tipo", "mix"}, {"faixa", "f3"}, {"ajustes", {{{"nome", "vol"}, {"valor", 0.75}}}}}},
      {"o baixo mais baixo", {{"tipo", "mix"}, {"faixa", "f2"}, {"ajustes", {{{"nome", "vol"}, {"valor", 0.65}}}}}},
      {"mais reverb no Lead", {{"tipo", "mix"}, {"faixa", "f4"}, {"ajustes", {{{"nome", "rev"}, {"valor", 0.2}}}}}},
      {"joga o lead pra esquerda", {{"tipo", "mix"}, {"faixa", "f4"}, {"ajustes", {{{"nome", "pan"}, {"valor", -0.5}}}}}},
      {"põe um delay no lead", {{"tipo", "efeito"}, {"faixa", "f4"}, {"efeito", "eco"}, {"ajustes", {{{"nome", "mix"}, {"valor", 0.3}}}}}},
      {"coloca distorção na bateria", {{"tipo", "efeito"}, {"faixa", "f1"}, {"efeito", "satur"}, {"ajustes", J::array()}}},
      {"nova faixa de synth com o preset pluck", {{"tipo", "nova_faixa"}, {"tipo_faixa", "synth"}, {"som", "pluck"}, {"nome", "Pluck"}}},
      {"adiciona um supersaw", {{"tipo", "nova_faixa"}, {"tipo_faixa", "synth"}, {"som", "supersaw"}, {"nome", "Supersaw"}}},
      {"cria uma faixa de bateria chamada \"Percussão\"", {{"tipo", "nova_faixa"}, {"tipo_faixa", "bateria"}, {"nome", "Percussão"}}},
  };
  // Worked cases: the pad's vol goes 0.6 + 0.15 = 0.75 and the bass's goes 0.8 − 0.15 = 0.65. The
  // lead, which has no rev, gets 0.2. "esquerda" pans to −0.5. A delay becomes effect "eco" with
  // mix 0.3, and distortion becomes "satur" with no adjustments. A preset name turns into a
  // capitalized track name, while a quoted name is used as given.
  for (const auto& c : casos) {
    auto r = pedir(c.pedido);
    ASSERT_EQ(r.acoes.size(), 1u) << c.pedido << " → " << r.acoes.dump();
    EXPECT_EQ(r.acoes[0], c.esperado) << c.pedido;
  }
}

TEST(Assistente, BatidaNumaSecaoEFiltroFechandoNumaSecao) {
  auto r = pedir("faz uma batida de techno no groove");
  ASSERT_EQ(r.acoes.size(), 1u);
  // "groove" resolves to the Groove section, so the beat starts at bar 9 and lasts 8 bars; techno
  // puts a hat on all 16 steps.
  EXPECT_EQ(r.acoes[0]["compasso_inicio"], 9);
  EXPECT_EQ(r.acoes[0]["compassos"], 8);
  EXPECT_EQ(r.acoes[0]["hat"], J(std::vector<int>(16, 1)));

  // The Break starts at 17, so the four bars before it begin at 13. This is the mirror of the
  // opening sweep: open at 18000 on bar 13, closed to 200 just before 17.
  r = pedir("filtro fechando no pad nos 4 compassos antes do break");
  ASSERT_EQ(r.acoes.size(), 1u) << r.acoes.dump();
  EXPECT_EQ(r.acoes[0]["faixa"], "f3");
  bool abertoEm13 = false, fechadoNoFim = false;
  for (const auto& x : r.acoes[0]["pontos"]) {
    if (x["compasso"] == 13 && x["valor"] == 18000) abertoEm13 = true;
    if (x["compasso"].get<double>() > 16.9 && x["compasso"].get<double>() < 17 && x["valor"] == 200) fechadoNoFim = true;
  }
  EXPECT_TRUE(abertoEm13 && fechadoNoFim) << r.acoes.dump();

  // Sem bateria no projeto, a batida cria a faixa antes.
  J semBateria = resumo();
  // erase(0) removes f1, the only drum track, because the summary always lists it first.
  semBateria["faixas"].erase(0);
  r = pedir("cria uma batida de house", semBateria);
  EXPECT_EQ(tipos(r.acoes), (std::vector<std::string>{"nova_faixa", "batida"}));
  // The beat refers to the new track by its name "Bateria", not by an id.
  EXPECT_EQ(r.acoes[1]["faixa"], "Bateria");
}

TEST(Assistente, OQueNaoEntendeViraAjudaSemAcoes) {
  // Empty and whitespace-only requests take the same help path as nonsense, and the help text
  // always carries an example request.
  for (const char* pedido : {"qual o sentido da vida?", "", "   ", "asdf qwer"}) {
    auto r = pedir(pedido);
    EXPECT_TRUE(r.acoes.empty()) << pedido;
    EXPECT_NE(r.texto.find("Não entendi"), std::string::npos) << pedido;
    EXPECT_NE(r.texto.find("Faz um baixo rolando no drop"), std::string::npos);
  }
  // Entende o que quer, mas falta a faixa: pergunta em vez de chutar.
  auto r = pedir("põe um reverb");
  EXPECT_TRUE(r.acoes.empty());
  EXPECT_NE(r.texto.find("Em qual faixa"), std::string::npos) << r.texto;
  // Resumo estranho não derruba nada.
  r = pedir("mais reverb no pad", J{{"faixas", "nao-e-lista"}, {"bpm", "x"}});
  EXPECT_TRUE(r.acoes.empty());
  // Mesmo pedido, mesma resposta.
  EXPECT_EQ(pedir("Deixa o break mais tenso").acoes, pedir("Deixa o break mais tenso").acoes);
}

}  // namespace
}  // namespace velmo::servidor
