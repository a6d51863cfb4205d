// `velmo biblioteca` como o dono do serviço o chama: o índice sai com a nota
// que a detecção de altura ouve num WAV de verdade.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {
namespace fs = std::filesystem;

// Writes a 16-bit mono PCM WAV at 44100 Hz holding a pure sine at amplitude 12000, about 37% of
// full scale, giving pitch detection a clean signal.
void senoide(const fs::path& p, double hz, double segundos) {
  fs::create_directories(p.parent_path());
  const int taxa = 44100;
  // Example: 1.5 s gives 66150 samples of 2 bytes each.
  auto n = static_cast<uint32_t>(taxa * segundos);
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + n * 2);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(taxa);
  u32(taxa * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(n * 2);
  for (uint32_t i = 0; i < n; ++i) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / taxa));
    f.write(reinterpret_cast<const char*>(&v), 2);
  }
}

TEST(ComandoBiblioteca, EscreveOIndiceComANotaDetectada) {
  fs::path pasta = fs::temp_directory_path() / ("velmo-cmd-bib-" + std::to_string(getpid()));
  fs::remove_all(pasta);
  senoide(pasta / "synths" / "Lá grave.wav", 220.0, 1.5);
  senoide(pasta / "kicks" / "Kick seno.wav", 55.0, 0.3);
  // Runs the built executable with stderr merged into the captured output, so a failure shows the
  // tool's own messages.
  std::string cmd = std::string(VELMO_EXE) + " biblioteca '" + pasta.string() + "' 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  std::string saida;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) saida += buf;
  ASSERT_EQ(WEXITSTATUS(pclose(f)), 0) << saida;
  std::ifstream i(pasta / "biblioteca.json");
  auto j = nlohmann::json::parse(i);
  ASSERT_EQ(j["sons"].size(), 2u);
  for (const auto& s : j["sons"]) {
    if (s["cat"] == "synths") {
      // 220 Hz is one octave below the 440 Hz of note 69, so the detected note is 69 − 12 = 57.
      EXPECT_EQ(s["nota"], 57);
      EXPECT_EQ(s["seg"], 1.5);
    } else {
      // In the kicks folder the voice comes from the name, and no note is stored even though the
      // sine has a pitch.
      EXPECT_EQ(s["voz"], "kick");
      EXPECT_FALSE(s.contains("nota"));
    }
  }
  fs::remove_all(pasta);

  // A folder that does not exist must give a non-zero exit and a message saying so.
  f = popen((std::string(VELMO_EXE) + " biblioteca /nao/existe 2>&1").c_str(), "r");
  saida.clear();
  while (fgets(buf, sizeof buf, f)) saida += buf;
  EXPECT_NE(WEXITSTATUS(pclose(f)), 0);
  EXPECT_NE(saida.find("não existe"), std::string::npos) << saida;
}

}  // namespace
