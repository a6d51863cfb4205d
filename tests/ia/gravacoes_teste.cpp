// Detecção em gravações reais: baterias do Hydrogen e instrumentos do freepats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "gravacoes.h"
#include "ia/arquivo_audio.h"
#include "ia/deteccao.h"

using namespace velmo;
using namespace velmo::ia;
using namespace velmo::teste;
namespace fs = std::filesystem;

namespace {

#define PRECISA(caminho)                                                                   \
  if (!fs::exists(caminho))                                                                \
  GTEST_SKIP() << "sem " << (caminho) << " (instale hydrogen-drumkits e freepats para rodar)"

std::vector<fs::path> arquivos(const fs::path& pasta, const std::vector<std::string>& extensoes) {
  std::vector<fs::path> r;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (std::find(extensoes.begin(), extensoes.end(), ext) != extensoes.end()) r.push_back(e.path());
  }
  std::sort(r.begin(), r.end());
  return r;
}

std::string minusculo(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// Soma `som` em `destino` a partir de t segundos (canal a canal, mono espalhado).
void somar(grafo::BufferAudio& destino, const grafo::BufferAudio& som, double t, float ganho) {
  const size_t ini = size_t(std::llround(t * destino.taxa));
  for (size_t c = 0; c < destino.numCanais(); ++c) {
    const auto& x = som.canais[std::min(c, som.numCanais() - 1)];
    auto& y = destino.canais[c];
    for (size_t i = 0; i < x.size() && ini + i < y.size(); ++i) y[ini + i] += ganho * x[i];
  }
}

// Um groove de bateria em `bpm`: bumbo em 1 e 3 (e no "e" do 3), caixa em 2 e 4,
// chimbal em colcheias, mais fraco no contratempo.
grafo::BufferAudio groove(const fs::path& kit, const char* bumbo, const char* caixa, const char* chimbal,
                          double bpm, double segundos) {
  const auto k = lerArquivoAudio((kit / bumbo).string());
  const auto s = lerArquivoAudio((kit / caixa).string());
  const auto h = lerArquivoAudio((kit / chimbal).string());
  grafo::BufferAudio b(2, size_t(segundos * 44100), 44100);
  const double batida = 60 / bpm;
  for (int n = 0; n * batida / 2 < segundos; ++n) {
    const double t = n * batida / 2;
    const int colcheia = n % 8;
    somar(b, h, t, colcheia % 2 ? 0.35f : 0.6f);
    if (colcheia == 0 || colcheia == 4 || colcheia == 5) somar(b, k, t, 0.9f);
    if (colcheia == 2 || colcheia == 6) somar(b, s, t, 0.7f);
  }
  return b;
}

}  // namespace

TEST(Gravacoes, AndamentoDeGroovesComBateriasReais) {
  PRECISA(KITS / "ColomboAcousticDrumkit");
  struct Caso {
    const char* kit;
    const char* bumbo;
    const char* caixa;
    const char* chimbal;
    double bpm;
  };
  const Caso casos[] = {
      {"ColomboAcousticDrumkit", "bassdrum-4mics-br-stereo-normal3.flac", "snare-opaque-normal-mic-normal_shot2.flac",
       "hihat-closed-1.flac", 92},
      {"ColomboAcousticDrumkit", "bassdrum-4mics-br-stereo-normal3.flac", "snare-opaque-normal-mic-normal_shot2.flac",
       "hihat-closed-4.flac", 124},
      {"Millo-Drums_v.1", "bd1.flac", "snare1.flac", "closehihat3.flac", 128},
      {"HardElectro1", "PowR_BD_1.flac", "PowR_SN_1.flac", "CHH_1.flac", 140},
      {"HardElectro1", "HardHse_K_02.flac", "Clap_1.flac", "Hard_CHH_01.flac", 110},
  };
  for (const auto& c : casos) {
    const auto b = groove(KITS / c.kit, c.bumbo, c.caixa, c.chimbal, c.bpm, 40);
    const auto r = detectarBpm(b);
    std::printf("  %s %g BPM -> %g\n", c.kit, c.bpm, r.value_or(-1));
    ASSERT_TRUE(r) << c.kit;
    EXPECT_NEAR(*r, c.bpm, 0.25) << c.kit;
  }
}

TEST(Gravacoes, PratosEChimbaisNaoTemNota) {
  PRECISA(KITS);
  int total = 0, comNota = 0;
  for (const auto& p : arquivos(KITS, {".wav", ".flac", ".aif", ".aiff"})) {
    const std::string nome = minusculo(p.filename().string());
    // Sinos de ride têm altura de verdade; ficam de fora.
    if (nome.find("bell") != std::string::npos) continue;
    const bool prato = nome.find("hihat") != std::string::npos || nome.find("hat") != std::string::npos ||
                       nome.find("crash") != std::string::npos || nome.find("ride") != std::string::npos ||
                       nome.find("chh") != std::string::npos || nome.find("ohh") != std::string::npos;
    if (!prato) continue;
    grafo::BufferAudio b;
    try {
      b = lerArquivoAudio(p.string());
    } catch (const std::exception&) {
      continue;
    }
    ++total;
    if (const auto n = detectarNota(b)) {
      ++comNota;
      std::printf("  com nota %d: %s\n", *n, p.string().c_str());
    }
  }
  std::printf("  pratos e chimbais: %d arquivos, %d com nota\n", total, comNota);
  // Alguns chimbais eletrônicos e pedais ressoam o bastante para passar de 0,6 de
  // autocorrelação; a grande maioria fica sem nota.
  ASSERT_GT(total, 50);
  EXPECT_LE(comNota, total * 15 / 100);
}

TEST(Gravacoes, NotaDeInstrumentosAfinados) {
  PRECISA(PATCHES);
  // Patches de efeito e percussão não contam; raízes fora de 40…1200 Hz também não
  // (o detector só procura nessa faixa).
  const std::vector<std::string> fora{"047_", "115_", "120_", "122_", "125_"};
  int total = 0, exatas = 0, oitava = 0;
  for (const auto& p : arquivos(PATCHES, {".pat"})) {
    const std::string nome = p.filename().string();
    if (std::any_of(fora.begin(), fora.end(), [&](const std::string& f) { return nome.rfind(f, 0) == 0; }))
      continue;
    for (const auto& a : lerPatch(p)) {
      if (a.raizHz < 45 || a.raizHz > 1100) continue;
      const int esperado = int(std::lround(midiDe(a.raizHz)));
      const auto n = detectarNota(tocar(a, 1.2));
      ++total;
      if (n && *n == esperado) ++exatas;
      else if (n && (*n - esperado) % 12 == 0) ++oitava;
      else std::printf("  %s %.1f Hz: esperado %d, veio %d\n", nome.c_str(), a.raizHz, esperado, n.value_or(-1));
    }
  }
  std::printf("  %d amostras: %d exatas, %d na oitava errada\n", total, exatas, oitava);
  ASSERT_GT(total, 200);
  EXPECT_GE(exatas, total * 85 / 100);
  EXPECT_GE(exatas + oitava, total * 97 / 100);
}

namespace {

// Uma nota MIDI tocada com a amostra do patch de raiz mais próxima, reamostrada
// (interpolação linear) para a altura pedida, a 44,1 kHz.
grafo::BufferAudio notaDoPatch(const std::vector<AmostraPatch>& patch, int midi, double segundos) {
  const double alvo = 440 * std::pow(2.0, (midi - 69) / 12.0);
  const AmostraPatch* melhor = &patch[0];
  for (const auto& a : patch)
    if (std::abs(std::log(a.raizHz / alvo)) < std::abs(std::log(melhor->raizHz / alvo))) melhor = &a;
  const double passo = alvo / melhor->raizHz * melhor->audio.taxa / 44100;
  const auto fonte = tocar(*melhor, segundos * passo * 44100 / melhor->audio.taxa + 1);
  grafo::BufferAudio b(1, size_t(segundos * 44100), 44100);
  const auto& x = fonte.canais[0];
  for (size_t i = 0; i < b.frames(); ++i) {
    const double pos = double(i) * passo;
    const size_t j = size_t(pos);
    if (j + 1 >= x.size()) break;
    const double f = pos - double(j);
    b.canais[0][i] = float(x[j] * (1 - f) + x[j + 1] * f);
  }
  return b;
}

grafo::BufferAudio progressao(const fs::path& patch, const std::vector<std::vector<int>>& acordes,
                              double segundosCada, int voltas) {
  const auto amostras = lerPatch(patch);
  grafo::BufferAudio b(2, size_t(segundosCada * 44100 * double(acordes.size() * size_t(voltas))), 44100);
  double t = 0;
  for (int v = 0; v < voltas; ++v)
    for (const auto& acorde : acordes) {
      for (int m : acorde) somar(b, notaDoPatch(amostras, m, segundosCada), t, 0.25f);
      t += segundosCada;
    }
  return b;
}

}  // namespace

TEST(Gravacoes, TomDeProgressoesComInstrumentosReais) {
  PRECISA(PATCHES / "000_Acoustic_Grand_Piano.pat");
  struct Caso {
    const char* patch;
    std::vector<std::vector<int>> acordes;
    int raiz;
    ModoEscala modo;
  };
  const std::vector<Caso> casos{
      // lá menor: Am Dm E Am, com baixo
      {"000_Acoustic_Grand_Piano.pat", {{45, 57, 60, 64}, {38, 53, 57, 62}, {40, 56, 59, 64}, {45, 57, 60, 64}}, 9,
       ModoEscala::Menor},
      // ré maior: D G A D
      {"024_Nylon_Guitar.pat", {{50, 62, 66, 69}, {43, 59, 62, 67}, {45, 61, 64, 69}, {50, 62, 66, 69}}, 2, ModoEscala::Maior},
      // fá sustenido menor: F#m Bm C# F#m
      {"048_String_Ensemble_1_Marcato.pat", {{42, 54, 57, 61}, {47, 59, 62, 66}, {49, 61, 65, 68}, {42, 54, 57, 61}},
       6, ModoEscala::Menor},
  };
  for (const auto& c : casos) {
    const auto tom = detectarTom(progressao(PATCHES / c.patch, c.acordes, 1.5, 3));
    ASSERT_TRUE(tom) << c.patch;
    std::printf("  %s -> %d %s (%.3f)\n", c.patch, tom->raiz, nomeDe(tom->modo).data(), tom->certeza);
    EXPECT_EQ(tom->raiz, c.raiz) << c.patch;
    EXPECT_EQ(tom->modo, c.modo) << c.patch;
  }
}
