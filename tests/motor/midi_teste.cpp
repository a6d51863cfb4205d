// O arquivo MIDI: o exemplo de 72 bytes e as regras de tempo, duração e ordem.
#include <gtest/gtest.h>

#include "motor/midi.h"

using namespace velmo;

namespace {

Projeto projetoCom(std::vector<Faixa> faixas, double bpm = 120) {
  Projeto p = projetoVazio();
  p.bpm = bpm;
  p.faixas = std::move(faixas);
  return p;
}

Faixa bateriaComKick() {
  Faixa f = faixaNova("bateria");
  Clipe c;
  c.id = "c1";
  c.ini = 0;
  c.comp = 1;
  c.padrao = Padrao{};
  for (auto& v : VOZES) c.padrao->voz(v.id);
  c.padrao->vozOuNova("kick")[0] = 1;
  f.clipes = {c};
  return f;
}

Faixa synthCom(std::vector<Nota> notas, int comp, int len, const char* tipo = "synth") {
  Faixa f = faixaNova(tipo);
  Clipe c;
  c.id = "c2";
  c.ini = 0;
  c.comp = comp;
  c.len = len;
  c.notas = std::move(notas);
  f.clipes = {c};
  return f;
}

Nota nota(int p, double t, double d, std::optional<double> v = std::nullopt) {
  Nota n;
  n.p = p;
  n.t = t;
  n.d = d;
  n.v = v;
  return n;
}

// Eventos da trilha `k` (1 = primeira faixa) como (delta, status, tecla, vel).
std::vector<std::array<int, 4>> eventos(const Bytes& b, int k) {
  size_t o = 14;
  for (int i = 0; i < k; ++i) o += 8 + (b[o + 4] << 24 | b[o + 5] << 16 | b[o + 6] << 8 | b[o + 7]);
  size_t fim = o + 8 + (b[o + 4] << 24 | b[o + 5] << 16 | b[o + 6] << 8 | b[o + 7]);
  o += 8 + 3;
  size_t nome = b[o++];
  o += nome;
  std::vector<std::array<int, 4>> ev;
  while (o < fim - 4) {
    int d = 0;
    while (b[o] & 0x80) d = (d << 7) | (b[o++] & 0x7f);
    d = (d << 7) | b[o++];
    ev.push_back({d, b[o], b[o + 1], b[o + 2]});
    o += 3;
  }
  return ev;
}

}  // namespace

TEST(Midi, ExemploDe72Bytes) {
  Bytes b = midi(projetoCom({bateriaComKick()}));
  const Bytes esperado = {
      0x4d, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x60, 0x4d, 0x54, 0x72, 0x6b,
      0x00, 0x00, 0x00, 0x13, 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18,
      0x08, 0x00, 0xff, 0x2f, 0x00, 0x4d, 0x54, 0x72, 0x6b, 0x00, 0x00, 0x00, 0x17, 0x00, 0xff, 0x03, 0x07, 0x42,
      0x61, 0x74, 0x65, 0x72, 0x69, 0x61, 0x00, 0x99, 0x24, 0x6e, 0x0c, 0x89, 0x24, 0x00, 0x00, 0xff, 0x2f, 0x00};
  EXPECT_EQ(b, esperado);
}

TEST(Midi, TempoA124) {
  Bytes b = midi(projetoCom({}, 124));
  EXPECT_EQ(b[11], 1);  // só a trilha de condução
  EXPECT_EQ(b[26], 0x07);
  EXPECT_EQ(b[27], 0x62);
  EXPECT_EQ(b[28], 0x1f);
}

TEST(Midi, PadraoRepeteEDuracaoParaNoFimDoClipe) {
  // len 1 num clipe de 4 compassos: a nota sai quatro vezes; a de 8 passos a 2 do fim fica com 46 ticks.
  Bytes b = midi(projetoCom({synthCom({nota(60, 0, 1, 0.9), nota(62, 14, 8)}, 4, 1)}));
  auto ev = eventos(b, 1);
  int ons60 = 0;
  long tick = 0, ultimoOn62 = -1, ultimoOff62 = -1;
  for (auto& e : ev) {
    tick += e[0];
    if (e[1] == 0x90 && e[2] == 60) {
      ++ons60;
      EXPECT_EQ(e[3], 108);  // 0.9 × 120
    }
    if (e[1] == 0x90 && e[2] == 62) {
      ultimoOn62 = tick;
      EXPECT_EQ(e[3], 108);  // v ausente lê 0.9
    }
    if (e[1] == 0x80 && e[2] == 62) ultimoOff62 = tick;
  }
  EXPECT_EQ(ons60, 4);
  EXPECT_EQ(ultimoOn62, (3 * 16 + 14) * 24);
  EXPECT_EQ(ultimoOff62 - ultimoOn62, 46);
}

TEST(Midi, DesligaAntesDeLigarNoMesmoTick) {
  // Mesma tecla em passos seguidos: off em t + 22 antes do on em t + 24.
  Faixa f = synthCom({nota(48, 0, 1), nota(48, 1, 1)}, 1, 1);
  Faixa g = synthCom({nota(50, 0, 1), nota(52, 0.0, 1)}, 1, 1, "sampler");
  g.clipes[0].notas->push_back(nota(50, 1, 1));
  auto ev = eventos(midi(projetoCom({f, g})), 1);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], (std::array<int, 4>{0, 0x90, 48, 108}));
  EXPECT_EQ(ev[1], (std::array<int, 4>{22, 0x80, 48, 0}));
  EXPECT_EQ(ev[2], (std::array<int, 4>{2, 0x90, 48, 108}));
  EXPECT_EQ(ev[3], (std::array<int, 4>{22, 0x80, 48, 0}));
  // Sampler no canal 1 como o synth.
  auto evs = eventos(midi(projetoCom({f, g})), 2);
  for (auto& e : evs) EXPECT_EQ(e[1] & 0x0f, 0);
}

TEST(Midi, BateriaFracaCanal10EAudioSemTrilha) {
  Faixa d = bateriaComKick();
  d.clipes[0].padrao->vozOuNova("hat")[2] = 2;
  d.clipes[0].padrao->vozOuNova("perc")[3] = 3;
  Faixa a = faixaNova("audio");
  Faixa vazia = faixaNova("synth");
  Bytes b = midi(projetoCom({a, d, vazia}));
  EXPECT_EQ(b[11], 3);  // condução + bateria + synth sem clipes
  auto ev = eventos(b, 1);
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[2], (std::array<int, 4>{36, 0x99, 42, 60}));
  EXPECT_EQ(ev[4], (std::array<int, 4>{12, 0x99, 37, 60}));
  EXPECT_TRUE(eventos(b, 2).empty());
}

TEST(Midi, PadraoQuebradoNaoDerruba) {
  Faixa d = bateriaComKick();
  d.clipes[0].padrao->vozOuNova("clap") = {1};  // só um valor em vez de 16
  d.clipes[0].comp = 2;
  Faixa s = synthCom({nota(60, 0, std::nan(""), 5.0)}, 1, 0);  // len inválido, duração NaN, v fora
  auto b = midi(projetoCom({d, s}));
  auto ev = eventos(b, 2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0][3], 127);
}
