// As linhas de comando `velmo medir` e `velmo masterizar`, rodando o executável.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "master/arquivo_audio.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kVelmo = std::string(VELMO_BIN_DIR) + "/src/app/velmo";

struct Saida {
  int status;
  std::string out;
};

// Cada teste roda em seu próprio processo, em paralelo: nomes com o pid.
std::string arquivoErro() {
  return (fs::temp_directory_path() / ("velmo-comandos-stderr-" + std::to_string(getpid()) + ".txt")).string();
}

Saida rodar(const std::string& args) {
  const std::string cmd = "'" + kVelmo + "' " + args + " 2>" + arquivoErro();
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  const int st = p ? pclose(p) : -1;
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string erro() {
  FILE* f = std::fopen(arquivoErro().c_str(), "r");
  std::string s;
  char buf[4096];
  while (f && fgets(buf, sizeof buf, f)) s += buf;
  if (f) std::fclose(f);
  return s;
}

void gravar(const std::string& caminho, int canais, double fs, double segundos, double amp) {
  SF_INFO info{};
  info.samplerate = int(fs);
  info.channels = canais;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(caminho.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  const size_t n = size_t(fs * segundos);
  std::vector<float> v(n * size_t(canais));
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < canais; ++c) v[i * size_t(canais) + size_t(c)] = float(amp * std::sin(2 * M_PI * 997.0 * double(i) / fs));
  sf_writef_float(f, v.data(), sf_count_t(n));
  sf_close(f);
}

class Comandos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kVelmo)) GTEST_SKIP() << "executável velmo não construído";
    dir = fs::temp_directory_path() / ("velmo-comandos-teste-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

// 997 Hz: estéreo em −20 dBFS lê −20 LUFS; mono em 0 dBFS vale os dois canais iguais (0 LUFS).
TEST_F(Comandos, MedirEstereoEMono) {
  const std::string est = (dir / "est.wav").string(), mono = (dir / "mono.wav").string();
  gravar(est, 2, 48000, 5, std::pow(10.0, -20 / 20.0));
  gravar(mono, 1, 44100, 5, 0.999);
  Saida s = rodar("medir '" + est + "'");
  ASSERT_EQ(s.status, 0) << erro();
  json j = json::parse(s.out);
  EXPECT_NEAR(j["lufs"].get<double>(), -20.0, 0.02);
  EXPECT_EQ(j["lra"].get<double>(), 0.0);
  EXPECT_NEAR(j["picoReal"].get<double>(), -20.0, 0.1);
  s = rodar("medir '" + mono + "'");
  ASSERT_EQ(s.status, 0) << erro();
  j = json::parse(s.out);
  EXPECT_NEAR(j["lufs"].get<double>(), 0.0, 0.02);
}

TEST_F(Comandos, MasterizarGravaWav16EImprimeORelatorio) {
  const std::string ent = (dir / "ent.wav").string(), sai = (dir / "sai.wav").string();
  gravar(ent, 2, 44100, 6, 0.1);
  const Saida s = rodar("masterizar '" + ent + "' -o '" + sai + "' --alvo streaming");
  ASSERT_EQ(s.status, 0) << erro();
  const json j = json::parse(s.out);
  EXPECT_NEAR(j["depois"]["lufs"].get<double>(), -14.0, 0.1);
  SF_INFO info{};
  SNDFILE* f = sf_open(sai.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.frames, 6 * 44100);
  sf_close(f);
  // O arquivo gravado mede o que o relatório diz.
  const Saida m = rodar("medir '" + sai + "'");
  ASSERT_EQ(m.status, 0);
  EXPECT_NEAR(json::parse(m.out)["lufs"].get<double>(), -14.0, 0.15);
}

TEST_F(Comandos, ErrosEmPortugues) {
  Saida s = rodar("medir '" + (dir / "nao-existe.wav").string() + "'");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(erro().find("Não consegui ler o áudio"), std::string::npos) << erro();

  const std::string lixo = (dir / "lixo.wav").string();
  FILE* f = std::fopen(lixo.c_str(), "w");
  std::fputs("RIFF isto não é um wav", f);
  std::fclose(f);
  s = rodar("masterizar '" + lixo + "' -o '" + (dir / "x.wav").string() + "'");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(erro().find("Não consegui ler o áudio"), std::string::npos) << erro();

  const std::string ent = (dir / "ent.wav").string();
  gravar(ent, 2, 44100, 1, 0.1);
  s = rodar("masterizar '" + ent + "' -o '" + (dir / "x.wav").string() + "' --alvo radio");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(erro().find("Alvo desconhecido: radio (use pista ou streaming)."), std::string::npos);
  s = rodar("masterizar '" + ent + "'");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(erro().find("uso: velmo masterizar"), std::string::npos);
  // Pasta que não existe: mensagem clara e nenhum arquivo pela metade.
  const fs::path semPasta = dir / "nao-existe" / "x.wav";
  s = rodar("masterizar '" + ent + "' -o '" + semPasta.string() + "'");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(erro().find("Não consegui gravar"), std::string::npos) << erro();
  EXPECT_FALSE(fs::exists(semPasta.parent_path()));
}

