// As exportações pelo mesmo caminho que a janela usa (a raiz de composição e a oficina):
// os stems somam o WAV exportado. Antes cada render da janela sorteava a sua semente, e o
// ruído dos pratos e o impulso do reverb mudavam de um stem para outro.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "../compat/ajuda.h"
#include "../oficina/apoio.h"
#include "oficina/exportar.h"
#include "sistema/audio_real.h"

namespace velmo {
namespace {

using oficina::Oficina;
using Bancada = oficina::teste::Bancada;

Projeto projetoBaixo() {
  Projeto p = projetoVazio();
  p.compassos = 4;
  p.nome = "Baixo";
  Faixa& bat = p.faixas[0];
  bat.vol = 0.05;
  bat.rev = 0.4;
  bat.clipes[0].padrao->vozOuNova("hat")[2] = 1;  // ruído: a semente importa
  bat.clipes[0].padrao->vozOuNova("clap")[4] = 1;
  Faixa& syn = p.faixas[1];
  syn.vol = 0.04;
  syn.eco = 0.5;
  syn.rev = 0.3;
  Clipe c = clipeNovo(syn, 0, 4);
  c.notas = std::vector<Nota>{{45, 0, 4, 0.9, {}}, {57, 8, 6, 1.0, {}}};
  syn.clipes.push_back(c);
  return p;
}

Bytes lerTudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Amostras de 16 bits intercaladas, a partir do cabeçalho de 44 bytes.
std::vector<double> amostras16(const Bytes& wav) {
  std::vector<double> r;
  for (size_t o = 44; o + 1 < wav.size(); o += 2) r.push_back(int16_t(velmo::teste::u16(wav, o)) / 32768.0);
  return r;
}

void esperarExportar(Bancada& b) {
  for (int i = 0; i < 6000 && oficina::exportando(*b.of); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    b.relogio.avancar(20);
  }
  ASSERT_FALSE(oficina::exportando(*b.of));
}

TEST(ExportarPelaJanela, StemsSomamOWav) {
  Bancada b;
  b.of = std::make_unique<Oficina>(b.vista, b.relogio, sistema::audioDoSistema(), b.armazem.get());
  b.of->iniciar();
  b.of->trocarProjeto(projetoBaixo(), "");

  b.vista.destino = b.pasta + "/mix.wav";
  oficina::exportarWav(*b.of);
  esperarExportar(b);
  b.vista.destino = b.pasta + "/stems.zip";
  oficina::exportarStems(*b.of);
  esperarExportar(b);

  const auto mix = amostras16(lerTudo(b.pasta + "/mix.wav"));
  const auto stems = velmo::teste::lerZip(lerTudo(b.pasta + "/stems.zip"));
  ASSERT_EQ(stems.size(), 2u);
  std::vector<double> soma(mix.size(), 0.0);
  for (const auto& s : stems) {
    const auto a = amostras16(s.dados);
    ASSERT_EQ(a.size(), mix.size()) << s.nome;
    for (size_t i = 0; i < a.size(); ++i) soma[i] += a[i];
  }
  double pico = 0, dif = 0;
  for (size_t i = 0; i < mix.size(); ++i) {
    pico = std::max(pico, std::fabs(mix[i]));
    dif = std::max(dif, std::fabs(mix[i] - soma[i]));
  }
  ASSERT_GT(pico, 0.005) << "o projeto do teste está mudo";
  ASSERT_LT(pico, 0.1) << "alto demais: o compressor do master deixaria de ser linear";
  // Cada arquivo leva o seu dither de 16 bits (±1 LSB triangular): três arquivos somam no
  // máximo 6 LSB. Com sementes diferentes a diferença chega a 1e-2.
  EXPECT_LT(dif, 6.5 / 32768.0) << "pico " << pico;
}

}  // namespace
}  // namespace velmo
