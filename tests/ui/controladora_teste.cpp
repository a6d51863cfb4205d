// O botão "Controladora" e o modo de aprender na janela de verdade: a controladora chega
// por um serviço MIDI falso (a mesma fila e o mesmo descritor que acordam o laço de eventos).
#include <QAbstractButton>
#include <QPushButton>
#include <QSlider>

#include "apoio_ui.h"
#include "oficina/midi.h"
#include "oficina/transporte.h"
#include "projeto/enderecos.h"
#include "shell/midi_falso.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

// Fixture that starts a real Espaco with a fake clock and a fake audio engine. It can add a fake
// MIDI system with one source, "Pads". It then shows the window at 1440×900 and runs one event
// pass.
struct Palco {
  std::string pasta = oficina::teste::pastaTemporaria();
  // Non-owning pointers into objects the Espaco owns; they are valid only while e exists.
  oficina::RelogioFalso* relogio = nullptr;
  oficina::MotorFalso* motor = nullptr;
  // State shared with the fake MIDI system; tests push bytes through it with enviar.
  std::shared_ptr<shell::SistemaMidiFalso::Estado> midi = std::make_shared<shell::SistemaMidiFalso::Estado>();
  std::unique_ptr<Espaco> e;

  explicit Palco(bool comMidi = true) {
    midi->fontes = {std::string("Pads")};
    OpcoesEspaco op;
    op.caminhoArmazem = pasta + "/velmo-daw.sqlite";
    auto r = std::make_unique<oficina::RelogioFalso>();
    relogio = r.get();
    op.relogio = std::move(r);
    op.audio.decodificar = oficina::teste::decodificarFalso;
    // The factory stores every engine it creates in motor, so the test always sees the latest one.
    op.audio.criarMotor = [this](const Amostras&, std::string&) -> std::unique_ptr<oficina::MotorOficina> {
      auto m = std::make_unique<oficina::MotorFalso>();
      motor = m.get();
      return m;
    };
    // With comMidi false, op.midi stays empty; SemMidiOBotaoDizPorQue relies on this.
    if (comMidi) op.midi = std::make_unique<shell::EntradasMidi>(std::make_unique<shell::SistemaMidiFalso>(midi));
    e = std::make_unique<Espaco>(std::move(op));
    e->iniciar();
    e->janela().resize(1440, 900);
    e->janela().show();
    QApplication::processEvents();
  }
  ~Palco() {
    // Destroys the Espaco before its folder is deleted.
    e.reset();
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing in the destructor.
    std::filesystem::remove_all(pasta, ec);
  }
  oficina::Oficina& of() { return e->oficina(); }
  template <class W = QPushButton>
  W* achar(const std::string& nome) {
    return e->janela().findChild<W*>(QString::fromStdString(nome));
  }
  // A thread MIDI entrega; o laço de eventos acorda pelo descritor.
  void tocar(std::vector<uint8_t> b) {
    shell::SistemaMidiFalso::enviar(*midi, 0, std::move(b));
    // A fixed 20 event passes let the descriptor wake the loop and the message be handled.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
};

}  // namespace

TEST(ControladoraNaJanela, LigaNoInicioAprendeBotaoEDeslizadorEOMapaFunciona) {
  Palco p;
  auto* ctrl = p.achar("bt-ctrl");
  ASSERT_TRUE(ctrl);
  EXPECT_TRUE(ctrl->isEnabled());
  EXPECT_EQ(ctrl->toolTip(), "Controladora: Pads. Clique para aprender botões.");

  // Takes the id of the first Synth track.
  std::string synth;
  for (const auto& f : p.of().est.p.faixas)
    if (f.tipo == TipoFaixa::Synth && synth.empty()) synth = f.id;
  p.of().est.sel.f = synth;
  p.e->janela().mostrarAba("editor");
  p.of().redesenharTudo();
  QApplication::processEvents();
  const std::string corte = enderecoSom(synth, "corte");
  auto* filtro = p.achar<QSlider>(corte);
  ASSERT_TRUE(filtro);

  QTest::mouseClick(ctrl, Qt::LeftButton);
  ASSERT_TRUE(p.of().est.midi.aprendendo);
  EXPECT_TRUE(ctrl->property("aprendendo").toBool());
  EXPECT_TRUE(filtro->property("aprendivel").toBool());

  // Apertar o deslizador escolhe o alvo e não mexe no valor.
  const int antes = filtro->value();
  // Clicks 4 px in from the left edge at mid-height. In learn mode this only picks the target.
  QTest::mouseClick(filtro, Qt::LeftButton, {}, filtro->rect().topLeft() + QPoint(4, filtro->height() / 2));
  EXPECT_EQ(filtro->value(), antes);
  ASSERT_TRUE(p.of().est.midi.alvo);
  EXPECT_EQ(p.of().est.midi.alvo->chave, corte);
  EXPECT_TRUE(filtro->property("alvoMidi").toBool());
  // Control change on channel 1, controller 74, value 10. Learning stores it under the key
  // "cc:74".
  p.tocar({0xB0, 74, 10});
  EXPECT_EQ(p.of().est.midi.mapa.at("cc:74").chave, corte);
  EXPECT_FALSE(filtro->property("alvoMidi").toBool());

  // Escolher o ▶ não toca; a tecla 36 passa a tocar e parar.
  QTest::mouseClick(p.achar("bt-play"), Qt::LeftButton);
  EXPECT_FALSE(oficina::tocando(p.of()));
  // Note-on on channel 10, note 36, velocity 100. Learning stores it under the key "n:36".
  p.tocar({0x99, 36, 100});
  EXPECT_EQ(p.of().est.midi.mapa.at("n:36").chave, "#bt-play");

  QTest::mouseClick(ctrl, Qt::LeftButton);
  EXPECT_FALSE(p.of().est.midi.aprendendo);
  EXPECT_FALSE(filtro->property("aprendivel").toBool());
  p.tocar({0x99, 36, 100});
  EXPECT_TRUE(oficina::tocando(p.of()));
  // A note-off must not change playback. Only the next note-on toggles the play button.
  p.tocar({0x89, 36, 0});
  EXPECT_TRUE(oficina::tocando(p.of()));
  p.tocar({0x99, 36, 100});
  EXPECT_FALSE(oficina::tocando(p.of()));

  // O knob move o filtro; o deslizador acompanha no redesenho de 90 ms.
  p.tocar({0xB0, 74, 127});
  // Advancing the fake clock by the redraw interval lets the pending redraw run. Since CC value
  // 127 is the top of the MIDI range, the slider must end at its maximum.
  p.relogio->avancar(oficina::REDESENHO_MAPA_MS);
  QApplication::processEvents();
  filtro = p.achar<QSlider>(corte);
  ASSERT_TRUE(filtro);
  EXPECT_EQ(filtro->value(), filtro->maximum());
}

TEST(ControladoraNaJanela, SemMidiOBotaoDizPorQue) {
  Palco p(false);
  auto* ctrl = p.achar("bt-ctrl");
  QTest::mouseClick(ctrl, Qt::LeftButton);
  // With no MIDI service, the click only explains itself in the tooltip and learn mode stays off.
  EXPECT_EQ(ctrl->toolTip().toStdString(), oficina::MSG_SEM_MIDI);
  EXPECT_FALSE(p.of().est.midi.aprendendo);
}

VELMO_MAIN_QT
