/*
 * Tests the MIDI layer: turning raw bytes into typed messages, mapping General MIDI drum notes to
 * voices, building map keys and note names, and scaling controller values into a mapped target's
 * range. The same `MapaMidi` is written to text and read back to check that the JSON round trip
 * loses nothing.
 */
#include <gtest/gtest.h>

#include "controle/mensagens.h"

using namespace velmo;
using namespace velmo::controladora;

// Channel bits are ignored, velocity 0 on a note-on counts as release, and the value is the data
// byte over 127. Other statuses and short messages give no message.
TEST(LerMidi, TresTiposEONadaParaOResto) {
  struct Caso {
    std::vector<uint8_t> bytes;
    std::optional<TipoMensagemMidi> tipo;
    int n;
    double v;
  };
  const Caso casos[] = {
      {{0x90, 60, 127}, TipoMensagemMidi::Liga, 60, 1.0},
      {{0x9F, 36, 64}, TipoMensagemMidi::Liga, 36, 64 / 127.0},  // canal 16 age igual
      {{0x90, 60, 0}, TipoMensagemMidi::Solta, 60, 0},            // velocidade 0 = soltar
      {{0x83, 61, 90}, TipoMensagemMidi::Solta, 61, 0},
      {{0xB0, 21, 64}, TipoMensagemMidi::Cc, 21, 64 / 127.0},
      {{0xE0, 0, 64}, std::nullopt, 0, 0},   // pitch bend
      {{0xC0, 5}, std::nullopt, 0, 0},       // program change
      {{0xF8}, std::nullopt, 0, 0},
      {{}, std::nullopt, 0, 0},
      {{0x90, 60}, std::nullopt, 0, 0},      // cortada
  };
  for (const auto& c : casos) {
    auto m = ler(c.bytes);
    // The byte count in the failure message tells which case failed.
    ASSERT_EQ(m.has_value(), c.tipo.has_value()) << c.bytes.size();
    if (!m) continue;
    EXPECT_EQ(m->tipo, *c.tipo);
    EXPECT_EQ(m->n, c.n);
    EXPECT_DOUBLE_EQ(m->v, c.v);
  }
}

TEST(LerMidi, VozesDoGeneralMidiChavesENomes) {
  const std::pair<int, const char*> vozes[] = {{35, "kick"}, {36, "kick"}, {38, "clap"}, {39, "clap"},
                                               {40, "clap"}, {42, "hat"},  {44, "hat"},  {46, "aberto"},
                                               {49, "aberto"}, {51, "aberto"}, {57, "aberto"}, {37, "perc"},
                                               {60, "perc"}};
  for (auto [n, voz] : vozes) EXPECT_STREQ(vozDaNota(n), voz) << n;
  EXPECT_EQ(chaveMensagem({TipoMensagemMidi::Cc, 21, 0.5}), "cc:21");
  // Note-off and note-on share a key, so a mapped pad responds to both.
  EXPECT_EQ(chaveMensagem({TipoMensagemMidi::Solta, 36, 0}), chaveMensagem({TipoMensagemMidi::Liga, 36, 1}));
  EXPECT_EQ(nomeNota(60), "C4");
  EXPECT_EQ(nomeNota(42), "F#2");
  // The octave is n/12 − 1, so 42 gives octave 2, pitch class 6 (F#).
  EXPECT_EQ(nomeNota(0), "C-1");
}

TEST(MapaMidi, DeslizadorPresoAoPassoEMapaIdaEVolta) {
  AlvoMapa a{TipoAlvoMidi::Faixa, "m:f1:vol", "Volume", 0, 1, 0.01};
  // 64/127 ≈ 0.504 snaps to the 0.01 step, giving 0.5.
  EXPECT_NEAR(valorNaFaixa(a, 64 / 127.0), 0.5, 1e-12);
  EXPECT_NEAR(valorNaFaixa(a, 1), 1, 1e-12);
  EXPECT_NEAR(valorNaFaixa(a, 0), 0, 1e-12);
  AlvoMapa corte{TipoAlvoMidi::Faixa, "som:f2:corte", "Filtro", 200, 12000, 0};
  // A step of 0 means no snapping: 200 + 0.25·11800 = 3150.
  EXPECT_NEAR(valorNaFaixa(corte, 0.25), 200 + 0.25 * 11800, 1e-9);

  MapaMidi m{{"cc:21", corte}, {"n:36", AlvoMapa{TipoAlvoMidi::Botao, "#bt-play", "Tocar", 0, 1, 0}}};
  EXPECT_EQ(lerMapa(textoMapa(m)), m);
  // Invalid JSON and a non-object top level both give an empty map.
  EXPECT_TRUE(lerMapa("isto não é json").empty());
  EXPECT_TRUE(lerMapa("[1,2]").empty());
  // Um item estragado não leva os outros junto.
  auto parcial = lerMapa(R"({"cc:1":{"tipo":"roda","chave":"x"},"cc:2":{"tipo":"botao","chave":"#bt-loop"}})");
  ASSERT_EQ(parcial.size(), 1u);
  EXPECT_EQ(parcial.at("cc:2").chave, "#bt-loop");
}
