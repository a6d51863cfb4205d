// Conferência cruzada com um medidor independente: o filtro ebur128 do ffmpeg
// (peak=true). Sem ffmpeg no sistema o teste é pulado. As diferenças medidas
// ficam impressas para a nota de entrega.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <regex>
#include <string>

#include "master/nucleo/medidor.h"
#include "nucleo/sinais.h"

using namespace velmo::master;
using namespace velmo::master::teste;

namespace {

bool temFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

void gravarFloat(const std::string& caminho, const Estereo& s, double fs) {
  SF_INFO info{};
  info.samplerate = int(fs);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(caminho.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> v(s.n() * 2);
  for (size_t i = 0; i < s.n(); ++i) v[2 * i] = float(s.l[i]), v[2 * i + 1] = float(s.r[i]);
  sf_writef_float(f, v.data(), sf_count_t(s.n()));
  sf_close(f);
}

struct Leitura {
  double i = NAN, lra = NAN, pico = NAN;
};

Leitura ffmpeg(const std::string& caminho) {
  const std::string cmd = "ffmpeg -nostats -hide_banner -i '" + caminho +
                          "' -af ebur128=peak=true:framelog=verbose -f null - 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string saida;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) saida += buf;
  if (p) pclose(p);
  // Só o resumo final interessa.
  const size_t resumo = saida.rfind("Summary:");
  if (resumo != std::string::npos) saida = saida.substr(resumo);
  Leitura r;
  std::smatch m;
  if (std::regex_search(saida, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) r.i = std::stod(m[1]);
  if (std::regex_search(saida, m, std::regex(R"(LRA:\s+(-?[0-9.]+) LU)"))) r.lra = std::stod(m[1]);
  if (std::regex_search(saida, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) r.pico = std::stod(m[1]);
  return r;
}

Leitura nossa(const Estereo& s, double fs) {
  Medidor m;
  m.preparar(fs);
  DetectorPico d;
  for (size_t i = 0; i < s.n(); ++i) {
    // O mesmo que o arquivo guarda: float de 32 bits.
    const double l = float(s.l[i]), r = float(s.r[i]);
    m.alimentar(l, r);
    d.alimentar(l, r);
  }
  return {m.integrado(), m.faixaDinamica(), d.picoDb()};
}

}  // namespace

TEST(FfmpegEbur128, MesmasLeiturasQueUmMedidorIndependente) {
  if (!temFfmpeg()) GTEST_SKIP() << "ffmpeg ausente: conferência cruzada pulada";
  struct Caso {
    const char* nome;
    Estereo sinal;
    double fs;
  };
  const double fs = 48000;
  std::vector<Caso> casos;
  casos.push_back({"3341-1", senoTrechos(1000, fs, {{-23, 20}}), fs});
  casos.push_back({"3341-5", senoTrechos(1000, fs, {{-26, 20}, {-20, 20.1}, {-26, 20}}), fs});
  casos.push_back({"3342-4", senoTrechos(1000, fs, {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}), fs});
  casos.push_back({"musica 44.1k", musica(40.0, 44100, 0.8), 44100});
  Estereo dinamica = musica(40.0, 44100, 0.8);
  for (size_t i = 0; i < dinamica.n(); ++i) {
    const double g = std::pow(10.0, -12.0 * double(i) / double(dinamica.n()) / 20.0);  // fade de 12 dB
    dinamica.l[i] *= g, dinamica.r[i] *= g;
  }
  casos.push_back({"musica com fade", dinamica, 44100});
  // Pico real: com rampa de entrada, senão os dois leem o degrau do começo (Gibbs).
  for (auto [nome, freq, fase] : {std::tuple{"3341-16 (fs/4, 45 graus)", fs / 4, 45.0},
                                  {"3341-17 (fs/6, 60 graus)", fs / 6, 60.0},
                                  {"3341-18 (fs/8, 67,5 graus)", fs / 8, 67.5}}) {
    Estereo s = senoFase(freq, fs, 0.5, fase, 5.0);
    for (size_t i = 0; i < 960; ++i) {
      const double g = 0.5 - 0.5 * std::cos(kPi * double(i) / 960.0);
      s.l[i] *= g, s.r[i] *= g;
    }
    casos.push_back({nome, s, fs});
  }

  const auto dir = std::filesystem::temp_directory_path() / ("velmo-ffmpeg-teste-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const Caso& c : casos) {
    const std::string arq = (dir / "sinal.wav").string();
    gravarFloat(arq, c.sinal, c.fs);
    const Leitura f = ffmpeg(arq), n = nossa(c.sinal, c.fs);
    std::printf("[ffmpeg] %-30s I %7.2f vs %6.1f  LRA %5.2f vs %4.1f  pico %6.2f vs %5.1f\n", c.nome, n.i,
                f.i, n.lra, f.lra, n.pico, f.pico);
    ASSERT_FALSE(std::isnan(f.i)) << "saída do ffmpeg não reconhecida";
    // O ffmpeg imprime uma casa: ±0,05 de arredondamento somado à tolerância.
    EXPECT_NEAR(n.i, f.i, 0.15) << c.nome;
    EXPECT_NEAR(n.lra, f.lra, 0.6) << c.nome;
    EXPECT_NEAR(n.pico, f.pico, 0.35) << c.nome;
  }
  std::filesystem::remove_all(dir);
}
