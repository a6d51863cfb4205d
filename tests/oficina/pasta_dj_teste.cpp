// A pasta para DJ sem janela: formatos pedidos, nomes, masterizado só com a chave ligada,
// cancelar não deixa arquivo e uma gravação que falha deixa o arquivo antigo inteiro.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "../projeto/disco_limitado.h"
#include "apoio.h"
#include "oficina/pasta_dj.h"

using namespace velmo;
using namespace velmo::oficina;
namespace fs = std::filesystem;

namespace {

// 8 compassos a 120 BPM (16 s) de seno de 220 Hz a -12 dBFS, mais 2 s de cauda.
TrabalhoRender renderSeno(std::atomic<int>* chamadas = nullptr, std::atomic<bool>* cancelarNoMeio = nullptr) {
  // The lambda sets cancelarNoMeio before it checks cancelar. When both point to the same atomic,
  // the first call throws "Render cancelado.". 18 s is the 16 s of music plus 2 s of tail, and an
  // amplitude of 0.25 is about -12 dBFS.
  return [=](const Progresso& prog, const std::atomic<bool>& cancelar) -> grafo::BufferPtr {
    if (chamadas) ++*chamadas;
    if (cancelarNoMeio) *cancelarNoMeio = true;
    if (cancelar) throw std::runtime_error("Render cancelado.");
    auto b = std::make_shared<grafo::BufferAudio>(2, size_t(18 * 44100), 44100);
    for (size_t i = 0; i < b->frames(); ++i)
      b->canais[0][i] = b->canais[1][i] = float(0.25 * std::sin(2 * M_PI * 220 * double(i) / 44100));
    if (prog) prog(1);
    return b;
  };
}

// The name contains ':' and '/', and both become '-' in the file base name. The sections are Intro
// from bar 0 and Drop from bar 4, four bars each.
Projeto projetoCurto() {
  Projeto p;
  p.nome = "Mix: 1/2";
  p.bpm = 120;
  p.compassos = 8;
  p.secoes = {{"Intro", 0, 4}, {"Drop", 4, 4}};
  return p;
}

// Names are sorted, so the expected lists do not depend on directory iteration order.
std::vector<std::string> arquivosEm(const std::string& pasta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

std::string conteudo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// Duplicates are dropped and WAV always comes first. Here Mp3, Flac, Mp3 gives Wav, Flac, Mp3, and
// an empty request gives only Wav.
TEST(PastaDj, NomesEFormatosNaOrdemComOWavSempre) {
  EXPECT_EQ(nomeBaseDj(projetoCurto()), "Velmo DAW - Mix- 1-2 120BPM 8A");
  EXPECT_EQ(formatosDaPasta({FormatoAudio::Mp3, FormatoAudio::Flac, FormatoAudio::Mp3}),
            (std::vector<FormatoAudio>{FormatoAudio::Wav, FormatoAudio::Flac, FormatoAudio::Mp3}));
  EXPECT_EQ(formatosDaPasta({}), std::vector<FormatoAudio>{FormatoAudio::Wav});
}

TEST(PastaDj, EscreveOsFormatosEAsColecoesSemMasterComAChaveDesligada) {
  const std::string pasta = oficina::teste::pastaTemporaria() + "/sub pasta";
  std::atomic<bool> nunca{false};
  const ResultadoPastaDj r = escreverPastaDj(projetoCurto(), renderSeno(), {pasta, {FormatoAudio::Flac}, "2026-12-13"},
                                             {}, nunca);
  // Master is off, so there is no mastering info. The folder holds the Traktor and rekordbox
  // collections next to the FLAC and the WAV.
  EXPECT_FALSE(r.info);
  EXPECT_EQ(arquivosEm(pasta), (std::vector<std::string>{"Velmo DAW - Mix- 1-2 120BPM 8A (Traktor).nml",
                                                          "Velmo DAW - Mix- 1-2 120BPM 8A (rekordbox).xml",
                                                          "Velmo DAW - Mix- 1-2 120BPM 8A.flac",
                                                          "Velmo DAW - Mix- 1-2 120BPM 8A.wav"}));
  // WAV cortado na música: 16 s de 16 bits estéreo.
  const std::string wav = conteudo(r.audios[0]);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The tail is cut: 16 s × 44100 frames × 4 bytes (2 channels × 16 bits) = 2,822,400 bytes, with
  // less than 4096 bytes on top.
  EXPECT_GE(wav.size(), 16u * 44100 * 4);
  EXPECT_LT(wav.size(), 16u * 44100 * 4 + 4096);  // só cabeçalhos e etiquetas além do áudio
  // 8000 ms is where Drop starts: bar 4 at 120 BPM, with 4 beats of 0.5 s per bar.
  EXPECT_EQ(r.faixa.memoriaMs, 8000);
}

TEST(PastaDj, ComAChaveLigadaSaiMasterizado) {
  Projeto p = projetoCurto();
  // With mastering on and the Streaming target, the result lands near -14 LUFS with a true peak at
  // or below -0.9.
  p.master = Master{true, AlvoMaster::Streaming, Json::object()};
  const std::string pasta = oficina::teste::pastaTemporaria();
  std::atomic<bool> nunca{false};
  const ResultadoPastaDj r = escreverPastaDj(p, renderSeno(), {pasta, {}, ""}, {}, nunca);
  ASSERT_TRUE(r.info);
  EXPECT_NEAR(r.info->depois.lufs, -14, 0.5);
  EXPECT_LE(r.info->depois.picoReal, -0.9);
  EXPECT_NE(relatorioPastaDj(r).find("Masterizado no Velmo Master"), std::string::npos);
}

TEST(PastaDj, CancelarNaoDeixaNadaEFalhaDeGravacaoGuardaOAntigo) {
  {
    const std::string pasta = oficina::teste::pastaTemporaria();
    std::atomic<bool> cancelar{false};
    // The render flips the same flag it is given as cancelar, so the call throws, and no MP3, AIFF
    // or WAV is left behind.
    EXPECT_ANY_THROW(escreverPastaDj(projetoCurto(), renderSeno(nullptr, &cancelar),
                                     {pasta, {FormatoAudio::Mp3, FormatoAudio::Aiff}, ""}, {}, cancelar));
    EXPECT_TRUE(arquivosEm(pasta).empty());
  }
  {
    const std::string pasta = oficina::teste::pastaTemporaria();
    const std::string antigo = pasta + "/" + nomeBaseDj(projetoCurto()) + ".wav";
    std::ofstream(antigo) << "o WAV de ontem";
    std::atomic<bool> nunca{false};
    try {
      // DiscoLimitado caps writes at 64 KiB while it is in scope, which is far less than the WAV
      // needs. The error must name .wav, and the old file must keep its content and stay the only
      // file in the folder.
      velmo::teste::DiscoLimitado disco(64 * 1024);
      escreverPastaDj(projetoCurto(), renderSeno(), {pasta, {}, ""}, {}, nunca);
      ADD_FAILURE() << "a gravação devia falhar";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(".wav"), std::string::npos) << e.what();
    }
    EXPECT_EQ(conteudo(antigo), "o WAV de ontem");
    EXPECT_EQ(arquivosEm(pasta), std::vector<std::string>{fs::path(antigo).filename().string()});
  }
}

// The report shows the name, BPM, key and a 0:16 length. Sections get letters A, B in order, and
// the memory cue sits on Drop. An empty project has 0 hot cues, and its memory cue is at the
// start.
TEST(PastaDj, RelatorioListaOsCuesComLetras) {
  ResultadoPastaDj r;
  r.faixa = faixaDj(projetoCurto());
  r.audios = {"/x/a.wav", "/x/a.mp3"};
  const std::string t = relatorioPastaDj(r);
  EXPECT_NE(t.find("Mix: 1/2 · 120 BPM · 8A · 0:16"), std::string::npos) << t;
  EXPECT_NE(t.find("2 hot cues"), std::string::npos);
  EXPECT_NE(t.find("A Intro · B Drop"), std::string::npos);
  EXPECT_NE(t.find("Memory cue no Drop"), std::string::npos);
  EXPECT_NE(t.find("Arquivos: wav · mp3"), std::string::npos);
  r.faixa = faixaDj(Projeto{});
  EXPECT_NE(relatorioPastaDj(r).find("0 hot cues"), std::string::npos);
  EXPECT_NE(relatorioPastaDj(r).find("Memory cue no começo"), std::string::npos);
}
