// `velmo analisar`, `esticar` e `gerar` de ponta a ponta, em arquivos de verdade.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ia/arquivo_audio.h"
#include "ia/deteccao.h"
#include "projeto/projeto.h"
#include "sinais.h"

using namespace velmo;
using namespace velmo::teste;
namespace fs = std::filesystem;

namespace {

const fs::path VELMO = fs::path(VELMO_BIN_DIR) / "src/app/velmo";

struct Saida {
  int status = -1;
  std::string texto;  // stdout
};

Saida rodar(const std::string& args) {
  Saida s;
  FILE* p = popen(("'" + VELMO.string() + "' " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return s;
  char bloco[4096];
  size_t n;
  while ((n = fread(bloco, 1, sizeof bloco, p)) > 0) s.texto.append(bloco, n);
  const int st = pclose(p);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

class LinhaDeComando : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(VELMO)) GTEST_SKIP() << "compile o executável velmo antes (" << VELMO << ")";
    pasta = fs::temp_directory_path() / ("velmo-ia-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
  }
  void TearDown() override {
    if (!pasta.empty()) fs::remove_all(pasta);
  }
  std::string arq(const std::string& nome) { return "'" + (pasta / nome).string() + "'"; }
  fs::path pasta;
};

// Metrônomo a 48 kHz: passa pela reamostragem para 44,1 kHz.
grafo::BufferAudio metronomo48(double bpm, double segundos) {
  grafo::BufferAudio b(2, size_t(segundos * 48000), 48000);
  for (int k = 0; k * 60 / bpm < segundos; ++k) estalo(b, k * 60 / bpm);
  return b;
}

}  // namespace

TEST_F(LinhaDeComando, AnalisarDetectaEPalpitaPeloNome) {
  ia::gravarWavFloat((pasta / "loop 128bpm.wav").string(), metronomo48(128, 20));
  const auto s = rodar("analisar " + arq("loop 128bpm.wav"));
  ASSERT_EQ(s.status, 0);
  const auto j = Json::parse(s.texto);
  EXPECT_NEAR(j["segundos"].get<double>(), 20, 1e-3);
  EXPECT_EQ(j["bpm"], 128);
  EXPECT_TRUE(j["nota"].is_null());
  EXPECT_EQ(j["palpite"]["bpm"], 128);
  EXPECT_EQ(j["palpite"]["certeza"], "nome");

  // Sem número no nome: pelo tamanho (8 s = 4 compassos a 120), perto do projeto.
  ia::gravarWavFloat((pasta / "groove.wav").string(), seno(440, 8));
  const auto t = rodar("analisar " + arq("groove.wav") + " --bpm-projeto 100");
  ASSERT_EQ(t.status, 0);
  const auto k = Json::parse(t.texto);
  EXPECT_TRUE(k["bpm"].is_null());
  EXPECT_EQ(k["nota"], 69);
  EXPECT_EQ(k["tom"]["raiz"], 9);
  EXPECT_EQ(k["tom"]["camelot"].get<std::string>().size() >= 2, true);
  EXPECT_EQ(k["palpite"]["bpm"], 120);
  EXPECT_EQ(k["palpite"]["certeza"], "tamanho");
}

TEST_F(LinhaDeComando, EsticarGravaODuracaoNovaNaMesmaAltura) {
  ia::gravarWavFloat((pasta / "a.wav").string(), seno(440, 2, 0.5, 2));
  for (const char* modo : {"completo", "batidas"}) {
    const auto s = rodar(std::string("esticar ") + arq("a.wav") + " -o " + arq("b.wav") + " --modo " + modo +
                         " --bpm-orig 100 --bpm 125");
    ASSERT_EQ(s.status, 0) << modo;
    const auto b = ia::lerArquivoAudio((pasta / "b.wav").string());
    EXPECT_EQ(b.frames(), 70560u) << modo;  // 88 200 / 1,25
    EXPECT_EQ(b.numCanais(), 2u);
    EXPECT_EQ(ia::detectarNota(b).value_or(-1), 69) << modo;
  }
}

TEST_F(LinhaDeComando, GerarComSementeRepete) {
  const auto a = rodar("gerar batida Drop --semente 7");
  const auto b = rodar("gerar batida Drop --semente 7");
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.texto, b.texto);
  const auto j = Json::parse(a.texto);
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j.begin().key(), "kick");
  for (const auto& [voz, passos] : j.items()) EXPECT_EQ(passos.size(), 16u) << voz;

  const auto n = rodar("gerar notas pad 9 menor 4 --semente 3");
  ASSERT_EQ(n.status, 0);
  const auto notas = Json::parse(n.texto);
  ASSERT_EQ(notas.size(), 12u);
  EXPECT_EQ(notas[0]["d"], 16);
  EXPECT_EQ(rodar("gerar notas lead Lá menor 1 --semente 3").status, 0);
}

TEST_F(LinhaDeComando, ErrosSaemComStatus1) {
  ia::gravarWavFloat((pasta / "a.wav").string(), seno(440, 1));
  std::FILE* f = std::fopen((pasta / "ruim.wav").c_str(), "wb");
  std::fputs("RIFF isto não é um wav", f);
  std::fclose(f);
  const std::string casos[] = {
      "analisar",
      "analisar " + arq("nao-existe.wav"),
      "analisar " + arq("ruim.wav"),
      "analisar " + arq("a.wav") + " --bpm-projeto rapido",
      "esticar " + arq("a.wav") + " -o " + arq("b.wav") + " --modo vinil --bpm-orig 100 --bpm 120",
      "esticar " + arq("a.wav") + " -o " + arq("b.wav") + " --modo completo --bpm-orig 0 --bpm 120",
      "esticar " + arq("a.wav") + " -o " + arq("b.wav") + " --modo completo --bpm-orig 10 --bpm 200",
      "esticar " + arq("a.wav") + " --modo completo --bpm-orig 100 --bpm 120",
      "esticar " + arq("a.wav") + " -o /nao/existe/b.wav --modo completo --bpm-orig 100 --bpm 120",
      "gerar",
      "gerar notas baixo 12 menor",
      "gerar notas baixo 9 dorico",
      "gerar notas baixo 9 menor 0",
      "gerar batida Drop --semente x",
  };
  for (const auto& c : casos) EXPECT_EQ(rodar(c).status, 1) << c;
}
