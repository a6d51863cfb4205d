// Conferência cruzada com um medidor independente: o filtro ebur128 do ffmpeg
// (peak=true). Sem ffmpeg no sistema o teste é pulado. As diferenças medidas
// ficam impressas para a nota de entrega.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <regex>
#include <string>

#include "master/nucleo/medidor.h"
#include "master/nucleo/velmom.h"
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

namespace {

// Materiais que custavam caro ao mestre: denso e baixo (ruído rosa com bumbo, sem
// respiro), largo (canais descorrelacionados, pouco centro) e brilhante (chimbais e
// pratos até perto de 20 kHz, onde o pico real mora entre as amostras).
Estereo materialMaster(const std::string& tipo, double segundos, double fs) {
  if (tipo == "musica") return musica(segundos, fs, 0.5, 3);
  if (tipo == "baixo") return musica(segundos, fs, 0.03, 4);  // perto de −29 LUFS
  // Perto de −42 LUFS: com +24 dB de entrada, o empurrão de até +18 parava em −13,3 LUFS.
  if (tipo == "sussurro") return musica(segundos, fs, 0.0075, 4);
  Estereo s;
  const size_t n = size_t(segundos * fs);
  s.l.resize(n);
  s.r.resize(n);
  uint32_t semente = 77;
  auto ruido = [&] {
    semente = semente * 1664525u + 1013904223u;
    return (semente >> 8) / double(1u << 24) * 2.0 - 1.0;
  };
  double rosaL[3] = {}, rosaR[3] = {}, antL = 0, antR = 0, antL2 = 0, antR2 = 0, antL3 = 0, antR3 = 0;
  const double batida = 60.0 / 126.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / fs, fase = std::fmod(t, batida);
    const double kick = std::exp(-fase * 8.0) * std::sin(2 * kPi * (48.0 * fase + 2.5 * (1 - std::exp(-fase * 25.0))));
    // Ruído rosa aproximado (três polos), um por canal.
    const double bl = ruido(), br = ruido();
    rosaL[0] = 0.997 * rosaL[0] + 0.029591 * bl, rosaL[1] = 0.985 * rosaL[1] + 0.032534 * bl,
    rosaL[2] = 0.950 * rosaL[2] + 0.048056 * bl;
    rosaR[0] = 0.997 * rosaR[0] + 0.029591 * br, rosaR[1] = 0.985 * rosaR[1] + 0.032534 * br,
    rosaR[2] = 0.950 * rosaR[2] + 0.048056 * br;
    const double pl = rosaL[0] + rosaL[1] + rosaL[2] + 0.1848 * bl, pr = rosaR[0] + rosaR[1] + rosaR[2] + 0.1848 * br;
    if (tipo == "denso") {  // sem respiro, perto de −24 LUFS
      s.l[i] = 0.09 * (0.6 * kick + 0.7 * pl + 0.3 * pr);
      s.r[i] = 0.09 * (0.6 * kick + 0.3 * pl + 0.7 * pr);
    } else if (tipo == "largo") {  // quase tudo no lado
      const double padL = std::sin(2 * kPi * 196 * t + 3 * std::sin(2 * kPi * 0.2 * t));
      const double padR = std::sin(2 * kPi * 196.7 * t + 3 * std::cos(2 * kPi * 0.23 * t));
      s.l[i] = 0.06 * (0.5 * kick + 0.6 * padL + 0.5 * pl);
      s.r[i] = 0.06 * (0.5 * kick - 0.6 * padR - 0.5 * pr);
    } else {  // brilhante: ruído x[n] + x[n − 1] − x[n − 2] − x[n − 3]... o chimbal gravado:
      // pico perto de 11 kHz e ainda forte em 16–18 kHz, sumindo em fs/2
      const double chimbal = std::exp(-std::fmod(t, batida / 4) * 60.0);
      const double prato = std::exp(-std::fmod(t, 4 * batida) * 1.5);
      const double hl = (bl + antL - antL2 - antL3) / 2, hr = (br + antR - antR2 - antR3) / 2;
      antL3 = antL2, antR3 = antR2, antL2 = antL, antR2 = antR, antL = bl, antR = br;
      s.l[i] = 0.3 * (0.5 * kick + 0.4 * chimbal * hl + 0.15 * prato * hr);
      s.r[i] = 0.3 * (0.5 * kick + 0.4 * chimbal * hr + 0.15 * prato * hl);
    }
  }
  return s;
}

}  // namespace

// O pico real do ffmpeg com três casas (linear), pelos metadados de cada quadro: o resumo
// só imprime uma casa em dB.
double picoRealFfmpegDb(const std::string& caminho) {
  const std::string cmd = "ffmpeg -nostats -hide_banner -i '" + caminho +
                          "' -af ebur128=peak=true:metadata=1,ametadata=print:key=lavfi.r128.true_peak -f null - 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  double maior = 0;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p))
    if (const char* k = std::strstr(buf, "true_peak=")) maior = std::max(maior, std::atof(k + 10));
  if (p) pclose(p);
  return 20 * std::log10(maior);
}

// Cada master, nos dois alvos, medido pelo ebur128 do ffmpeg: pico real até −1,0 dBTP e
// loudness a 0,1 LU do alvo.
TEST(FfmpegEbur128, MastersRespeitamTetoEAlvo) {
  if (!temFfmpeg()) GTEST_SKIP() << "ffmpeg ausente: conferência cruzada pulada";
  const double fs = 44100;
  const auto dir = std::filesystem::temp_directory_path() / ("velmo-ffmpeg-master-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* tipo : {"musica", "baixo", "sussurro", "denso", "largo", "brilhante"}) {
    const Estereo entrada = materialMaster(tipo, 30.0, fs);
    for (double alvo : {-8.0, -14.0}) {
      std::vector<float> l(entrada.l.begin(), entrada.l.end()), r(entrada.r.begin(), entrada.r.end());
      const std::string rel = velmom_masterizar(l.data(), r.data(), int32_t(l.size()), fs, alvo, -1.0);
      Estereo saida;
      saida.l.assign(l.begin(), l.end());
      saida.r.assign(r.begin(), r.end());
      const std::string arq = (dir / "master.wav").string();
      gravarFloat(arq, saida, fs);
      Leitura f = ffmpeg(arq);
      const Leitura n = nossa(saida, fs);
      f.pico = picoRealFfmpegDb(arq);
      std::printf("[master] %-10s alvo %5.1f: I %7.2f (ffmpeg %6.1f)  pico real %6.2f (ffmpeg %6.3f)%s\n", tipo,
                  alvo, n.i, f.i, n.pico, f.pico,
                  rel.find("Não deu") != std::string::npos ? "  fora do alcance" : "");
      EXPECT_LE(f.pico, -1.0 + 0.005) << tipo << " " << alvo << ": " << rel;  // três casas lineares
      EXPECT_LE(n.pico, -1.0) << tipo << " " << alvo;
      // Fora do alcance (o limitador já bombeia antes de chegar), o relatório diz.
      const bool naoDeu = rel.find("Não deu para chegar") != std::string::npos;
      if (naoDeu) {
        EXPECT_LT(n.i, alvo - 0.1) << tipo << " " << alvo << ": " << rel;
        EXPECT_NE(std::string(tipo), "musica");
        EXPECT_NE(std::string(tipo), "baixo");
        EXPECT_NE(std::string(tipo), "sussurro");
        EXPECT_NE(std::string(tipo), "largo");
      } else {
        EXPECT_NEAR(n.i, alvo, 0.1) << tipo << " " << alvo << ": " << rel;
        EXPECT_NEAR(f.i, alvo, 0.15) << tipo << " " << alvo;
      }
    }
  }
  std::filesystem::remove_all(dir);
}
