// A linha de comando como o usuário a chama: saída, erros e status.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;
namespace fs = std::filesystem;

struct Saida {
  int status;
  std::string out, err;
};

static Saida rodar(const std::string& args) {
  fs::path err = fs::temp_directory_path() / ("velmo-cli-err-" + std::to_string(getpid()));
  std::string cmd = std::string(VELMO_EXE) + " " + args + " 2>" + err.string();
  FILE* f = popen(cmd.c_str(), "r");
  Saida s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.out.append(buf, n);
  s.status = WEXITSTATUS(pclose(f));
  s.err = lerArquivo(err.string()).value_or("");
  fs::remove(err);
  return s;
}

class Cli : public ::testing::Test {
 protected:
  fs::path pasta = fs::temp_directory_path() / ("velmo-cli-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(pasta); }
  void TearDown() override { fs::remove_all(pasta); }
  std::string em(const std::string& nome) { return (pasta / nome).string(); }
};

TEST_F(Cli, DemoEInfo) {
  auto d = rodar("demo -o " + em("demo.velmodaw"));
  ASSERT_EQ(d.status, 0) << d.err;
  auto i = rodar("info " + em("demo.velmodaw"));
  ASSERT_EQ(i.status, 0) << i.err;
  Json j = Json::parse(i.out);
  EXPECT_EQ(j["nome"], "Demo Velmo");
  EXPECT_EQ(j["bpm"], 124);
  EXPECT_EQ(j["compassos"], 48);
  ASSERT_EQ(j["faixas"].size(), 5u);
  EXPECT_EQ(j["faixas"][1]["notas"], 64);
  EXPECT_EQ(j["faixas"][2]["efeitos"], Json::array({"filtro"}));
  EXPECT_EQ(j["faixas"][3]["autos"], Json::array({"vol"}));
  EXPECT_EQ(j["amostras"], Json::array());
}

TEST_F(Cli, InfoContaAmostras) {
  Projeto p = projetoDemo();
  Clipe c = clipeNovo(p.faixas[4], 0);
  c.amostra = "a1";
  p.faixas[4].clipes.push_back(c);
  Amostras am;
  auto a = std::make_shared<Amostra>();
  a->id = "a1";
  a->nome = "loop";
  a->bytes = std::make_shared<const Bytes>(1234, 7);
  am.inserir(a);
  escreverArquivoAtomico(em("p.velmodaw"), arquivoProjeto(p, am));
  Json j = Json::parse(rodar("info " + em("p.velmodaw")).out);
  EXPECT_EQ(j["amostras"], Json::parse(R"([{"id":"a1","nome":"loop","bytes":1234}])"));
  EXPECT_EQ(j["faixas"][4]["clipes"], 1);
}

TEST_F(Cli, Erros) {
  std::ofstream(em("outro.json")) << R"({"formato":"x"})";
  auto r = rodar("info " + em("outro.json"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Este arquivo não é um projeto da Velmo DAW.\n");
  std::ofstream(em("quebrado.velmodaw")) << R"({"formato":"velmodaw",)";
  r = rodar("info " + em("quebrado.velmodaw"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("JSON inválido"), std::string::npos) << r.err;
  r = rodar("info " + em("nao-existe.velmodaw"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Não consegui abrir"), std::string::npos);
  EXPECT_EQ(rodar("comando-que-nao-existe").status, 1);
  EXPECT_EQ(rodar("demo").status, 1);
}
