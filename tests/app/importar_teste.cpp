// `velmo importar`: o mesmo caminho da janela, em lote, conferido no arquivo escrito.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;
namespace fs = std::filesystem;

namespace {

// Exit status of the run, with stdout and stderr captured separately.
struct Saida {
  int status;
  std::string out, err;
};

// Runs the program through a shell, so callers wrap paths in single quotes. Stdout is read from
// the pipe; stderr goes to stderr.txt in the test folder, which is overwritten on each call and
// read back after pclose.
Saida chamar(const std::string& args, const fs::path& pasta) {
  const fs::path err = pasta / "stderr.txt";
  FILE* f = popen((std::string(VELMO_EXE) + " " + args + " 2>'" + err.string() + "'").c_str(), "r");
  Saida s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.out.append(buf, n);
  s.status = WEXITSTATUS(pclose(f));
  s.err = lerArquivo(err.string()).value_or("");
  return s;
}

// Each test process gets its own folder, named with its pid; it is created in SetUp and removed
// with everything in it in TearDown.
struct Importar : ::testing::Test {
  fs::path pasta = fs::temp_directory_path() / ("velmo-importar-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(pasta); }
  void TearDown() override { fs::remove_all(pasta); }
  std::string em(const std::string& nome) { return (pasta / nome).string(); }
  // Cliques a cada `periodo` segundos.
  std::string cliques(const std::string& nome, double periodo, int n) {
    const std::string c = em(nome);
    // Each click is a 0.03 s, 1200 Hz sine, faded out and padded with silence to fill one period.
    // repeat n−1 adds copies, so there are n clicks; for example, a 0.5 s period with n = 18 gives
    // 9 s.
    const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + c + "' synth 0.03 sine 1200 fade 0 0.03 0.025 pad 0 " +
                            std::to_string(periodo - 0.03) + " repeat " + std::to_string(n - 1) + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return c;
  }
};

}  // namespace

TEST_F(Importar, VariosArquivosNoCompassoEFaixaDados) {
  // 60/124 ≈ 0.484 s per beat. The tempo also appears in the file name, which is why the report
  // gives "nome" as the source.
  const std::string loop = cliques("loop 124bpm.wav", 60.0 / 124, 16);
  // Clicks every 0.5 s are 120 BPM, and the name carries no tempo, so it must be detected by
  // listening.
  const std::string batida = cliques("batida.wav", 0.5, 18);
  // Na demo a faixa 4 é de áudio: os dois entram nela, no compasso 8, o segundo recortando o primeiro.
  auto s = chamar("importar demo '" + loop + "' '" + batida + "' --compasso 8 --faixa 4 -o '" + em("s.velmodaw") + "'",
                 pasta);
  ASSERT_EQ(s.status, 0) << s.err;
  const Json j = Json::parse(s.out);
  ASSERT_EQ(j["clipes"].size(), 2u);
  EXPECT_EQ(j["clipes"][0]["faixa"], 4);
  EXPECT_EQ(j["clipes"][0]["compasso"], 8);
  EXPECT_EQ(j["clipes"][0]["bpmOrig"], 124);
  EXPECT_EQ(j["clipes"][0]["como"], "nome");
  EXPECT_EQ(j["clipes"][0]["compassos"], 8);
  EXPECT_EQ(j["clipes"][1]["bpmOrig"], 120);
  EXPECT_EQ(j["clipes"][1]["como"], "ouvido");
  EXPECT_NE(s.err.find("loop 124bpm: 124 BPM (pelo nome do arquivo)"), std::string::npos) << s.err;
  EXPECT_NE(s.err.find("batida: 120 BPM (a IA ouviu)"), std::string::npos) << s.err;

  const ArquivoLido lido = lerArquivoProjeto(*lerArquivo(em("s.velmodaw")));
  const Faixa& f = lido.projeto.faixas[4];
  EXPECT_EQ(f.tipo, TipoFaixa::Audio);
  ASSERT_FALSE(f.clipes.empty());
  const Clipe& ultimo = f.clipes.back();
  EXPECT_EQ(ultimo.ini, 8);
  EXPECT_TRUE(*ultimo.ajustar);
  ASSERT_EQ(lido.amostras.size(), 1u);  // o primeiro ficou todo coberto
  EXPECT_EQ(lido.amostras[0].nome, "batida");
  // The stored sample is byte-for-byte the same size as the imported file.
  EXPECT_EQ(lido.amostras[0].bytes->size(), fs::file_size(batida));
}

// Sem faixa: a primeira de áudio vazia (a da demo), depois uma nova.
TEST_F(Importar, SemFaixaAPrimeiraDeAudioVaziaDepoisUmaNova) {
  const std::string a = cliques("a.wav", 0.5, 8), b = cliques("b.wav", 0.5, 8);
  auto s = chamar("importar demo '" + a + "' '" + b + "' -o '" + em("s.velmodaw") + "'", pasta);
  ASSERT_EQ(s.status, 0) << s.err;
  const Json j = Json::parse(s.out);
  // The second file goes to a new track appended after the demo's own tracks, so its index equals
  // their count, and it starts at bar 0.
  const int faixas = int(projetoDemo().faixas.size());
  EXPECT_EQ(j["clipes"][0]["faixa"], 4);
  EXPECT_EQ(j["clipes"][1]["faixa"], faixas);
  EXPECT_EQ(j["clipes"][1]["compasso"], 0);
}

// Entradas ruins: frase em português, status 1 e nada escrito.
TEST_F(Importar, ErrosNaoEscrevemNada) {
  const std::string bom = cliques("bom.wav", 0.5, 8);
  std::ofstream(em("texto.wav")) << "não sou áudio";
  struct Caso {
    std::string args;
    std::string trecho;
  } casos[] = {
      {"demo '" + bom + "' '" + em("texto.wav") + "'", "Não consegui ler esse arquivo. Use WAV, MP3 ou AIFF."},
      {"demo '" + bom + "' --faixa 99", "não há a faixa 99"},
      {"demo '" + bom + "' --compasso -3", "--compasso precisa"},
      {"'" + em("nada.velmodaw") + "' '" + bom + "'", ""},
      {"demo", "uso: velmo importar"},
  };
  // Every case writes to the same -o path, so a case that wrongly left a file would also make the
  // later checks fail. An empty trecho is always found, so the nada.velmodaw case checks only the
  // status and that stderr is non-empty.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args);
    auto s = chamar("importar " + c.args + " -o '" + em("s.velmodaw") + "'", pasta);
    EXPECT_EQ(s.status, 1);
    EXPECT_FALSE(s.err.empty());
    EXPECT_NE(s.err.find(c.trecho), std::string::npos) << s.err;
    EXPECT_FALSE(fs::exists(em("s.velmodaw")));
  }
}
