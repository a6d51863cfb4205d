// "✨ Master" e a pasta para DJ com cliques de verdade: alvos, masterizar com progresso,
// o resultado, antes/depois sem recomeçar, a chave no projeto e na barra, cancelar, e a
// pasta gerada a partir do diálogo.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "apoio_ui.h"
#include "oficina/master.h"
#include "oficina/pasta_dj.h"
#include "ui/dialogo_master.h"
#include "ui/dialogo_pasta_dj.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

// `segundos` de seno a -12 dBFS; com `segurar`, espera até o teste soltar ou cancelar.
oficina::PrepararRender renderSeno(double segundos, std::atomic<bool>* segurar = nullptr) {
  // The outer lambda ignores the project and samples and only returns the job; both lambdas
  // capture `segundos` and the `segurar` pointer by copy, so the atomic must outlive every job
  // built from it.
  return [=](const Projeto&, const Amostras&) -> oficina::TrabalhoRender {
    return [=](const oficina::Progresso& prog, const std::atomic<bool>& cancelar) -> grafo::BufferPtr {
      // Progress is reported before the hold loop, so the cancel test sees the bar move while the
      // job is still blocked.
      prog(0.5);
      while (segurar && *segurar && !cancelar) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Cancellation is checked after the hold, so a job cancelled while held throws instead of
      // returning a buffer.
      if (cancelar) throw std::runtime_error("Render cancelado.");
      // Stereo at 44100 Hz; 48 seconds gives 48 × 44100 = 2,116,800 frames per channel.
      auto b = std::make_shared<grafo::BufferAudio>(2, size_t(segundos * 44100), 44100);
      // Amplitude 0.25 peaks at 20·log10(0.25) ≈ -12.04 dBFS, a 220 Hz tone written identically to
      // both channels.
      for (size_t i = 0; i < b->frames(); ++i)
        b->canais[0][i] = b->canais[1][i] = float(0.25 * std::sin(2 * M_PI * 220 * double(i) / 44100));
      return b;
    };
  };
}

template <class T>
T* achar(QWidget* w, const char* nome) {
  // findChild searches all descendants by object name; a miss is recorded as a non-fatal failure
  // that carries the name.
  T* r = w->findChild<T*>(nome);
  EXPECT_NE(r, nullptr) << nome;
  return r;
}

// Polls at most 30000 times with 1 ms sleeps; each round advances the test clock by 20 and pumps
// Qt events so timers and completion signals run. On timeout it returns silently and the following
// expectations report the failure.
void esperar(EspacoDeTeste& t, const std::function<bool()>& ocupado) {
  for (int i = 0; i < 30000 && ocupado(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.relogio->avancar(20);
    QApplication::processEvents();
  }
}

}  // namespace

TEST(DialogoMaster, AlvoMasterizarAntesDepoisEChave) {
  EspacoDeTeste t(true, renderSeno(48));
  // Starting with no master makes the dialog open on its defaults, and lets the undo below return
  // the project to no master at all.
  t.of().mudar([](Projeto& p) { p.master.reset(); });
  QTest::mouseClick(t.barra().botao("bt-master"), Qt::LeftButton);
  DialogoMaster* d = t.barra().dialogoMaster();
  ASSERT_TRUE(d && d->isVisible());
  auto* pista = achar<QPushButton>(d, "alvo-pista");
  auto* streaming = achar<QPushButton>(d, "alvo-streaming");
  auto* resultado = achar<QLabel>(d, "resultado-master");
  auto* usar = achar<QCheckBox>(d, "usar-master");
  auto* masterizar = achar<QPushButton>(d, "bt-masterizar");
  EXPECT_EQ(pista->text(), "Pista · -8 LUFS");
  EXPECT_TRUE(pista->property("on").toBool());
  EXPECT_FALSE(streaming->property("on").toBool());
  EXPECT_TRUE(resultado->text().contains("Clique em Masterizar para ouvir antes e depois."));
  EXPECT_FALSE(usar->isChecked());
  EXPECT_FALSE(achar<QPushButton>(d, "ab-antes")->isVisible());
  EXPECT_EQ(masterizar->text(), "Masterizar");

  // O alvo vai para o projeto, com desfazer.
  QTest::mouseClick(streaming, Qt::LeftButton);
  ASSERT_TRUE(t.of().est.p.master);
  EXPECT_EQ(t.of().est.p.master->modo, AlvoMaster::Streaming);
  EXPECT_TRUE(streaming->property("on").toBool());
  t.of().desfazer();
  // One undo removes the whole master, so the first target click created it in a single step.
  EXPECT_FALSE(t.of().est.p.master);
  // Back to the club target, so the result must land near -8 LUFS.
  QTest::mouseClick(pista, Qt::LeftButton);

  QTest::mouseClick(masterizar, Qt::LeftButton);
  EXPECT_FALSE(masterizar->isEnabled());
  EXPECT_EQ(masterizar->text(), "Masterizando…");
  esperar(t, [&] { return oficina::masterizando(t.of()); });
  EXPECT_TRUE(resultado->text().contains("LUFS")) << resultado->text().toStdString();
  EXPECT_TRUE(resultado->text().contains("Depois <b>-8,")) << resultado->text().toStdString();
  EXPECT_EQ(masterizar->text(), "Masterizar de novo");
  ASSERT_TRUE(achar<QPushButton>(d, "ab-antes")->isVisible());
  // O "depois" toca na hora, do drop da demo (compasso 24 a 124 BPM), com volumes iguais.
  ASSERT_TRUE(t.motor);
  EXPECT_TRUE(t.motor->ab.tocando);
  EXPECT_TRUE(t.motor->ab.ouvindoDepois);
  // A 4/4 bar at 124 BPM lasts 4 × 60 / 124 ≈ 1.935 s, so bar 24 starts at ≈ 46.45 s, inside the
  // 48 s render.
  EXPECT_NEAR(t.motor->ab.desde, 24 * 240.0 / 124, 1e-9);
  EXPECT_FLOAT_EQ(t.motor->ab.ganhoAntes, 1.f);
  const oficina::ResultadoDialogo* res = oficina::resultadoValido(t.of());
  ASSERT_TRUE(res);
  // Loudness matching: the after gain in dB equals the before LUFS minus the after LUFS; for -12
  // before and -8 after that is -4 dB, a factor of about 0.63.
  EXPECT_NEAR(20 * std::log10(t.motor->ab.ganhoDepois), res->info.antes.lufs - res->info.depois.lufs, 1e-4);
  // Antes e depois trocam o que se ouve sem recomeçar a comparação.
  QTest::mouseClick(achar<QPushButton>(d, "ab-antes"), Qt::LeftButton);
  EXPECT_FALSE(t.motor->ab.ouvindoDepois);
  QTest::mouseClick(achar<QPushButton>(d, "ab-depois"), Qt::LeftButton);
  EXPECT_TRUE(t.motor->ab.ouvindoDepois);
  // Switching between before and after only flips what is heard; the comparison was started once.
  EXPECT_EQ(t.motor->iniciosAB, 1);
  QTest::mouseClick(achar<QPushButton>(d, "ab-parar"), Qt::LeftButton);
  EXPECT_FALSE(t.motor->ab.tocando);

  // A chave liga o master do projeto e acende o botão da barra; o resultado continua.
  QTest::mouseClick(usar, Qt::LeftButton);
  EXPECT_TRUE(t.of().est.p.master->ligado);
  EXPECT_TRUE(t.barra().botao("bt-master")->property("ligado").toBool());
  EXPECT_TRUE(resultado->text().contains("LUFS"));
  QTest::mouseClick(achar<QPushButton>(d, "ab-depois"), Qt::LeftButton);
  EXPECT_TRUE(t.motor->ab.tocando);
  QTest::mouseClick(achar<QPushButton>(d, "bt-fechar-master"), Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  // Closing the dialog also stops the before/after playback.
  EXPECT_FALSE(t.motor->ab.tocando);

  // Reaberto sem edições: o resultado volta; depois de uma edição, some.
  QTest::mouseClick(t.barra().botao("bt-master"), Qt::LeftButton);
  EXPECT_TRUE(resultado->text().contains("LUFS"));
  d->hide();
  // Any project edit, even just the name, discards the stored result.
  t.of().mudar([](Projeto& p) { p.nome = "Outra"; });
  QTest::mouseClick(t.barra().botao("bt-master"), Qt::LeftButton);
  EXPECT_TRUE(resultado->text().contains("Clique em Masterizar"));
}

TEST(DialogoMaster, CancelarVoltaAoComecoSemResultado) {
  // The hold stays set for the whole test, so the job is still blocked when cancel is clicked.
  std::atomic<bool> segurar{true};
  EspacoDeTeste t(true, renderSeno(4, &segurar));
  QTest::mouseClick(t.barra().botao("bt-master"), Qt::LeftButton);
  DialogoMaster* d = t.barra().dialogoMaster();
  QTest::mouseClick(achar<QPushButton>(d, "bt-masterizar"), Qt::LeftButton);
  // Waits until the progress bar reaches 300, proving the job has started and reported progress.
  esperar(t, [&] { return achar<QProgressBar>(d, "progresso-master")->value() < 300; });
  auto* cancelar = achar<QPushButton>(d, "bt-cancelar-master");
  ASSERT_TRUE(cancelar->isVisible());
  QTest::mouseClick(cancelar, Qt::LeftButton);
  // The job exits through the cancellation exception; the dialog must then return to its initial
  // state.
  esperar(t, [&] { return oficina::masterizando(t.of()); });
  EXPECT_EQ(achar<QPushButton>(d, "bt-masterizar")->text(), "Masterizar");
  EXPECT_TRUE(achar<QPushButton>(d, "bt-masterizar")->isEnabled());
  EXPECT_TRUE(achar<QLabel>(d, "resultado-master")->text().contains("Clique em Masterizar"));
  EXPECT_FALSE(cancelar->isVisible());
}

TEST(DialogoPastaDj, VelmoDjExplicaEAPastaSaiComOsFormatosEscolhidos) {
  EspacoDeTeste t(true, renderSeno(4));
  QTest::mouseClick(t.barra().botao("bt-dj"), Qt::LeftButton);
  // The DJ button shows its notice and opens the folder dialog at the same time.
  EXPECT_EQ(t.aviso().toStdString(), oficina::MSG_DJ_NO_APP);
  DialogoPastaDj* d = t.barra().dialogoPastaDj();
  ASSERT_TRUE(d && d->isVisible());
  EXPECT_TRUE(d->formato(FormatoAudio::Wav)->isChecked());
  // WAV is checked and disabled, so it is always part of the folder.
  EXPECT_FALSE(d->formato(FormatoAudio::Wav)->isEnabled());
  auto* gerar = achar<QPushButton>(d, "bt-gerar-pasta");
  // Generating needs a destination folder first.
  EXPECT_FALSE(gerar->isEnabled());  // sem pasta
  const std::string pasta = t.pasta + "/dj";
  // The folder picker is replaced so no native dialog opens; it always answers with the test
  // folder.
  d->escolherPasta = [&](const QString&) { return std::optional<std::string>(pasta); };
  QTest::mouseClick(achar<QPushButton>(d, "bt-escolher-pasta"), Qt::LeftButton);
  QTest::mouseClick(d->formato(FormatoAudio::Mp3), Qt::LeftButton);
  QTest::mouseClick(d->formato(FormatoAudio::Flac), Qt::LeftButton);
  ASSERT_TRUE(gerar->isEnabled());
  QTest::mouseClick(gerar, Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  esperar(t, [&] { return oficina::exportando(t.of()); });
  Relatorio* r = t.j().relatorio();
  EXPECT_EQ(r->windowTitle(), "Pasta para DJ pronta");
  // Every file shares a base name derived from the project.
  const std::string base = pasta + "/" + oficina::nomeBaseDj(t.of().est.p);
  for (const char* ext : {".wav", ".flac", ".mp3", " (rekordbox).xml", " (Traktor).nml"})
    EXPECT_TRUE(std::filesystem::exists(base + ext)) << base + ext;
  // AIFF was left unchecked, so no file is written for it.
  EXPECT_FALSE(std::filesystem::exists(base + ".aiff"));
  // A escolha volta na próxima vez.
  QTest::mouseClick(t.barra().botao("bt-dj"), Qt::LeftButton);
  // The chosen formats come back checked when the dialog is reopened.
  EXPECT_TRUE(d->formato(FormatoAudio::Mp3)->isChecked());
  EXPECT_FALSE(d->formato(FormatoAudio::Aiff)->isChecked());
}

VELMO_MAIN_QT
