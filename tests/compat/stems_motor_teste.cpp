// Os stems pelo motor de verdade: a soma dos stems de um projeto baixo (o
// compressor "cola" abaixo do joelho e o teto na parte reta da curva, logo
// tudo linear) é a mixagem completa. É o teste nulo do caminho de render.
#include <cmath>

#include "ajuda.h"
#include "sistema/motor_ligado.h"
#include "compat/stems.h"

namespace velmo {
namespace {

using namespace teste;

Projeto projetoBaixo() {
  Projeto p = projetoVazio();
  p.compassos = 8;
  Faixa& bat = p.faixas[0];
  bat.vol = 0.05;
  bat.rev = 0.4;
  bat.clipes[0].padrao->vozOuNova("clap")[4] = 1;
  bat.clipes[0].padrao->vozOuNova("clap")[12] = 2;
  Faixa& syn = p.faixas[1];
  syn.vol = 0.04;
  syn.eco = 0.5;
  syn.rev = 0.3;  // "duck" 0,7: o kick da bateria ainda bombeia o synth no seu stem
  Clipe c = clipeNovo(syn, 0, 8);
  c.notas = std::vector<Nota>{{45, 0, 4, 0.9, {}}, {52, 6, 2, 0.7, {}}, {57, 8, 6, 1.0, {}}};
  syn.clipes.push_back(c);
  Faixa stab = faixaNova("synth", 2, Json{{"nome", "Stab"}, {"vol", 0.04}});
  Clipe cs = clipeNovo(stab, 2, 4);
  cs.notas = std::vector<Nota>{{69, 0, 1, 0.8, {}}, {72, 3, 1, 0.8, {}}};
  stab.clipes.push_back(cs);
  stab.mudo = true;  // muda no projeto: fora da mixagem, mas tem stem
  p.faixas.push_back(stab);
  return p;
}

TEST(StemsMotor, SomaDosStemsEhAMixagem) {
  const Projeto p = projetoBaixo();
  const Renderizador r = *renderizadorDoMotor(1234);
  // A mixagem de referência sem a faixa muda não entra na soma; a soma pega
  // os stems das faixas audíveis na mixagem.
  const grafo::BufferPtr mix = r.renderizar(p, Amostras{});
  const size_t n = size_t(std::llround(duracaoMusica(p) * 44100));
  ASSERT_GE(mix->frames(), n);
  std::vector<std::vector<double>> soma(2, std::vector<double>(n, 0.0));
  for (size_t k : faixasDosStems(p)) {
    if (p.faixas[k].mudo) continue;
    const grafo::BufferPtr s = r.renderizar(copiaSolo(p, k), Amostras{});
    ASSERT_GE(s->frames(), n);
    for (int c = 0; c < 2; ++c)
      for (size_t i = 0; i < n; ++i) soma[size_t(c)][i] += s->canais[size_t(c)][i];
  }
  double pico = 0, dif = 0;
  for (int c = 0; c < 2; ++c)
    for (size_t i = 0; i < n; ++i) {
      pico = std::max(pico, double(std::fabs(mix->canais[size_t(c)][i])));
      dif = std::max(dif, std::fabs(mix->canais[size_t(c)][i] - soma[size_t(c)][i]));
    }
  // Abaixo do joelho do compressor (−20 dBFS na entrada); o ganho de
  // compensação do compressor é maior que 1, então medir na saída basta.
  ASSERT_LT(pico, 0.1) << "o projeto do teste ficou alto demais para o teste nulo";
  ASSERT_GT(pico, 0.01) << "o projeto do teste está mudo";
  // Tolerância 1e-6 (−120 dBFS): a diferença medida é da ordem do
  // arredondamento do float de 32 bits (~1e-8 neste nível); um compressor que
  // atua, uma faixa a mais ou a menos ou um ruído diferente dão 1e-3 ou mais.
  EXPECT_LT(dif, 1e-6) << "pico " << pico;

  // Por que um render de exportação fixa a semente: com outra, o ruído dos
  // pratos e o impulso do reverb mudam e a soma não fecharia.
  const grafo::BufferPtr outra = renderizadorDoMotor(99)->renderizar(p, Amostras{});
  double difSemente = 0;
  for (size_t i = 0; i < n; ++i) difSemente = std::max(difSemente, double(std::fabs(outra->canais[0][i] - mix->canais[0][i])));
  EXPECT_GT(difSemente, 1e-4);
}

TEST(StemsMotor, DuracaoExataDoArquivo) {
  Projeto p = projetoBaixo();
  p.bpm = 128;
  const auto es = lerZip(stems(p, Amostras{}, *renderizadorDoMotor(1)));
  ASSERT_EQ(es.size(), 3u);
  for (auto& e : es) EXPECT_EQ(u32(e.dados, 40), 8u * 240 / 128 * 44100 * 4) << e.nome;  // 15 s
}

}  // namespace
}  // namespace velmo
