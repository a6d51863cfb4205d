// A controladora no espaço de trabalho, com o motor falso e o relógio falso: tocar a faixa
// selecionada, gravar no tempo (com o atraso da saída), aprender e aplicar o mapa.
#include <gtest/gtest.h>

#include "apoio.h"
#include "oficina/midi.h"
#include "oficina/transporte.h"
#include "projeto/enderecos.h"
#include "shell/midi_falso.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

// Workbench with the fake MIDI system. Its state is shared through a shared_ptr, so the test can
// change sources or the init failure, and inject messages, after construction. Button clicks are
// recorded by id.
struct Controladora : Bancada {
  std::shared_ptr<shell::SistemaMidiFalso::Estado> sistema = std::make_shared<shell::SistemaMidiFalso::Estado>();
  std::vector<std::string> clicados;

  Controladora() : Controladora(nullptr) {}
  // The parameter is ignored. Every instance sets up its inputs in the same way.
  explicit Controladora(Bancada* mesmoArmazem) {
    (void)mesmoArmazem;
    sistema->fontes = {std::string("Pads")};
    // The fake inputs are installed before `iniciar` and `iniciarControladora` run, so connecting
    // finds the "Pads" source.
    of->controladora.entradas = std::make_unique<shell::EntradasMidi>(std::make_unique<shell::SistemaMidiFalso>(sistema));
    // Records each clicked id and reports the click as handled.
    of->controladora.clicar = [this](const std::string& id) {
      clicados.push_back(id);
      return true;
    };
    of->iniciar();
    iniciarControladora(*of);
  }
  // Hands the raw bytes straight to the receiver, bypassing the fake system's queue.
  void msg(std::vector<uint8_t> b) { receberMidi(*of, b.data(), b.size()); }
  // Returns the first track of that type, or throws if there is none.
  Faixa& faixaDo(TipoFaixa t) {
    for (auto& f : of->est.p.faixas)
      if (f.tipo == t) return f;
    throw std::runtime_error("sem faixa");
  }
  void selecionar(const Faixa& f) { of->est.sel.f = f.id; }
  // Toca a partir de `casa` (a posição do motor falso anda só quando o teste manda).
  void tocarEm(double casa) {
    // `tocar` takes a whole step, so the exact, possibly fractional, position is then set on the
    // fake engine.
    tocar(*of, int(casa));
    motor->pos = casa;
  }
};

}  // namespace

TEST(Controladora, LigarInformaPortasDicaELuz) {
  Controladora c;
  EXPECT_EQ(c.of->est.midi.portas, (std::vector<std::string>{"Pads"}));
  EXPECT_EQ(c.of->controladora.dica, "Controladora: Pads. Clique para aprender botões.");
  EXPECT_EQ(c.vista.avisos.back(), "Controladora: Pads");
  EXPECT_EQ(luzControladora(*c.of), LuzControladora::Verde);
  // 0xB0 is a control change on channel 1. Any incoming message flashes the light white for
  // PISCAR_MS.
  c.msg({0xB0, 1, 1});
  EXPECT_EQ(luzControladora(*c.of), LuzControladora::Branca);
  c.relogio.avancar(PISCAR_MS);
  EXPECT_EQ(luzControladora(*c.of), LuzControladora::Verde);

  // With no sources, reconnecting leaves the light grey and says so in both the hint and the
  // notice.
  c.sistema->fontes.clear();
  ligarControladora(*c.of);
  EXPECT_EQ(c.of->controladora.dica, "Nenhuma controladora conectada. Ligue no USB e clique de novo.");
  EXPECT_EQ(c.vista.avisos.back(), "Nenhuma controladora encontrada. Ligue no USB e clique de novo.");
  EXPECT_EQ(luzControladora(*c.of), LuzControladora::Cinza);
  // Sem entradas, o botão liga de novo em vez de aprender.
  c.sistema->semMidi = true;
  c.of->acoes.executar("controladora");
  EXPECT_FALSE(c.of->est.midi.aprendendo);
  EXPECT_FALSE(c.of->est.midi.portas);
  EXPECT_EQ(c.of->controladora.dica, "MIDI support could not be initialized");
  c.sistema->semMidi = false;
  // A source without a name is listed as "MIDI".
  c.sistema->fontes = {std::string("Teclado"), std::nullopt};
  c.of->acoes.executar("controladora");
  EXPECT_EQ(c.of->est.midi.portas, (std::vector<std::string>{"Teclado", "MIDI"}));
  // Once ports exist, each press toggles learn mode on, then off, with a notice for each.
  c.of->acoes.executar("controladora");
  EXPECT_TRUE(c.of->est.midi.aprendendo);
  EXPECT_EQ(c.vista.avisos.back(), MSG_APRENDER);
  c.of->acoes.executar("controladora");
  EXPECT_FALSE(c.of->est.midi.aprendendo);
  EXPECT_EQ(c.vista.avisos.back(), MSG_APRENDIDO);
}

TEST(Controladora, BotaoMapeadoCliqueSoAcimaDaMetadeEDeslizadorEscalado) {
  Controladora c;
  auto& midi = c.of->est.midi;
  midi.mapa["cc:20"] = alvoDeBotao("bt-play", "Tocar");
  const std::string vol = enderecoMixer(c.faixaDo(TipoFaixa::Synth).id, "vol");
  midi.mapa["cc:7"] = *alvoDeEndereco(*c.of, vol);
  // A volume target spans 0–1 in steps of 0.01.
  ASSERT_EQ(midi.mapa["cc:7"].max, 1);
  ASSERT_EQ(midi.mapa["cc:7"].passo, 0.01);
  // 63 is below half of 127, so no click.
  c.msg({0xB0, 20, 63});
  EXPECT_TRUE(c.clicados.empty());
  // 0xB3 is channel 4. The key "cc:20" ignores the channel, so 64 clicks.
  c.msg({0xB3, 20, 64});  // outro canal: a mesma chave
  EXPECT_EQ(c.clicados, (std::vector<std::string>{"bt-play"}));

  const size_t desfazeres = c.of->historia.atras().size();
  // 64/127 ≈ 0.504 lands on exactly 0.5, which shows that values snap to the 0.01 step. 127 and 0
  // reach the ends of the range.
  for (auto [v, esperado] : {std::pair{64, 0.5}, {127, 1.0}, {0, 0.0}}) {
    c.msg({0xB0, 7, uint8_t(v)});
    EXPECT_NEAR(*lerValor(c.of->est.p, vol), esperado, 1e-9) << v;
  }
  // Slider moves change the project without adding undo steps.
  EXPECT_EQ(c.of->historia.atras().size(), desfazeres);  // sem passo de desfazer
}

TEST(Controladora, RedesenhoNoMaximoACada90msEAutosalvamento) {
  Controladora c;
  auto& f = c.faixaDo(TipoFaixa::Synth);
  c.of->est.midi.mapa["cc:74"] = *alvoDeEndereco(*c.of, enderecoSom(f.id, "corte"));
  // Moves the clock 1 s before the burst starts.
  c.relogio.avancar(1000);
  const int antes = c.vista.redesenhos;
  for (int i = 0; i < 127; ++i) {
    c.msg({0xB0, 74, uint8_t(i)});
    // This runs at i = 0, 12, …, 120: 11 advances of 10 ms, about 110 ms in total.
    if (i % 12 == 0) c.relogio.avancar(10);
  }
  // 127 mensagens em ~100 ms: o painel redesenha no máximo uma vez a cada 90 ms.
  EXPECT_LE(c.of->controladora.redesenhosMapa, 2u);
  EXPECT_GE(c.of->controladora.redesenhosMapa, 1u);
  // Even after another full throttle window the count stays within 2.
  c.relogio.avancar(REDESENHO_MAPA_MS);
  EXPECT_LE(c.of->controladora.redesenhosMapa, 2u);
  EXPECT_LT(c.vista.redesenhos - antes, 10);
  // The changes schedule an autosave, which runs once ESPERA_AUTOSALVAR_MS has passed.
  EXPECT_TRUE(c.of->autoSalvarPendente());
  c.relogio.avancar(ESPERA_AUTOSALVAR_MS);
  EXPECT_FALSE(c.of->autoSalvarPendente());
  // The final value is the last message, 126, scaled into the target's range.
  EXPECT_NEAR(*lerValor(c.of->est.p, enderecoSom(f.id, "corte")), controladora::valorNaFaixa(c.of->est.midi.mapa["cc:74"], 126 / 127.0), 1e-6);
}

TEST(Controladora, AprenderGuardaOUltimoAlvoEVoltaNoInicio) {
  Controladora c;
  auto& f = c.faixaDo(TipoFaixa::Synth);
  const std::string corte = enderecoSom(f.id, "corte");
  c.of->acoes.executar("controladora");
  ASSERT_TRUE(c.of->est.midi.aprendendo);
  escolherAlvo(*c.of, *alvoDeEndereco(*c.of, enderecoMixer(f.id, "vol")));
  // 0x80 is note-off. It never binds, so the map stays empty.
  c.msg({0x80, 36, 0});  // soltar nunca é aprendido
  EXPECT_TRUE(c.of->est.midi.mapa.empty());
  c.msg({0xB0, 21, 10});
  EXPECT_EQ(c.vista.avisos.back(), "Ligado: knob 21 controla Volume.");
  // After a binding the chosen target is cleared, but learn mode stays on for the next one.
  EXPECT_FALSE(c.of->est.midi.alvo);
  EXPECT_TRUE(c.of->est.midi.aprendendo);
  // A mesma chave de novo: só o último alvo fica; duas chaves podem mover um alvo.
  escolherAlvo(*c.of, *alvoDeEndereco(*c.of, corte, "Filtro"));
  // Sending cc 21 again rebinds it to the cutoff, replacing volume.
  c.msg({0xB0, 21, 10});
  escolherAlvo(*c.of, *alvoDeEndereco(*c.of, corte, "Filtro"));
  c.msg({0x90, 60, 100});
  // Note 60 is named C4 in the notice.
  EXPECT_EQ(c.vista.avisos.back(), "Ligado: tecla C4 controla Filtro.");
  escolherAlvo(*c.of, alvoDeBotao("bt-loop", "Loop"));
  // 0x99 is note-on on channel 10. Note 36 is bound to the loop button.
  c.msg({0x99, 36, 100});
  c.of->acoes.executar("controladora");
  // Three entries: cc:21 and n:60 both move the cutoff, and note 36 clicks loop.
  EXPECT_EQ(c.of->est.midi.mapa.size(), 3u);
  EXPECT_EQ(c.of->est.midi.mapa.at("cc:21").chave, corte);
  EXPECT_EQ(c.of->est.midi.mapa.at("n:60").chave, corte);

  // Outro início com o mesmo armazém: o mapa volta e funciona.
  auto mapa = c.of->est.midi.mapa;
  c.of->est.midi.mapa.clear();
  // Starting again reloads the map from the store after it was cleared in memory.
  iniciarControladora(*c.of);
  EXPECT_EQ(c.of->est.midi.mapa, mapa);
  // A note-on on channel 1 triggers the binding learned on channel 10, so note keys ignore the
  // channel too.
  c.msg({0x90, 36, 100});
  EXPECT_EQ(c.clicados, (std::vector<std::string>{"bt-loop"}));
  c.msg({0xB0, 21, 127});
  EXPECT_NEAR(*lerValor(c.of->est.p, corte), controladora::valorNaFaixa(mapa.at("cc:21"), 1), 1e-6);
}

TEST(Controladora, MapaIlegivelOuAlvoQueSumiuNaoFazNada) {
  Controladora c;
  // An unparsable stored map loads as an empty map instead of failing.
  c.armazem->guardar(CHAVE_MAPA_MIDI, "{lixo");
  iniciarControladora(*c.of);
  EXPECT_TRUE(c.of->est.midi.mapa.empty());
  // Targets that point at a missing track or effect are ignored when their messages arrive.
  c.of->est.midi.mapa["cc:1"] = controladora::AlvoMapa{TipoAlvoMidi::Faixa, "m:naoexiste:vol", "X", 0, 1, 0};
  c.of->est.midi.mapa["cc:2"] = controladora::AlvoMapa{TipoAlvoMidi::Faixa, "fx:naoexiste:e:mix", "Y", 0, 1, 0};
  const auto antes = c.of->est.p;
  c.msg({0xB0, 1, 100});
  c.msg({0xB0, 2, 100});
  EXPECT_EQ(c.of->est.p, antes);
}

TEST(Controladora, TocaASelecionadaBateriaPeloGmSynthSeguraAteSoltar) {
  Controladora c;
  c.of->est.sel.f.reset();
  c.msg({0x90, 60, 100});
  // With nothing selected, or an audio track selected, a note only asks for a playable track.
  EXPECT_EQ(c.vista.avisos.back(), MSG_ESCOLHA_FAIXA);
  c.selecionar(c.faixaDo(TipoFaixa::Audio));
  c.msg({0x90, 60, 100});
  EXPECT_EQ(c.vista.avisos.back(), MSG_ESCOLHA_FAIXA);

  c.selecionar(c.faixaDo(TipoFaixa::Bateria));
  // Note 42 on the drum channel plays the "hat" voice. Velocity 127 becomes 1.0.
  c.msg({0x99, 42, 127});
  ASSERT_EQ(c.motor->vozesTocadas.size(), 1u);
  EXPECT_EQ(c.motor->vozesTocadas[0].voz, "hat");
  EXPECT_DOUBLE_EQ(c.motor->vozesTocadas[0].v, 1.0);

  c.selecionar(c.faixaDo(TipoFaixa::Synth));
  c.msg({0x90, 48, 100});
  c.msg({0x90, 48, 90});  // a mesma tecla de novo solta a anterior primeiro
  EXPECT_EQ(c.motor->notasLigadas.size(), 2u);
  EXPECT_EQ(c.motor->seguras, (std::vector<int>{1}));
  c.msg({0x90, 48, 0});  // velocidade 0 = soltar
  EXPECT_TRUE(c.motor->seguras.empty());
  EXPECT_TRUE(c.of->est.midi.vivas.empty());

  // Uma tecla mapeada nem toca nem grava; o soltar dela é ignorado.
  c.of->est.midi.mapa["n:50"] = alvoDeBotao("bt-metro", "Metrônomo");
  c.of->est.midi.gravando = true;
  c.tocarEm(0);
  const auto antes = c.of->est.p;
  c.msg({0x90, 50, 100});
  c.msg({0x80, 50, 0});
  // No new engine notes, no project change, and exactly one click. The release is not a second
  // click.
  EXPECT_EQ(c.motor->notasLigadas.size(), 2u);
  EXPECT_EQ(c.of->est.p, antes);
  EXPECT_EQ(c.clicados, (std::vector<std::string>{"bt-metro"}));
}

TEST(Controladora, GravaNoPassoOuvidoUmDesfazerPorPassada) {
  Controladora c;
  auto& p = c.of->est.p;
  Faixa& baixo = c.faixaDo(TipoFaixa::Synth);
  c.selecionar(baixo);
  ASSERT_FALSE(baixo.clipes.empty());
  const Clipe* cl = &baixo.clipes.front();
  const std::string idClipe = cl->id;
  // Loop length in steps: `len`, or else `comp`, in bars times 16.
  const int laco = cl->len.value_or(cl->comp) * 16;
  const double z = cl->ini * 16;  // tudo relativo ao começo do clipe
  // Arms recording. Notes are written only while the transport is playing.
  c.of->acoes.executar("gravar");

  // 0,1 s de saída a 124 BPM são 0,83 passo: o motor está em 10,9, ouve-se 10,07 → 10.
  c.motor->atraso = 0.1;
  c.tocarEm(z + 10.9);
  c.msg({0x90, 40, 127});
  c.motor->pos = z + 13.9;  // ouve-se 13,07 → 13
  // The release is heard at 13, so the first note lasts 13 − 10 = 3 steps.
  c.msg({0x80, 40, 0});
  c.motor->pos = z + 15;
  // Heard at 14.07, so step 14. Velocity 64 is stored as exactly 0.5, not 64/127.
  c.msg({0x90, 41, 64});
  c.motor->pos = z + 16;
  // Heard at 15.07, so step 15, giving one step.
  c.msg({0x80, 41, 0});
  // Looks the clip up again by id on every call, because the undo below replaces the project and
  // would leave `cl` dangling.
  auto notas = [&] {
    for (auto& f : p.faixas)
      for (auto& x : f.clipes)
        if (x.id == idClipe) return *x.notas;
    return std::vector<Nota>{};
  };
  // An exact match on pitch, start and duration; the velocity must be present and within 1e-9.
  auto tem = [&](int altura, double t, double d, double v) {
    for (auto& n : notas())
      if (n.p == altura && n.t == t && n.d == d && n.v && std::abs(*n.v - v) < 1e-9) return true;
    return false;
  };
  EXPECT_TRUE(tem(40, 10 % laco, 3, 1.0));
  EXPECT_TRUE(tem(41, 14 % laco, 1, 0.5));  // duração mínima de 1 passo

  // Uma passada só: um desfazer leva as duas notas.
  c.of->desfazer();
  EXPECT_FALSE(tem(40, 10 % laco, 3, 1.0));
  EXPECT_FALSE(tem(41, 14 % laco, 1, 0.5));

  // Parado: soa, não grava. Solto depois de parar: não grava.
  parar(*c.of);
  const auto antes = p;
  // While stopped, a note sounds but nothing is recorded.
  c.msg({0x90, 45, 100});
  c.msg({0x80, 45, 0});
  c.tocarEm(4);
  c.msg({0x90, 46, 100});
  parar(*c.of);
  // A note that started while playing but is released after stopping is not recorded either.
  c.msg({0x80, 46, 0});
  EXPECT_EQ(p, antes);
}

TEST(Controladora, NotaQueAtravessaOFimDaMusicaECortadaNoLacoDoClipe) {
  Controladora c;
  auto& p = c.of->est.p;
  Faixa& baixo = c.faixaDo(TipoFaixa::Synth);
  c.selecionar(baixo);
  // Song length in steps.
  const int T = p.compassos * 16;
  // Um clipe de 8 compassos com laço de 2 no fim da música.
  c.of->mudar([&](Projeto& pr) {
    for (auto& f : pr.faixas)
      if (f.id == baixo.id) {
        f.clipes.clear();
        // The clip covers the last 8 bars with a 2-bar loop, which is 32 steps.
        Clipe cl = clipeNovo(f, p.compassos - 8, 8);
        cl.len = 2;
        f.clipes.push_back(cl);
      }
  });
  c.of->est.midi.gravando = true;
  c.tocarEm(T - 3);
  c.msg({0x90, 50, 100});
  c.motor->pos = 5;  // deu a volta: (5 - (T-3) + T) mod T = 8 passos
  c.msg({0x80, 50, 0});
  const auto& cl = c.of->faixa(baixo.id)->clipes.front();
  ASSERT_EQ(cl.notas->size(), 1u);
  const Nota& n = cl.notas->front();
  // The clip starts at T − 128, so T − 3 is step 125 of the clip, and 125 % 32 = 29.
  EXPECT_EQ(n.t, (T - 3 - cl.ini * 16) % 32);
  EXPECT_EQ(n.t, 29);
  EXPECT_EQ(n.d, 3);  // min(8, 32 − 29)
}

TEST(Controladora, BateriaNumTrechoVazioCriaClipeDe4CompassosVazio) {
  Controladora c;
  auto& p = c.of->est.p;
  Faixa& bat = c.faixaDo(TipoFaixa::Bateria);
  const std::string fid = bat.id;
  c.selecionar(bat);
  c.of->mudar([&](Projeto& pr) {
    pr.compassos = 46;
    for (auto& f : pr.faixas)
      if (f.id == fid) f.clipes.clear();
  });
  c.of->est.midi.gravando = true;
  struct Caso {
    double pos;
    int ini, comp;
  };
  // Bar 5, step 3 gets a clip at bar 4 that is 4 bars long, aligned down to a multiple of 4. Bar
  // 44 gets a clip at bar 44 cut to 2 bars by the 46-bar song end.
  for (auto [pos, ini, comp] : {Caso{5 * 16 + 3, 4, 4}, Caso{44 * 16 + 6, 44, 2}}) {
    c.tocarEm(pos);
    // Note 38 on the drum channel is "clap". Velocity 50 is stored as step value 2.
    c.msg({0x99, 38, 50});  // clap fraco
    const Clipe* cl = clipeEm(*c.of->faixa(fid), int(pos));
    ASSERT_TRUE(cl) << pos;
    EXPECT_EQ(cl->ini, ini);
    EXPECT_EQ(cl->comp, comp);
    // The new clip becomes the selected one.
    EXPECT_EQ(c.of->est.sel.c, cl->id);
    for (auto& [voz, passos] : cl->padrao->vozes)
      for (int i = 0; i < 16; ++i)
        EXPECT_EQ(passos[size_t(i)], voz == "clap" && i == int(pos) % 16 ? 2 : 0) << voz << i;
    parar(*c.of);
  }
  // Recording near the end does not lengthen the song.
  EXPECT_EQ(p.compassos, 46);
}

TEST(Controladora, EnxurradaDeCcJuntaUmaMixagemPorLoteELixoNaoDerruba) {
  Controladora c;
  auto& f = c.faixaDo(TipoFaixa::Synth);
  c.of->est.midi.mapa["cc:74"] = *alvoDeEndereco(*c.of, enderecoSom(f.id, "corte"));
  // Makes sure the engine exists before its mix count is sampled.
  c.of->garantirAudio();
  const int mixes = c.motor->mixes;
  // 5000 control changes go through the fake system's queue, not straight to the receiver.
  for (int i = 0; i < 5000; ++i) shell::SistemaMidiFalso::enviar(*c.sistema, 0, {0xB0, 74, uint8_t(i % 128)});
  // A fixed seed makes the 5000 junk messages of 0–7 random bytes reproducible.
  std::mt19937 g(3);
  for (int i = 0; i < 5000; ++i) {
    std::vector<uint8_t> lixo(g() % 8);
    for (auto& b : lixo) b = uint8_t(g());
    shell::SistemaMidiFalso::enviar(*c.sistema, 0, lixo);
  }
  // Delivers everything queued in a single batch.
  entregarMidi(*c.of);
  // The whole batch causes at most one mix update, plus one for each note or voice the junk bytes
  // happened to play.
  EXPECT_LE(c.motor->mixes - mixes, 1 + int(c.motor->notasLigadas.size() + c.motor->vozesTocadas.size()));
  // No message was lost, even with 10000 queued.
  EXPECT_EQ(c.of->controladora.entradas->perdidas(), 0u);
}
