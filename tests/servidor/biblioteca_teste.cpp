// O índice da biblioteca de sons feito a partir de uma pasta de WAVs.
#include <gtest/gtest.h>

#include <fstream>

#include "servidor/biblioteca.h"

namespace velmo::servidor {
namespace {
namespace fs = std::filesystem;

// Writes a minimal WAV: the RIFF header, an optional LIST chunk, a 16-byte fmt chunk, and a data
// chunk of zeros sized frames × channels × bits / 8. A 32-bit file is tagged as float (format 3)
// and any other as integer PCM (format 1). Example: 48000 stereo 24-bit frames give 48000 × 2 × 3
// = 288000 data bytes.
void wav(const fs::path& p, int taxa, int canais, int bits, size_t quadros, bool comLista = false) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t dados = static_cast<uint32_t>(quadros * canais * bits / 8);
  f.write("RIFF", 4);
  // The RIFF size counts everything after this field. "WAVE" (4), the fmt chunk (8 + 16) and the
  // data header (8) add up to 36. The data comes on top, plus 14 for the LIST chunk: an 8-byte
  // header, 5 payload bytes and 1 pad byte.
  u32(36 + dados + (comLista ? 14 : 0));
  f.write("WAVE", 4);
  if (comLista) {  // um bloco antes do fmt, de tamanho ímpar
    f.write("LIST", 4);
    u32(5);
    // The sixth byte is the pad that RIFF requires after an odd-sized chunk, so a reader must skip
    // 6 bytes, not 5, to reach fmt.
    f.write("abcde\0", 6);
  }
  f.write("fmt ", 4);
  u32(16);
  u16(bits == 32 ? 3 : 1);
  u16(static_cast<uint16_t>(canais));
  u32(static_cast<uint32_t>(taxa));
  // Byte rate is rate × channels × bytes per sample, and block align (next line) is channels ×
  // bytes per sample.
  u32(static_cast<uint32_t>(taxa * canais * bits / 8));
  u16(static_cast<uint16_t>(canais * bits / 8));
  u16(static_cast<uint16_t>(bits));
  f.write("data", 4);
  u32(dados);
  std::string zeros(dados, '\0');
  f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

TEST(Biblioteca, IndiceDaPastaComCategoriasVozNotaESegundos) {
  // The process id in the folder name keeps parallel test runs from sharing a folder.
  fs::path pasta = fs::temp_directory_path() / ("velmo-bib-" + std::to_string(getpid()));
  fs::remove_all(pasta);
  wav(pasta / "kicks" / "Kick 909.wav", 44100, 1, 16, 22050);
  wav(pasta / "kicks" / "Bumbo_grave.wav", 48000, 2, 24, 48000, true);
  wav(pasta / "hats" / "Open Hat.wav", 44100, 2, 16, 4410);
  wav(pasta / "hats" / "hihat fechado.wav", 44100, 1, 32, 4410);
  wav(pasta / "teclas" / "Piano C3.wav", 44100, 1, 16, 88200);
  wav(pasta / "teclas" / "Pad.wav", 44100, 1, 16, 44100);
  wav(pasta / "teclas" / "Varredura.wav", 44100, 1, 16, 44100);
  wav(pasta / "efeitos e risers" / "Riser 4 compassos.wav", 44100, 2, 16, 44100 * 7);
  fs::create_directories(pasta / "vazia");
  // A .wav holding text must produce a warning, while the .txt is skipped silently, since only one
  // warning is expected.
  std::ofstream(pasta / "teclas" / "falso.wav") << "isto não é wav";
  std::ofstream(pasta / "teclas" / "leia.txt") << "ignorado";

  int perguntas = 0;
  auto indice = construirBiblioteca(pasta, [&](const fs::path& p) -> std::optional<int> {
    ++perguntas;
    if (p.filename() == "Pad.wav") return 57;
    return 60;  // o detector acha altura em tudo; efeitos não podem receber nota
  });
  const auto& j = indice.json;
  // Categorias na ordem das pastas; a vazia fica de fora.
  std::vector<std::string> cats;
  for (auto& [k, v] : j["categorias"].items()) cats.push_back(k);
  // Folder names become keys with spaces turned into hyphens, and the expected order matches
  // alphabetical folder order. The label keeps the original words with the first letter
  // capitalized.
  EXPECT_EQ(cats, (std::vector<std::string>{"efeitos-e-risers", "hats", "kicks", "teclas"}));
  EXPECT_EQ(j["categorias"]["efeitos-e-risers"], "Efeitos e risers");
  ASSERT_EQ(indice.avisos.size(), 1u);
  EXPECT_NE(indice.avisos[0].find("falso.wav"), std::string::npos);

  std::map<std::string, nlohmann::ordered_json> por;
  for (const auto& s : j["sons"]) por[s["arquivo"]] = s;
  ASSERT_EQ(por.size(), 8u);
  EXPECT_FALSE(por["teclas/Varredura.wav"].contains("nota"));
  EXPECT_EQ(por["kicks/Kick 909.wav"]["voz"], "kick");
  // Seconds are frames / rate: 22050 / 44100 = 0.5, 48000 / 48000 = 1.0 and 308700 / 44100 = 7.0.
  // The 1.0 case also shows that the LIST chunk before fmt does not throw off the stereo 24-bit
  // file.
  EXPECT_EQ(por["kicks/Kick 909.wav"]["seg"], 0.5);
  EXPECT_EQ(por["kicks/Kick 909.wav"]["cat"], "kicks");
  EXPECT_EQ(por["kicks/Bumbo_grave.wav"]["voz"], "kick");
  EXPECT_EQ(por["kicks/Bumbo_grave.wav"]["seg"], 1.0);
  // Underscores in file names become spaces in the display name.
  EXPECT_EQ(por["kicks/Bumbo_grave.wav"]["nome"], "Bumbo grave");
  EXPECT_EQ(por["hats/Open Hat.wav"]["voz"], "aberto");
  EXPECT_EQ(por["hats/hihat fechado.wav"]["voz"], "hat");
  EXPECT_EQ(por["teclas/Piano C3.wav"]["nota"], 48);  // nota do nome vale mais que a detecção
  // "Pad" carries no note in its name, so the detector's 57 is stored.
  EXPECT_EQ(por["teclas/Pad.wav"]["nota"], 57);
  EXPECT_EQ(por["efeitos e risers/Riser 4 compassos.wav"]["seg"], 7.0);
  EXPECT_FALSE(por["efeitos e risers/Riser 4 compassos.wav"].contains("voz"));
  EXPECT_FALSE(por["efeitos e risers/Riser 4 compassos.wav"].contains("nota"));
  EXPECT_EQ(perguntas, 1);  // só o Pad: batidas, efeitos e notas no nome não passam pelo detector

  std::string erro;
  // The written index must read back equal to the in-memory one and leave no temporary file
  // behind.
  ASSERT_TRUE(gravarBiblioteca(pasta, j, &erro)) << erro;
  std::ifstream f(pasta / "biblioteca.json");
  auto lido = nlohmann::ordered_json::parse(f);
  EXPECT_EQ(lido, j);
  EXPECT_FALSE(fs::exists(pasta / ".biblioteca.json.tmp"));
  fs::remove_all(pasta);
}

TEST(Biblioteca, VozPeloNome) {
  struct Caso {
    const char* nome;
    const char* voz;
  } casos[] = {{"Kick 909", "kick"},  {"BD_tight", "kick"}, {"Snare 2", "clap"}, {"Palma", "clap"},
               {"Closed Hat", "hat"}, {"HH 1", "hat"},      {"Open Hat", "aberto"}, {"Hat aberto", "aberto"},
               {"Conga alta", "perc"}, {"Shaker", "perc"},  {"Pad quente", ""},     {"Riser", ""}};
  // A name with no drum voice maps to the empty string.
  for (const auto& c : casos) EXPECT_EQ(vozPeloNome(c.nome), c.voz) << c.nome;
  // A missing file yields an empty result rather than a duration.
  EXPECT_FALSE(duracaoWav("/nao/existe.wav"));
}

}  // namespace
}  // namespace velmo::servidor
