// decodificar: formatos comuns vindos da memória, reamostrados a 44 100 Hz, mantendo os
// canais; bytes que não são áudio dão falha com motivo, nunca um crash.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "grafo/grafo.h"

namespace velmo::grafo {
namespace {

// Grava um seno de 1 kHz (amplitude 0,5) num arquivo temporário e devolve os bytes.
std::vector<uint8_t> codificar(int formato, int taxa, int canais, double segundos) {
  char nome[] = "/tmp/velmo-decod-XXXXXX";
  int fd = mkstemp(nome);
  if (fd >= 0) close(fd);
  SF_INFO info{};
  info.samplerate = taxa;
  info.channels = canais;
  info.format = formato;
  if (!sf_format_check(&info)) return {};
  SNDFILE* f = sf_open(nome, SFM_WRITE, &info);
  if (!f) return {};
  const size_t n = size_t(taxa * segundos);
  std::vector<float> x(n * size_t(canais));
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < canais; ++c)
      x[i * size_t(canais) + size_t(c)] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / taxa) * (c == 1 ? -1 : 1));
  sf_writef_float(f, x.data(), sf_count_t(n));
  sf_close(f);
  std::ifstream in(nome, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(nome);
  return bytes;
}

// Frequência pela contagem de cruzamentos por zero subindo, e amplitude de pico.
void medir(const std::vector<float>& x, double taxa, double& freq, double& pico) {
  size_t cruz = 0, a = x.size() / 10, b = x.size() * 9 / 10;
  pico = 0;
  for (size_t i = a + 1; i < b; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) ++cruz;
    pico = std::max(pico, double(std::abs(x[i])));
  }
  freq = double(cruz) / (double(b - a) / taxa);
}

struct Formato {
  const char* nome;
  int formato, taxa, canais;
  double tolFrames;  // diferença aceita no número de frames (codecs com atraso/preenchimento)
};

class Decodificacao : public ::testing::TestWithParam<Formato> {};

TEST_P(Decodificacao, ReamostraA44100MantendoCanaisESinal) {
  const Formato f = GetParam();
  auto bytes = codificar(f.formato, f.taxa, f.canais, 0.5);
  if (bytes.empty()) GTEST_SKIP() << "este libsndfile não grava " << f.nome;
  Decodificado d = decodificar(bytes);
  ASSERT_TRUE(d.ok()) << d.erro;
  EXPECT_EQ(d.buffer->taxa, 44100.0);
  ASSERT_EQ(d.buffer->numCanais(), size_t(f.canais));
  EXPECT_NEAR(double(d.buffer->frames()), 0.5 * 44100, f.tolFrames);
  double freq, pico;
  medir(d.buffer->canais[0], 44100, freq, pico);
  EXPECT_NEAR(freq, 1000, 15) << f.nome;
  EXPECT_NEAR(pico, 0.5, 0.05) << f.nome;
  if (f.canais == 2) {
    // O canal direito é o esquerdo invertido: a ordem dos canais se mantém.
    double s = 0;
    for (size_t i = 0; i < d.buffer->frames(); ++i) s += d.buffer->canais[0][i] * d.buffer->canais[1][i];
    EXPECT_LT(s, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formatos, Decodificacao,
    ::testing::Values(Formato{"wav16_48k_estereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 2},
                      Formato{"wavfloat_44k_mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 0},
                      Formato{"aiff24_22k_mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 22050, 1, 2},
                      Formato{"flac_96k_estereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 2, 2},
                      Formato{"ogg_32k_estereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 32000, 2, 64},
                      Formato{"mp3_48k_estereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, 3000}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST(Decodificacao, BytesRuinsDaoFalhaComMotivo) {
  std::vector<std::vector<uint8_t>> ruins;
  ruins.push_back({});
  ruins.push_back(std::vector<uint8_t>(1000, 0x41));
  std::vector<uint8_t> lixo(4096);
  uint32_t s = 12345;
  for (auto& b : lixo) b = uint8_t((s = s * 1103515245u + 12345u) >> 24);
  ruins.push_back(lixo);
  // Só o cabeçalho RIFF/WAVE, sem fmt nem dados.
  const char cab[] = "RIFF\x24\x00\x00\x00WAVEfmt ";
  ruins.push_back(std::vector<uint8_t>(cab, cab + sizeof(cab) - 1));
  for (auto& r : ruins) {
    Decodificado d = decodificar(r);
    EXPECT_FALSE(d.ok());
    EXPECT_FALSE(d.erro.empty());
  }
}

TEST(Decodificacao, WavTruncadoDecodificaOQueExiste) {
  auto bytes = codificar(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.5);
  ASSERT_FALSE(bytes.empty());
  bytes.resize(bytes.size() / 2);  // o cabeçalho ainda promete 0,5 s
  Decodificado d = decodificar(bytes);
  ASSERT_TRUE(d.ok()) << d.erro;
  EXPECT_GT(d.buffer->frames(), 10000u);
  EXPECT_LT(d.buffer->frames(), 22050u);
}

// Arquivos pequenos que pediam gigabytes (taxa de 1 Hz reamostrada 44 100 vezes, meia hora
// de silêncio, 8 canais a 192 kHz) são recusados pelo cabeçalho, antes de alocar; blocos
// de tamanho perto de 2^63 (Wave64, RF64) não estouram a soma da busca (UBSan).
TEST(Decodificacao, FixturesHostis) {
  const std::string pasta = std::string(VELMO_FIXTURES) + "/hostil/";
  auto ler = [&](const std::string& nome) {
    std::ifstream f(pasta + nome, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const struct {
    const char* arquivo;
    const char* erro;  // vazio: decodifica o pouco que existe
  } casos[] = {
      {"wav-1hz.wav", "A taxa do áudio (1 Hz) está fora do aceito, de 3000 a 768000 Hz."},
      {"wav-1hz-estereo.wav", "A taxa do áudio (1 Hz) está fora do aceito, de 3000 a 768000 Hz."},
      {"flac-31min-estereo.flac", "O áudio é longo demais: com 2 canais o máximo é de 30 minutos."},
      {"flac-8min-8canais-192k.flac", "O áudio é longo demais: com 8 canais o máximo é de 7,5 minutos."},
      {"nao-e-mp3.mp3", "O formato do áudio não foi reconhecido ou o arquivo está corrompido."},
      {"w64-bloco-enorme.w64", ""},
      {"rf64-ds64-enorme.wav", ""},
  };
  for (auto& c : casos) {
    const auto bytes = ler(c.arquivo);
    ASSERT_FALSE(bytes.empty()) << c.arquivo;
    Decodificado d = decodificar(bytes);
    if (*c.erro) {
      EXPECT_FALSE(d.ok()) << c.arquivo;
      EXPECT_EQ(d.erro, c.erro) << c.arquivo;
    } else {
      ASSERT_TRUE(d.ok()) << c.arquivo << ": " << d.erro;
      EXPECT_LT(d.buffer->frames(), 1000u) << c.arquivo;
    }
  }
}

// Achado do fuzzer: WAV float com valores perto de 3e38 numa taxa que pede reamostragem; o
// filtro do reamostrador os levava a infinito, que seguia para o grafo.
TEST(Decodificacao, ReamostragemNaoDeixaPassarInfinito) {
  std::ifstream f(std::string(VELMO_FIXTURES) + "/hostil/achado-wav-float-vira-infinito.wav", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Decodificado d = decodificar(bytes);
  ASSERT_TRUE(d.ok()) << d.erro;
  for (auto& c : d.buffer->canais)
    for (float v : c) ASSERT_TRUE(std::isfinite(v));
}

// Dentro do limite, o resultado sai em blocos com a mesma duração da conversão inteira.
TEST(Decodificacao, ArquivoLongoDentroDoLimite) {
  std::ifstream f(std::string(VELMO_FIXTURES) + "/hostil/flac-5min-48k.flac", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Decodificado d = decodificar(bytes);
  ASSERT_TRUE(d.ok()) << d.erro;
  EXPECT_EQ(d.buffer->numCanais(), 2u);
  EXPECT_EQ(d.buffer->frames(), size_t(300 * 44100));
}

}  // namespace
}  // namespace velmo::grafo
