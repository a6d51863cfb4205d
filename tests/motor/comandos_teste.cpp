// A linha de comando do motor, pelo executável `velmo` de verdade.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ajuda.h"
#include "motor/midi.h"
#include "motor/wav.h"
#include "projeto/arquivo.h"

using namespace velmo;
namespace fs = std::filesystem;

namespace {

const std::string VELMO = std::string(VELMO_BIN_DIR) + "/src/app/velmo";
const std::string ERRO = "/tmp/velmo_motor_stderr_" + std::to_string(::getpid());

struct Saida {
  int status;
  std::string out;
};

Saida rodar(const std::string& args) {
  std::string cmd = VELMO + " " + args + " 2>" + ERRO;
  Saida s{0, ""};
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.out.append(buf, n);
  int st = pclose(f);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

std::string erroDe() {
  std::ifstream f(ERRO);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Comandos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(VELMO)) GTEST_SKIP() << "executável velmo não construído: " << VELMO;
    dir = fs::temp_directory_path() / ("velmo_motor_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

}  // namespace

TEST_F(Comandos, RenderizaOitoCompassosEMedeONivel) {
  Projeto p = teste::projeto120(8);
  p.faixas = {teste::bateria({{"kick", {0, 4, 8, 12}}})};
  Amostras am;
  ASSERT_EQ(escreverArquivoAtomico((dir / "p.velmodaw").string(), arquivoProjeto(p, am)), "");
  auto r = rodar("renderizar " + (dir / "p.velmodaw").string() + " -o " + (dir / "p.wav").string());
  ASSERT_EQ(r.status, 0) << erroDe();
  EXPECT_EQ(fs::file_size(dir / "p.wav"), 2822444u);
  EXPECT_NE(erroDe().find("100%"), std::string::npos);
  r = rodar("renderizar " + (dir / "p.velmodaw").string() + " -o " + (dir / "c.wav").string() + " --cauda --fim 1");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(fs::file_size(dir / "c.wav"), 44u + 4u * 44100 * 4);  // 2 s + 2 s de cauda

  r = rodar("nivel " + (dir / "p.wav").string());
  ASSERT_EQ(r.status, 0);
  auto j = Json::parse(r.out);
  EXPECT_NEAR(j["segundos"].get<double>(), 16.0, 1e-9);
  EXPECT_GT(j["picoDb"].get<double>(), -12);
  EXPECT_LT(j["picoDb"].get<double>(), 0);
}

TEST_F(Comandos, MidiDaDemoEErrosEmPortugues) {
  auto r = rodar("midi demo -o " + (dir / "d.mid").string());
  ASSERT_EQ(r.status, 0) << erroDe();
  EXPECT_EQ(Json::parse(r.out)["trilhas"].get<int>(), 5);  // condução + 4 faixas que não são áudio

  std::ofstream(dir / "ruim.velmodaw") << "{isto não é json";
  r = rodar("renderizar " + (dir / "ruim.velmodaw").string() + " -o " + (dir / "x.wav").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(erroDe().empty());
  EXPECT_FALSE(fs::exists(dir / "x.wav"));

  std::ofstream(dir / "cortado.wav") << "RIFF\x10\0\0\0WAVEfmt ";
  r = rodar("nivel " + (dir / "cortado.wav").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(erroDe().find("Não consegui ler o áudio"), std::string::npos);

  r = rodar("renderizar demo -o " + (dir / "x.wav").string() + " --ini 5 --fim 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(erroDe().find("Trecho vazio"), std::string::npos);
  r = rodar("renderizar demo");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(erroDe().find("uso:"), std::string::npos);
}
