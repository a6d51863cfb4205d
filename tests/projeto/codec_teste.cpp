#include <gtest/gtest.h>

#include "projeto/demo.h"
#include "projeto/projeto.h"

using namespace velmo;

// Um projeto com todos os campos opcionais preenchidos.
static Projeto completo() {
  Projeto p = projetoDemo();
  p.master = Master{true, AlvoMaster::Streaming};
  p.nuvemId = "n123";
  Faixa& s = p.faixas[2];
  s._ativa = true;
  s.armada = false;
  Clipe vivo = s.clipes[0];
  vivo.id = "cvivo";
  vivo.ini = 0;
  s.vivo = std::vector<std::optional<Clipe>>{std::nullopt, vivo, std::nullopt};
  Faixa& au = p.faixas[4];
  Clipe c;
  c.id = "caudio";
  c.ini = 2;
  c.comp = 4;
  c.amostra = "a1";
  c.bpmOrig = 126.5;
  c.ajustar = true;
  c.warp = ModoWarp::Batidas;
  c.repetir = false;
  c.offset = 0.25;
  c.ganho = 1.5;
  au.clipes.push_back(c);
  au.armada = true;
  return p;
}

TEST(Codec, IdaEVoltaCampoACampo) {
  Projeto p = completo();
  std::string t = textoProjeto(p);
  Projeto q = projetoDeTexto(t);
  EXPECT_EQ(p, q);
  EXPECT_EQ(textoProjeto(q), t);
}

TEST(Codec, CamposDesconhecidosVoltamAoArquivo) {
  Json j = paraJson(projetoDemo());
  j["futuro"] = {{"x", 1}};
  j["faixas"][0]["coisaNova"] = "sim";
  j["faixas"][1]["clipes"][0]["notas"][0]["extra"] = 3;
  j["faixas"][0]["som"]["novidade"] = true;
  Projeto p = projetoDeJson(j);
  Json k = paraJson(p);
  EXPECT_EQ(k["futuro"], j["futuro"]);
  EXPECT_EQ(k["faixas"][0]["coisaNova"], "sim");
  EXPECT_EQ(k["faixas"][1]["clipes"][0]["notas"][0]["extra"], 3);
  EXPECT_EQ(k["faixas"][0]["som"]["novidade"], true);
}

TEST(Codec, NumerosInteirosSemCasaDecimal) {
  std::string t = textoProjeto(projetoDemo());
  EXPECT_NE(t.find("\"bpm\":124,"), std::string::npos);
  EXPECT_NE(t.find("\"mestre\":0.85"), std::string::npos);
  EXPECT_EQ(t.find("124.0"), std::string::npos);
}

TEST(Codec, ValoresDoPadraoEAusentes) {
  Json j = paraJson(projetoDemo());
  auto& pd = j["faixas"][0]["clipes"][0]["padrao"];
  pd["kick"] = Json::array({2, 3, 1, 0, 2.5, "x", nullptr});
  pd.erase("hat");
  pd["clap"] = "quebrado";
  Projeto p = projetoDeJson(j);
  const Padrao& padrao = *p.faixas[0].clipes[0].padrao;
  EXPECT_EQ(*padrao.voz("kick"), (std::vector<int>{2, 3, 1, 0, 2, 0, 0}));
  EXPECT_EQ(padrao.voz("hat"), nullptr);
  EXPECT_EQ(padrao.voz("clap"), nullptr);
}

// Tipos errados dão erro claro; faixas fora do intervalo são lidas com segurança.
TEST(Codec, EntradaRuim) {
  struct Caso {
    const char* nome;
    std::function<void(Json&)> estragar;
    bool erro;
  } casos[] = {
      {"bpm texto", [](Json& j) { j["bpm"] = "rápido"; }, true},
      {"faixas objeto", [](Json& j) { j["faixas"] = Json::object(); }, true},
      {"vol texto", [](Json& j) { j["faixas"][0]["vol"] = "alto"; }, true},
      {"nota lista", [](Json& j) { j["faixas"][1]["clipes"][0]["notas"][0] = Json::array(); }, true},
      {"clipes número", [](Json& j) { j["faixas"][0]["clipes"] = 3; }, true},
      {"compassos negativo", [](Json& j) { j["compassos"] = -5; }, false},
      {"comp zero", [](Json& j) { j["faixas"][0]["clipes"][0]["comp"] = 0; }, false},
      {"bpm enorme", [](Json& j) { j["bpm"] = 1e300; }, false},
      {"nulos", [](Json& j) { j["mestre"] = nullptr; j["faixas"][0]["pan"] = nullptr; }, false},
  };
  for (auto& c : casos) {
    Json j = paraJson(projetoDemo());
    c.estragar(j);
    if (c.erro) {
      EXPECT_THROW(projetoDeJson(j), ErroProjeto) << c.nome;
    } else {
      Projeto p;
      ASSERT_NO_THROW(p = projetoDeJson(j)) << c.nome;
      EXPECT_GE(p.compassos, 8) << c.nome;
      EXPECT_LE(p.bpm, 200) << c.nome;
      EXPECT_GE(p.faixas[0].clipes[0].comp, 1) << c.nome;
    }
  }
  try {
    Json j = paraJson(projetoDemo());
    j["faixas"][2]["vol"] = "alto";
    projetoDeJson(j);
  } catch (const ErroProjeto& e) {
    EXPECT_STREQ(e.what(), "Projeto inválido: projeto.faixas[2].vol deveria ser um número.");
  }
}
