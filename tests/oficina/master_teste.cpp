// A masterização do lado do usuário e a lista do DJ do WAV: regras, marcação do relatório,
// chave do projeto com desfazer, resultado guardado, e o WAV masterizado só com a chave.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "apoio.h"
#include "oficina/exportar.h"
#include "oficina/master.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

// Builds a track of the given type with one clip per (start, length) pair. Each drum clip gets a
// pattern whose "kick" voice has step 0 set to 1, which is what the checklist's beat-one item
// looks for in the test below.
Faixa faixaCom(TipoFaixa tipo, std::vector<std::pair<int, int>> clipes) {
  Faixa f;
  f.tipo = tipo;
  for (auto [ini, comp] : clipes) {
    Clipe c;
    c.ini = ini;
    c.comp = comp;
    if (tipo == TipoFaixa::Bateria) {
      Padrao pd;
      pd.vozOuNova("kick")[0] = 1;
      c.padrao = pd;
    }
    f.clipes.push_back(c);
  }
  return f;
}

// Reduces checklist items to their ok flags, in order, so a whole row of verdicts can be compared
// in one assertion.
std::vector<bool> vereditos(const std::vector<ItemChecklist>& itens) {
  std::vector<bool> r;
  for (const auto& i : itens) r.push_back(i.ok);
  return r;
}

// 4 s de seno a -12 dBFS: rápido de masterizar.
PrepararRender renderSeno(std::atomic<int>* chamadas = nullptr) {
  // The factory ignores the project and the samples. Each job it returns bumps the optional
  // counter once, so a test can count how many real renders ran.
  return [chamadas](const Projeto&, const Amostras&) -> TrabalhoRender {
    return [chamadas](const Progresso& prog, const std::atomic<bool>&) -> grafo::BufferPtr {
      if (chamadas) ++*chamadas;
      // 4 s of stereo at 44100 Hz is 176400 frames. Amplitude 0.25 is 20·log10(0.25) ≈ -12.04
      // dBFS, which the export report later shows as -12.0.
      auto b = std::make_shared<grafo::BufferAudio>(2, size_t(4 * 44100), 44100);
      for (size_t i = 0; i < b->frames(); ++i)
        b->canais[0][i] = b->canais[1][i] = float(0.25 * std::sin(2 * M_PI * 220 * double(i) / 44100));
      // Reports progress as complete (1) before handing back the buffer.
      prog(1);
      return b;
    };
  };
}

// Workbench whose Oficina uses the fake decoder, the sine render and a fake engine. The render
// counter is shared with every render job.
struct ComMaster : Bancada {
  std::atomic<int> renders{0};
  ComMaster() {
    Audio a;
    a.decodificar = decodificarFalso;
    a.prepararRender = renderSeno(&renders);
    a.criarMotor = [this](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
      auto m = std::make_unique<MotorFalso>();
      // Keeps a non-owning pointer to the engine. Ownership leaves with the returned unique_ptr,
      // so `motor` is only valid while the Oficina holds that engine.
      motor = m.get();
      return m;
    };
    // Replaces the workbench's Oficina with one wired to this Audio and passes the store as a raw
    // pointer. `iniciar` must follow before the tests drive it.
    of = std::make_unique<Oficina>(vista, relogio, std::move(a), armazem.get());
    of->iniciar();
  }
  // Polls up to 20000 times. Each pass sleeps 1 ms of real time for background work and advances
  // the fake clock 20 ms so timers fire. It gives up silently after that, and the following
  // assertions then fail.
  void esperar(const std::function<bool()>& ocupado) {
    for (int i = 0; i < 20000 && ocupado(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      relogio.avancar(20);
    }
  }
};

}  // namespace

TEST(ChecklistDj, VereditosDosSeisItensEOSetimoSoMasterizado) {
  Projeto p;
  p.compassos = 64;
  p.faixas = {faixaCom(TipoFaixa::Bateria, {{0, 64}}), faixaCom(TipoFaixa::Synth, {{8, 48}})};
  // A peak of -1.0 and no master info (nullopt) yield exactly the six base items.
  auto itens = checklistDj(p, -1.0, std::nullopt);
  ASSERT_EQ(itens.size(), 6u);
  EXPECT_EQ(vereditos(itens), (std::vector<bool>{true, true, true, true, true, true}));
  // 64 bars / 8 = 8 phrases, a whole multiple, so item 0 passes.
  EXPECT_EQ(itens[0].titulo, "64 compassos, 8 frases de 8");
  EXPECT_EQ(itens[4].titulo, "Pico em -1.0 dBFS");
  EXPECT_EQ(itens[5].titulo, "Nome do arquivo com BPM e tom (8A)");

  // 62 compassos, synth no compasso 4 e até o fim, pico em -0,2, kick mudo no tempo 1.
  p.compassos = 62;
  p.faixas[1].clipes[0].ini = 4;
  p.faixas[1].clipes[0].comp = 58;
  // Disabling the drum track removes the kick on beat 1, failing item 1.
  p.faixas[0]._ativa = false;
  itens = checklistDj(p, -0.2, std::nullopt);
  // Item 5 (file name) still passes. The other five fail on bar count, missing kick, synth
  // placement and the -0.2 peak.
  EXPECT_EQ(vereditos(itens), (std::vector<bool>{false, false, false, false, false, true}));
  // 62 / 8 = 7.75 phrases, shown with a decimal point.
  EXPECT_EQ(itens[0].titulo, "62 compassos, 7.75 frases de 8");
  EXPECT_EQ(itens[0].obs, "Feche em múltiplo de 8 compassos para o DJ não se perder.");
  EXPECT_EQ(itens[1].obs, "Ponha um kick no tempo 1 do compasso 1.");
  EXPECT_EQ(itens[4].obs, "Está encostando no zero: baixe o master.");

  // Um clipe de áudio no compasso 1 também acerta a grade; -0,3 ainda não clipa.
  p.faixas.push_back(faixaCom(TipoFaixa::Audio, {{0, 8}}));
  // -0.3 passes the peak item where -0.2 failed, so the limit lies between them.
  itens = checklistDj(p, -0.3, std::nullopt);
  EXPECT_TRUE(itens[1].ok);
  EXPECT_TRUE(itens[4].ok);

  InfoMaster info;
  // The three values fill lufs, true peak and a third figure, in the order of the report's JSON
  // fields.
  info.depois = {-8.04, -1.06, 5};
  // With master info present a seventh item appears. -8.04 prints as -8.0 and -1.06 as -1.1, one
  // decimal each.
  itens = checklistDj(p, -1, info);
  ASSERT_EQ(itens.size(), 7u);
  EXPECT_EQ(itens[6].titulo, "Masterizado no Velmo Master: -8.0 LUFS, pico real -1.1 dB");
}

TEST(ChecklistDj, DuracaoArredondadaNaLinha) {
  // The duration is rounded to whole seconds: 119.6 → 2:00, 240 → 4:00, and 128·240/123 ≈ 249.76 →
  // 250 s = 4:10. A false flag gives an empty line.
  EXPECT_EQ(linhaDoWav("a.wav", 119.6, true), "a.wav · 2:00 · 44,1 kHz, 16 bits, lê em qualquer CDJ");
  EXPECT_EQ(linhaDoWav("a.wav", 128 * 240.0 / 128, true), "a.wav · 4:00 · 44,1 kHz, 16 bits, lê em qualquer CDJ");
  EXPECT_EQ(linhaDoWav("a.wav", 128 * 240.0 / 123, true), "a.wav · 4:10 · 44,1 kHz, 16 bits, lê em qualquer CDJ");
  EXPECT_EQ(linhaDoWav("a.wav", 10, false), "");
  // The report wraps the line in <p>. Each item becomes a paragraph with ✅ or ⚠️, the title, <br>,
  // then the note in <small>.
  const std::string r = relatorioWav("linha", {{true, "Um", "ok"}, {false, "Dois", "não"}});
  EXPECT_EQ(r, "<p>linha</p><p>✅ Um<br><small>ok</small></p><p>⚠️ Dois<br><small>não</small></p>");
}

TEST(ResultadoMaster, NumerosComVirgulaEMotivosEscapados) {
  // The JSON holds "before" and "after" measurements, an empty adjustments object and free-text
  // reasons.
  const InfoMaster i = lerRelatorio(
      R"({"antes":{"lufs":-12.34,"picoReal":-0.50,"lra":6.00},"depois":{"lufs":-8.04,"picoReal":-1.00,"lra":5.10},)"
      R"("ajustes":{},"motivos":["Graves +1.5 dB, médio-grave (350 Hz) -0.5 dB.","A <b> & 15%."]})");
  const std::string m = resultadoMaster(i);
  // Numbers get one decimal and a comma: -12.34 → -12,3, -0.50 → -0,5, -8.04 → -8,0.
  EXPECT_NE(m.find("Antes <b>-12,3 LUFS</b> <small>pico -0,5 dB</small> → Depois <b>-8,0 LUFS</b>"), std::string::npos)
      << m;
  // Decimal points inside the reason texts are turned into commas too (+1.5 → +1,5).
  EXPECT_NE(m.find("• Graves +1,5 dB, médio-grave (350 Hz) -0,5 dB."), std::string::npos) << m;
  // Reasons are HTML-escaped, so <, > and & cannot inject markup.
  EXPECT_NE(m.find("• A &lt;b&gt; &amp; 15%."), std::string::npos) << m;
  // A report whose fields have the wrong shape throws runtime_error instead of yielding partial
  // data.
  EXPECT_THROW(lerRelatorio("{\"antes\":1}"), std::runtime_error);
}

TEST(Comparacao, ComecaNoDropOuEm30PorCento) {
  Projeto p;
  p.bpm = 120;
  p.secoes = {{"Intro", 0, 8}, {"Big DROP", 16, 8}};
  // At 120 BPM a 4-beat bar is 2 s, so the "Big DROP" section at bar 16 starts at 32 s.
  EXPECT_DOUBLE_EQ(inicioComparacao(p, 100), 32);
  // The start is capped at duration − 1: 32 s on a 20 s song gives 19.
  EXPECT_DOUBLE_EQ(inicioComparacao(p, 20), 19);  // nunca depois de duração − 1
  p.secoes.pop_back();
  // Without a drop section, 30% of 100 s = 30.
  EXPECT_DOUBLE_EQ(inicioComparacao(p, 100), 30);
  // 30% of 0.8 is 0.24 but duration − 1 is negative. The result is 0, so it is also floored at
  // zero.
  EXPECT_DOUBLE_EQ(inicioComparacao(p, 0.8), 0);
}

TEST(DialogoMaster, AlvoEChaveNoProjetoComDesfazerEResultadoGuardado) {
  ComMaster b;
  b.of->mudar([](Projeto& p) { p.master.reset(); });
  // With no master stored in the project, masterDe reports the defaults: Pista target, switched
  // off.
  EXPECT_EQ(masterDe(b.of->est.p).modo, AlvoMaster::Pista);
  EXPECT_FALSE(masterDe(b.of->est.p).ligado);
  // Switching on creates the project's master, and a single undo removes it entirely.
  usarMaster(*b.of, true);
  ASSERT_TRUE(b.of->est.p.master);
  EXPECT_TRUE(b.of->est.p.master->ligado);
  b.of->desfazer();
  EXPECT_FALSE(b.of->est.p.master);

  bool pronto = false;
  // Mastering runs in the background. The callback receives whether it succeeded.
  masterizarMusica(*b.of, [&](bool ok) { pronto = ok; });
  EXPECT_TRUE(masterizando(*b.of));
  b.esperar([&] { return masterizando(*b.of); });
  ASSERT_TRUE(pronto);
  const ResultadoDialogo* r = resultadoValido(*b.of);
  ASSERT_TRUE(r);
  // The Pista target lands the -12 dBFS sine near -8 LUFS.
  EXPECT_NEAR(r->info.depois.lufs, -8, 0.5);
  EXPECT_EQ(r->antes->frames(), r->depois->frames());
  // A chave mantém o resultado; o alvo o descarta; qualquer outra edição o torna velho.
  usarMaster(*b.of, true);
  // Re-applying the same switch state keeps the stored result valid.
  EXPECT_TRUE(resultadoValido(*b.of));
  b.of->mudar([](Projeto& p) { p.nome = "Outra"; });
  // Any other project edit makes the result stale, and undoing the edit makes it valid again.
  // Validity follows the project's state, not a count of edits.
  EXPECT_FALSE(resultadoValido(*b.of));
  b.of->desfazer();
  EXPECT_TRUE(resultadoValido(*b.of));
  // Changing the target discards the result but leaves the switch on.
  escolherAlvo(*b.of, AlvoMaster::Streaming);
  EXPECT_FALSE(resultadoValido(*b.of));
  EXPECT_EQ(b.of->est.p.master->modo, AlvoMaster::Streaming);
  EXPECT_TRUE(b.of->est.p.master->ligado);
}

TEST(ExportarWav, ChaveDesligadaSeisItensLigadaMasterizaESete) {
  ComMaster b;
  b.vista.destino = b.pasta + "/saida.wav";
  // A master that exists but is switched off, with an empty settings object.
  b.of->mudar([](Projeto& p) { p.master = Master{false, AlvoMaster::Pista, Json::object()}; });
  exportarWav(*b.of);
  b.esperar([&] { return exportando(*b.of); });
  // rfind(…, 0) == 0 checks that the report starts with "WAV pronto".
  EXPECT_EQ(b.vista.relatorio.rfind("WAV pronto", 0), 0u) << b.vista.relatorio;
  EXPECT_EQ(b.vista.relatorio.find("Masterizado no Velmo Master"), std::string::npos);
  // Switched off, the peak is the raw render's -12.0 dBFS.
  EXPECT_NE(b.vista.relatorio.find("Pico em -12.0 dBFS"), std::string::npos) << b.vista.relatorio;

  usarMaster(*b.of, true);
  exportarWav(*b.of);
  b.esperar([&] { return exportando(*b.of); });
  EXPECT_NE(b.vista.relatorio.find("✅ Masterizado no Velmo Master: -8."), std::string::npos) << b.vista.relatorio;
  // Masterizado: o pico medido é o do áudio masterizado (o seno sobe de -12 dBFS).
  const size_t pico = b.vista.relatorio.find("Pico em ");
  ASSERT_NE(pico, std::string::npos);
  EXPECT_GT(std::stod(b.vista.relatorio.substr(pico + 8)), -7.0) << b.vista.relatorio;
}

TEST(Masterizar, BufferMonoSaiComoParEstereoDeCanaisIguais) {
  // 2 s of mono 440 Hz sine at amplitude 0.2.
  grafo::BufferAudio mono(1, 2 * 44100, 44100);
  for (size_t i = 0; i < mono.frames(); ++i) mono.canais[0][i] = float(0.2 * std::sin(2 * M_PI * 440 * double(i) / 44100));
  // Mono input comes out as two identical channels of the same length, levelled to the Streaming
  // target of about -14 LUFS.
  const Masterizado m = masterizar(mono, AlvoMaster::Streaming);
  ASSERT_EQ(m.buffer->numCanais(), 2u);
  EXPECT_EQ(m.buffer->frames(), mono.frames());
  EXPECT_EQ(m.buffer->canais[0], m.buffer->canais[1]);
  EXPECT_NEAR(m.info.depois.lufs, -14, 0.5);
  // An empty buffer throws instead of producing an empty master.
  EXPECT_THROW(masterizar(grafo::BufferAudio{}, AlvoMaster::Pista), std::runtime_error);
}

TEST(ExportarWav, UsaOMasterDoDialogoQuandoOProjetoNaoMudou) {
  ComMaster b;
  b.vista.destino = b.pasta + "/saida.wav";
  masterizarMusica(*b.of, {});
  b.esperar([&] { return masterizando(*b.of); });
  ASSERT_TRUE(resultadoValido(*b.of));
  // Mastering from the dialog costs exactly one render.
  EXPECT_EQ(b.renders, 1);
  // Desligada, o WAV é o render cru: renderiza de novo.
  exportarWav(*b.of);
  b.esperar([&] { return exportando(*b.of); });
  // Switched off, the export needs the raw mix, so it renders again.
  EXPECT_EQ(b.renders, 2);
  // Ligada e sem edição, o WAV sai do resultado do diálogo, sem render nem núcleo.
  usarMaster(*b.of, true);
  exportarWav(*b.of);
  b.esperar([&] { return exportando(*b.of); });
  // Switched on and unedited, the export reuses the dialog's buffer, so the count stays 2.
  EXPECT_EQ(b.renders, 2);
  char lufs[80];
  // The expected text is built from the stored result with one decimal, so it matches whatever
  // loudness the mastering reached.
  std::snprintf(lufs, sizeof lufs, "Masterizado no Velmo Master: %.1f LUFS", resultadoValido(*b.of)->info.depois.lufs);
  EXPECT_NE(b.vista.relatorio.find(lufs), std::string::npos) << b.vista.relatorio;
  // Depois de uma edição, volta a renderizar.
  b.of->mudar([](Projeto& p) { p.nome = "Outra"; });
  exportarWav(*b.of);
  b.esperar([&] { return exportando(*b.of); });
  // After the edit the stored result is stale, so export renders a third time.
  EXPECT_EQ(b.renders, 3);
}
