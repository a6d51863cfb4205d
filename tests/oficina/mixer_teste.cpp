// As regras do mixer e do rack de efeitos: tiras por endereço, um arrasto = um passo de
// desfazer, mudo e solo, medidores com queda lenta, e as instâncias de efeito.
#include <gtest/gtest.h>

#include "apoio.h"
#include "oficina/mixer.h"
#include "oficina/pistas.h"
#include "oficina/transporte.h"
#include "projeto/enderecos.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

// Fixture with two tracks: bateria at index 0 and synth at index 1. Synth is selected, so
// porEfeito and the effects() helper work on synth's rack. garantirAudio runs in the constructor,
// before any test reads b.motor's counters or levels.
struct Mixer : ::testing::Test {
  Bancada b;
  std::string bateria, synth;

  Mixer() {
    Projeto p;
    Faixa fb = faixaNova("bateria", 0);
    Faixa fs = faixaNova("synth", 1);
    bateria = fb.id, synth = fs.id;
    p.faixas = {fb, fs};
    b.of->est.p = std::move(p);
    b.of->est.temProjeto = true;
    b.of->est.sel.f = synth;
    b.of->garantirAudio();
  }
  Oficina& of() { return *b.of; }
  Faixa& faixa(const std::string& id) { return *of().faixa(id); }
  std::vector<Efeito>& efeitos() { return *faixa(synth).efeitos; }
  // Counts the entries in historia.atras(). Tests compare this count before and after an action to
  // tell whether the action pushed an undo step.
  size_t passosDesfazer() { return of().historia.atras().size(); }
  std::vector<std::string> tipos() {
    std::vector<std::string> r;
    for (auto& e : efeitos()) r.push_back(e.tipo);
    return r;
  }
};

// Each case pairs a value and a unit with its slider text. Hz values of 1000 or more print in k
// with one decimal (8000 → 8.0k, 12000 → 12.0k), while 999 stays 999Hz. An empty unit reads the
// value as a fraction in percent (0.25 → 25%, 1.25 → 125%). Whole values drop their decimals (0 dB
// → 0dB, -18 → -18dB).
TEST(FmtFx, TextosDosDeslizadores) {
  struct Caso {
    double v;
    const char* un;
    const char* esperado;
  } casos[] = {{-18, "dB", "-18dB"}, {4, ":1", "4:1"},     {8000, "Hz", "8.0k"}, {20, "Hz", "20Hz"},
               {2.2, "s", "2.2s"},   {0.25, "", "25%"},    {999, "Hz", "999Hz"}, {12000, "Hz", "12.0k"},
               {0.5, "ms", "0.5ms"}, {-0.3, "dB", "-0.3dB"}, {0, "dB", "0dB"},   {1.25, "", "125%"}};
  for (const auto& c : casos) EXPECT_EQ(fmtFx(c.v, c.un), c.esperado) << c.v << " " << c.un;
  EXPECT_EQ(rotuloEfeito("ritmo"), "Volta (tempos)");
  EXPECT_EQ(rotuloEfeito("medioHz"), "Médio em");
}

// The drum strip lacks the "Bombear" control that the synth strip has. Sliding the master fader to
// 1.5 leaves mestre at 1.2.
TEST_F(Mixer, TiraDaBateriaNaoBombeiaEMasterVaiA12) {
  auto rotulos = [](const Faixa& f) {
    std::vector<std::string> r;
    for (auto& c : controlesDaTira(f)) r.push_back(c.rotulo);
    return r;
  };
  EXPECT_EQ(rotulos(faixa(bateria)), (std::vector<std::string>{"Pan", "Reverb", "Eco", "Volume"}));
  EXPECT_EQ(rotulos(faixa(synth)), (std::vector<std::string>{"Pan", "Reverb", "Eco", "Bombear", "Volume"}));
  deslizarMix(of(), faderMestre().endereco, 1.5);
  terminarMix(of());
  EXPECT_DOUBLE_EQ(of().est.p.mestre, 1.2);
}

TEST_F(Mixer, ArrastoDoFaderEUmPassoDeDesfazerSemRedesenhar) {
  const size_t antes = passosDesfazer();
  const int mixes = b.motor->mixes;
  const int redesenhos = b.vista.redesenhos;
  const std::string vol = enderecoMixer(synth, "vol");
  // 51 moves, from 0.00 to 0.50. Each move reaches the engine, but none of them redraws.
  // terminarMix then redraws Arranjo and pushes a single undo step. Undo returns vol to 0.8, the
  // value the track had before the drag.
  for (int i = 0; i <= 50; ++i) deslizarMix(of(), vol, i / 100.0);
  EXPECT_EQ(b.vista.redesenhos, redesenhos);  // nada redesenha enquanto arrasta
  EXPECT_EQ(b.motor->mixes, mixes + 51);       // mas o motor ouve cada movimento
  terminarMix(of());
  EXPECT_TRUE(b.vista.ultimas.tem(Parte::Arranjo));
  EXPECT_EQ(passosDesfazer(), antes + 1);
  EXPECT_DOUBLE_EQ(faixa(synth).vol, 0.5);
  of().desfazer();
  EXPECT_DOUBLE_EQ(faixa(synth).vol, 0.8);
  // O bombear de uma bateria não existe: nada muda.
  deslizarMix(of(), enderecoMixer(bateria, "duck"), 0.7);
  // Sliding the drum track's duck address still leaves duck at 0, which matches the missing
  // "Bombear" control on the drum strip.
  terminarMix(of());
  EXPECT_DOUBLE_EQ(faixa(bateria).duck, 0);
}

TEST_F(Mixer, MudoESoloSemPassoDeDesfazerENaoMexemNaSelecao) {
  const size_t antes = passosDesfazer();
  alternarMudo(of(), bateria);
  alternarSolo(of(), synth);
  EXPECT_TRUE(faixa(bateria).mudo);
  EXPECT_TRUE(faixa(synth).solo);
  EXPECT_EQ(passosDesfazer(), antes);
  EXPECT_EQ(*of().est.sel.f, synth);
  alternarMudo(of(), bateria);
  EXPECT_FALSE(faixa(bateria).mudo);
}

// The meters list the tracks in order, then CHAVE_MEDIDOR_MESTRE last, so two tracks give 3
// entries. A track with no engine level reads 0. Once synth's level is removed, its meter does not
// drop to 0. One call takes it from 1 to 0.975.
TEST_F(Mixer, MedidoresCaemDevagarEMestreVemPorUltimo) {
  of().est.aba = "mixer";
  b.motor->niveis = {{synth, 1.0}};
  b.motor->nivel = 1.0;
  auto m = medidoresMixer(of(), b.motor->foto(true));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, bateria);
  EXPECT_DOUBLE_EQ(m[0].second, 0);  // sem nível do motor: no chão
  EXPECT_DOUBLE_EQ(m[1].second, 1);
  EXPECT_EQ(m[2].first, CHAVE_MEDIDOR_MESTRE);
  b.motor->niveis = {};
  m = medidoresMixer(of(), b.motor->foto(true));
  EXPECT_NEAR(m[1].second, 0.975, 1e-9);
}

// Two eco cards get distinct ids, start switched on and carry valorPadrao("eco"). A change to one
// card leaves the other at its defaults (mix 0.25, tempo "3/16"). A tempo choice outside the
// options is ignored.
TEST_F(Mixer, PorDoisDelaysDaDoisCartoesIndependentes) {
  ASSERT_TRUE(porEfeito(of(), "eco"));
  ASSERT_TRUE(porEfeito(of(), "eco"));
  EXPECT_FALSE(porEfeito(of(), "nada"));
  ASSERT_EQ(efeitos().size(), 2u);
  EXPECT_NE(efeitos()[0].id, efeitos()[1].id);
  EXPECT_TRUE(efeitos()[0].liga);
  EXPECT_EQ(efeitos()[0].p, valorPadrao("eco"));
  const std::string id0 = efeitos()[0].id;
  EXPECT_EQ(deslizarParamEfeito(of(), id0, "mix", 0.5), "50%");
  terminarParamEfeito(of());
  EXPECT_EQ(std::get<double>(*param(efeitos()[0].p, "mix")), 0.5);
  EXPECT_EQ(std::get<double>(*param(efeitos()[1].p, "mix")), 0.25);
  escolherParamEfeito(of(), id0, "tempo", "1/2");
  escolherParamEfeito(of(), id0, "tempo", "7/8");  // fora das opções: nada
  EXPECT_EQ(std::get<std::string>(*param(efeitos()[0].p, "tempo")), "1/2");
  EXPECT_EQ(std::get<std::string>(*param(efeitos()[1].p, "tempo")), "3/16");
  // Sem faixa selecionada não há onde pôr.
  of().est.sel = {};
  EXPECT_FALSE(porEfeito(of(), "eq"));
}

// Moving the first card up or the last card down changes nothing and adds no undo step. A real
// move does add a step, and undo reverts only the latest move.
TEST_F(Mixer, ReordenarNasPontasNaoMudaNada) {
  for (const char* t : {"eq", "comp", "filtro"}) porEfeito(of(), t);
  const size_t antes = passosDesfazer();
  moverEfeito(of(), efeitos()[0].id, -1);
  moverEfeito(of(), efeitos()[2].id, +1);
  EXPECT_EQ(tipos(), (std::vector<std::string>{"eq", "comp", "filtro"}));
  EXPECT_EQ(passosDesfazer(), antes);
  moverEfeito(of(), efeitos()[0].id, +1);
  EXPECT_EQ(tipos(), (std::vector<std::string>{"comp", "eq", "filtro"}));
  moverEfeito(of(), efeitos()[2].id, -1);
  EXPECT_EQ(tipos(), (std::vector<std::string>{"comp", "filtro", "eq"}));
  of().desfazer();
  EXPECT_EQ(tipos(), (std::vector<std::string>{"comp", "eq", "filtro"}));
}

// Switching a card off keeps its parameters and its "fx:<id>:freq" target. Removing the card keeps
// the automation points, but the key stops being a target and the visible lane falls back to
// "vol". Undo restores both the card and the lane.
TEST_F(Mixer, DesligarGuardaOsParametrosETirarDeixaAPistaSemAlvo) {
  porEfeito(of(), "filtro");
  const std::string id = efeitos()[0].id;
  deslizarParamEfeito(of(), id, "freq", 1200);
  terminarParamEfeito(of());
  alternarEfeito(of(), id);
  EXPECT_FALSE(efeitos()[0].liga);
  EXPECT_EQ(std::get<double>(*param(efeitos()[0].p, "freq")), 1200);
  // Desligado, o alvo continua na lista (a pista ainda aparece).
  const std::string chave = "fx:" + id + ":freq";
  EXPECT_TRUE(alvo(faixa(synth), chave));
  alternarEfeito(of(), id);
  faixa(synth).autos = Autos{{chave, {{0, 0.2}, {64, 0.9}}}};
  faixa(synth).autoVer = chave;
  tirarEfeito(of(), id);
  EXPECT_TRUE(efeitos().empty());
  ASSERT_NE(faixa(synth).auto_(chave), nullptr);  // os pontos ficam
  EXPECT_FALSE(alvo(faixa(synth), chave));
  EXPECT_EQ(alvoVisto(faixa(synth)).chave, "vol");
  of().desfazer();
  EXPECT_EQ(efeitos().size(), 1u);
  EXPECT_EQ(alvoVisto(faixa(synth)).chave, chave);
}

}  // namespace
