// A janela com widgets reais: barra de cima, campos e suas regras, atalhos, arquivos,
// salvamento automático e regiões.
#include <QLineEdit>
#include <QSlider>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <thread>

#include "apoio_ui.h"
#include "ui/teclas.h"
#include "ui/editor_vista.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {
// Selects everything, erases it with Backspace and types the new text, so the field never keeps
// leftovers; with empty text only the Backspace is sent before Return, which submits a blank
// field.
void digitar(QLineEdit* campo, const QString& texto) {
  campo->setFocus();
  campo->selectAll();
  QTest::keyClick(campo, Qt::Key_Backspace);
  if (!texto.isEmpty()) QTest::keyClicks(campo, texto);
  QTest::keyClick(campo, Qt::Key_Return);
}
}  // namespace

// The focus order from ordem() must match the object names one to one, and the visible widgets
// must appear in that same order on screen.
TEST(Barra, ControlesNaOrdemDaTelaComFacesEDicas) {
  EspacoDeTeste t;
  std::vector<QString> ids;
  for (QWidget* w : t.barra().ordem()) ids.push_back(w->objectName());
  const std::vector<QString> esperado = {
      "nome", "bt-inicio", "bt-play", "bt-loop", "bt-metro", "bt-gravar", "bt-ctrl", "bt-vivo", "pos", "bpm",
      "raiz", "modo", "medidor", "bt-conta", "bt-ajuda", "bt-desfazer", "bt-novo", "bt-demo", "bt-abrir",
      "bt-salvar", "bt-midi", "bt-stems", "bt-als", "bt-dj", "bt-master", "bt-wav"};
  EXPECT_EQ(ids, esperado);
  // Na tela, da esquerda para a direita e de cima para baixo, na mesma ordem.
  QPoint anterior(-1, -1);
  // Hidden widgets are skipped. Each visible one must sit on a lower row (more than 20 px below)
  // or on the same row (within 20 px) and further right; starting from (-1, -1) lets the first
  // widget pass at any non-negative position.
  for (QWidget* w : t.barra().ordem()) {
    if (!w->isVisible()) continue;
    QPoint p = w->mapTo(&t.j(), QPoint(0, 0));
    EXPECT_TRUE(p.y() > anterior.y() + 20 || (std::abs(p.y() - anterior.y()) <= 20 && p.x() > anterior.x()))
        << w->objectName().toStdString();
    anterior = p;
  }
  // Expected face, tooltip and enabled state per button; Stems, Ableton, DJ and Master start
  // disabled, while bt-conta and bt-wav are checked apart below.
  struct { const char* id; const char* face; const char* dica; bool ligado; } botoes[] = {
      {"bt-inicio", "⏮", "Voltar ao começo (Home)", true},
      {"bt-play", "▶", "Tocar e parar (Espaço)", true},
      {"bt-loop", "⟲", "Loop (L). Arraste numa faixa para selecionar e aperte ⌘L, ou arraste na régua", true},
      {"bt-metro", "♩", "Metrônomo (M)", true},
      {"bt-gravar", "●", "Gravar o que tocar na controladora (R)", true},
      {"bt-ctrl", "Controladora", "Ligar a controladora MIDI", true},
      {"bt-vivo", "Ao vivo", "Ao vivo: lance clipes e cenas no tempo, como no Session do Ableton (Tab)", true},
      {"bt-ajuda", "?", "Tutorial de início", true},
      {"bt-desfazer", "↶", "Desfazer (⌘Z)", true},
      {"bt-novo", "Novo", "", true},
      {"bt-demo", "Demo", "", true},
      {"bt-abrir", "Abrir", "Seus projetos na conta, ou um arquivo do computador", true},
      {"bt-salvar", "Salvar", "Guarda na sua conta Velmo e abre igual no site, Mac e Windows (⌘S). Sem conta, baixa o arquivo com os áudios dentro", true},
      {"bt-midi", "MIDI", "Leva as notas para o Ableton, FL ou Logic", true},
      {"bt-stems", "Stems", "Um WAV por faixa, para abrir em qualquer DAW", false},
      {"bt-als", "Ableton", "Abre no Ableton Live 12: faixas, clipes, cenas do Ao vivo e o som da Velmo já gravado", false},
      {"bt-dj", "→ Velmo DJ", "Põe a faixa na coleção do Velmo DJ com BPM, tom e cues", false},
      {"bt-master", "✨ Master", "Velmo Master: masterização com IA, a mesma do plugin. Ouça antes e depois", false},
  };
  for (auto& b : botoes) {
    QPushButton* w = t.barra().botao(b.id);
    EXPECT_EQ(w->text(), QString::fromUtf8(b.face)) << b.id;
    // The expected tooltip is written with ⌘ and passed through the same comTeclas conversion the
    // bar uses, so the test holds on any platform's modifier name.
    EXPECT_EQ(w->toolTip(), comTeclas(QString::fromUtf8(b.dica))) << b.id;
    EXPECT_EQ(w->isEnabled(), b.ligado) << b.id;
  }
  EXPECT_FALSE(t.barra().botao("bt-conta")->isVisible());
  EXPECT_EQ(t.barra().botao("bt-wav")->text(), "Exportar WAV");
  EXPECT_TRUE(t.barra().botao("bt-wav")->property("primario").toBool());
  // The starting project sets these: position 1.1.1, key shown as 8A, and the demo name in the
  // window title.
  EXPECT_EQ(t.barra().pos()->text(), "1.1.1");
  EXPECT_EQ(t.barra().camelot()->text(), "8A");
  EXPECT_EQ(t.barra().raiz()->count(), 12);
  EXPECT_EQ(t.barra().raiz()->itemText(0), "Dó");
  EXPECT_EQ(t.barra().modo()->itemText(0), "menor");
  EXPECT_EQ(t.barra().modo()->itemText(1), "maior");
  EXPECT_EQ(t.barra().medidor()->size(), QSize(140, 28));
  EXPECT_EQ(t.j().windowTitle(), "Demo Velmo · Velmo DAW");
}

TEST(Barra, CampoDeAndamentoPelasTeclas) {
  EspacoDeTeste t;
  struct { const char* digitado; double bpm; } casos[] = {
      {"", 124}, {"0", 124}, {"abc", 124}, {"250", 200}, {"59", 60}, {"127.3", 127.5}, {"127.2", 127}};
  for (auto& c : casos) {
    t.of().est.p.bpm = 130;
    digitar(t.barra().bpm(), c.digitado);
    EXPECT_EQ(t.of().est.p.bpm, c.bpm) << c.digitado;
    // The field is rewritten with the accepted value, so the text shown never differs from the
    // stored BPM.
    EXPECT_EQ(t.barra().bpm()->text(), QString::number(c.bpm)) << c.digitado;
  }
  t.j().setFocus();
  t.barra().bpm()->setFocus();
  // After the loop the BPM is 127; one Up press gives 127.5, a half-BPM step.
  QTest::keyClick(t.barra().bpm(), Qt::Key_Up);
  EXPECT_EQ(t.of().est.p.bpm, 127.5);
}

TEST(Barra, NomeEmBrancoViraSemNomeETitulo) {
  EspacoDeTeste t;
  // A name made only of spaces becomes "Sem nome"; the next edit is trimmed before it reaches the
  // title, and undoing it brings the title back.
  digitar(t.barra().nome(), "   ");
  EXPECT_EQ(t.of().est.p.nome, "Sem nome");
  EXPECT_EQ(t.barra().nome()->text(), "Sem nome");
  EXPECT_EQ(t.j().windowTitle(), "Sem nome · Velmo DAW");
  digitar(t.barra().nome(), "  Pista 1 ");
  EXPECT_EQ(t.j().windowTitle(), "Pista 1 · Velmo DAW");
  t.of().desfazer();
  EXPECT_EQ(t.j().windowTitle(), "Sem nome · Velmo DAW");
}

TEST(Barra, TrocarOTomAvisaEMoveAsNotas) {
  EspacoDeTeste t;
  // Collects the pitches of every note in every Synth track, in track, clip and note order, so the
  // lists before and after can be compared index by index.
  auto notas = [&] {
    std::vector<int> v;
    for (auto& f : t.of().est.p.faixas)
      if (f.tipo == TipoFaixa::Synth)
        for (auto& c : f.clipes)
          if (c.notas) for (auto& n : *c.notas) v.push_back(n.p);
    return v;
  };
  const auto antes = notas();
  ASSERT_FALSE(antes.empty());
  // Choosing the root at index 0 shifts every note by 3 semitones and reports the new key;
  // switching the mode afterwards changes only the key label, and the notes stay where they are.
  emit t.barra().raiz()->activated(0);
  EXPECT_EQ(t.aviso(), "Tom Dó menor (5A). As notas foram junto.");
  EXPECT_EQ(t.barra().camelot()->text(), "5A");
  auto depois = notas();
  for (size_t i = 0; i < antes.size(); ++i) EXPECT_EQ(depois[i] - antes[i], 3);
  emit t.barra().modo()->activated(1);
  EXPECT_EQ(t.of().est.p.tom.modo, ModoEscala::Maior);
  EXPECT_EQ(t.barra().camelot()->text(), "8B");
  EXPECT_EQ(notas(), depois);
}

TEST(Transporte, EspacoTocaPosicaoAndaEStopVolta) {
  EspacoDeTeste t;
  // With the loop from bar index 8 to 12 turned on, play starts at step 128, which is 8 × 16
  // steps.
  t.of().mudar([](Projeto& p) { p.loop = {8, 12, true}; });
  QTest::keyClick(&t.j(), Qt::Key_Space);
  ASSERT_TRUE(t.motor);
  EXPECT_EQ(t.motor->inicios.back(), 128);
  EXPECT_EQ(t.barra().botao("bt-play")->text(), "■");
  // Step 37 reads 3.2.2: 37 = 2 × 16 + 5 gives bar 3, and 5 = 1 × 4 + 1 gives beat 2, sixteenth 2.
  t.motor->pos = 37;
  QTRY_COMPARE_WITH_TIMEOUT(t.barra().pos()->text(), QString("3.2.2"), 1000);
  EXPECT_TRUE(t.j().lacoAtivo());
  // Stopping returns the cursor to the loop start, 128, shown as 9.1.1.
  QTest::keyClick(&t.j(), Qt::Key_Space);
  EXPECT_EQ(t.barra().botao("bt-play")->text(), "▶");
  EXPECT_EQ(t.of().est.pos, 128);
  EXPECT_EQ(t.barra().pos()->text(), "9.1.1");
  // L e Home.
  QTest::keyClick(&t.j(), Qt::Key_L);
  EXPECT_FALSE(t.of().est.p.loop.ligado);
  EXPECT_FALSE(t.barra().botao("bt-loop")->property("ligado").toBool());
  QTest::keyClick(&t.j(), Qt::Key_Home);
  EXPECT_EQ(t.barra().pos()->text(), "1.1.1");
  // O laço de quadros para sozinho quando nada se move.
  QTRY_VERIFY_WITH_TIMEOUT(!t.j().lacoAtivo(), 3000);
}

// Home com o foco num deslizador do editor leva o deslizador ao mínimo; o cursor fica.
TEST(Transporte, HomeNumDeslizadorEDoDeslizador) {
  // A Home press that reaches a focused slider acts on the slider only; the transport position 64
  // must survive it.
  EspacoDeTeste t;
  t.j().mostrarAba("editor");
  t.of().est.pos = 64;
  QApplication::processEvents();
  auto* s = t.j().editor()->findChild<QSlider*>();
  ASSERT_TRUE(s);
  s->setValue((s->minimum() + s->maximum()) / 2);
  s->setFocus();
  QTest::keyClick(s, Qt::Key_Home);
  EXPECT_EQ(s->value(), s->minimum());
  EXPECT_EQ(t.of().est.pos, 64);
  // Fora dele, Home volta ao começo.
  t.j().setFocus();
  QTest::keyClick(&t.j(), Qt::Key_Home);
  EXPECT_EQ(t.of().est.pos, 0);
}

TEST(Transporte, SemSaidaDeAudioAvisaEContinua) {
  // Built with false, the space has no audio output, so play only shows the warning and the button
  // goes back to ▶.
  EspacoDeTeste t(false);
  QTest::mouseClick(t.barra().botao("bt-play"), Qt::LeftButton);
  EXPECT_EQ(t.aviso(), "Nenhum dispositivo encontrado. Editar, salvar e exportar continuam funcionando.");
  EXPECT_EQ(t.barra().botao("bt-play")->text(), "▶");
}

TEST(Atalhos, ControlEMetaValemComoComando) {
  EspacoDeTeste t;
  const std::string nome0 = t.of().est.p.nome;
  // Runs the same sequence with Control and with Meta. The last undo in each round returns to the
  // original project, so the second round starts from the same state.
  for (Qt::KeyboardModifier cmd : {Qt::ControlModifier, Qt::MetaModifier}) {
    QTest::mouseClick(t.barra().botao("bt-novo"), Qt::LeftButton);
    EXPECT_EQ(t.aviso(), comTeclas("Projeto novo. ⌘Z volta o anterior."));
    EXPECT_EQ(t.of().est.p.nome, "Faixa nova");
    QTest::keyClick(&t.j(), Qt::Key_Z, cmd);
    EXPECT_EQ(t.of().est.p.nome, nome0);
    EXPECT_EQ(t.j().windowTitle(), QString::fromStdString(nome0 + " · Velmo DAW"));
    QTest::keyClick(&t.j(), Qt::Key_Z, cmd | Qt::ShiftModifier);
    EXPECT_EQ(t.of().est.p.nome, "Faixa nova");
    QTest::keyClick(&t.j(), Qt::Key_Z, cmd);
  }
  // With destino set, Meta+S saves straight to that path, and the warning confirms the audio was
  // packed into the file.
  t.destino = t.pasta + "/x.velmodaw";
  QTest::keyClick(&t.j(), Qt::Key_S, Qt::MetaModifier);
  EXPECT_EQ(t.aviso(), "Projeto salvo com os áudios dentro.");
}

TEST(Arquivos, NovoEDesfazerTrazOAudioDeVolta) {
  EspacoDeTeste t;
  // The sample's buffer is checked after undo, so "Novo" followed by undo must bring back both the
  // project and its decoded audio.
  t.of().est.amostras.inserir(oficina::teste::amostraFalsa("a1", "BOM-xyz"));
  t.of().mudar([](Projeto& p) {
    Faixa f = faixaNova("audio", int(p.faixas.size()));
    Clipe c = clipeNovo(f, 0, 4);
    c.amostra = "a1";
    f.clipes.push_back(c);
    p.faixas.push_back(f);
  });
  const Projeto antes = t.of().est.p;
  irPara(t.of(), 37);
  EXPECT_EQ(t.barra().pos()->text(), "3.2.2");
  QTest::mouseClick(t.barra().botao("bt-novo"), Qt::LeftButton);
  EXPECT_EQ(t.barra().pos()->text(), "1.1.1");
  QTest::mouseClick(t.barra().botao("bt-desfazer"), Qt::LeftButton);
  EXPECT_EQ(t.of().est.p, antes);
  EXPECT_TRUE(t.of().est.amostras.por("a1")->buffer);
}

TEST(Arquivos, SalvarPropoeNomeLimpoEAbrirRuimMantemOProjeto) {
  EspacoDeTeste t;
  // The slash in "a/b" is replaced in the proposed file name (a-b.velmodaw), while the project
  // name itself keeps it, as the later reopen shows.
  digitar(t.barra().nome(), "a/b");
  t.destino = t.pasta + "/salvo.velmodaw";
  QTest::mouseClick(t.barra().botao("bt-salvar"), Qt::LeftButton);
  ASSERT_FALSE(t.propostos.empty());
  EXPECT_EQ(QFileInfo(QString::fromStdString(t.propostos.back())).fileName(), "a-b.velmodaw");
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(*t.destino)));

  // Um arquivo cujo áudio não decodifica.
  Amostras ruins;
  ruins.inserir(oficina::teste::amostraFalsa("x", "RUIM"));
  Projeto outro = projetoDemo();
  // The demo's kick is pointed at a sample whose bytes do not decode; opening this file must fail
  // with the format message and leave the current project unchanged.
  outro.faixas[0].som->amostras = std::vector<std::pair<std::string, std::string>>{{"kick", "x"}};
  t.aAbrir = t.pasta + "/ruim.velmodaw";
  ASSERT_EQ(escreverArquivoAtomico(*t.aAbrir, arquivoProjeto(outro, ruins)), "");
  const Projeto antes = t.of().est.p;
  QTest::mouseClick(t.barra().botao("bt-abrir"), Qt::LeftButton);
  EXPECT_EQ(t.aviso(), "Formato de áudio não reconhecido.");
  EXPECT_EQ(t.of().est.p, antes);

  // E o salvo abre, com a mensagem do nome.
  novo(t.of());
  t.aAbrir = t.destino;
  QTest::mouseClick(t.barra().botao("bt-abrir"), Qt::LeftButton);
  EXPECT_EQ(t.aviso(), "a/b aberto.");
  EXPECT_EQ(t.barra().nome()->text(), "a/b");
}

TEST(SalvamentoAutomatico, RajadaNaJanelaGravaUmaVez) {
  EspacoDeTeste t;
  // Four BPM edits 500 ms apart keep postponing the autosave; 500 ms after the last one nothing is
  // stored yet, but 200 ms later one save holds only the final value, 123.
  for (const char* bpm : {"120", "121", "122", "123"}) {
    digitar(t.barra().bpm(), bpm);
    t.relogio->avancar(500);
  }
  EXPECT_FALSE(t.e->armazem()->lerAtual());
  t.relogio->avancar(200);
  auto r = t.e->armazem()->lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto).bpm, 123);
}

TEST(Regioes, TamanhosAbasEAviso) {
  EspacoDeTeste t;
  // For each window size the bottom panel is at least 240 px and at most 42% of the height (for
  // example 252 at 600 px tall), and the top region keeps at least 200 px.
  for (QSize s : {QSize(1440, 900), QSize(900, 600), QSize(1920, 1200)}) {
    t.j().resize(s);
    QApplication::processEvents();
    const int h = t.j().painel()->height();
    EXPECT_GE(h, 240);
    EXPECT_LE(h, std::max(240, int(s.height() * 0.42)));
    EXPECT_GE(t.j().regiaoDeCima()->height(), 200);
  }
  EXPECT_TRUE(t.j().aba("editor")->property("ativa").toBool());
  QTest::mouseClick(t.j().aba("mixer"), Qt::LeftButton);
  EXPECT_EQ(t.of().est.aba, "mixer");
  EXPECT_TRUE(t.j().aba("mixer")->property("ativa").toBool());
  EXPECT_FALSE(t.j().aba("editor")->property("ativa").toBool());
  EXPECT_EQ(t.j().paineis()->currentWidget()->property("aba").toString(), "mixer");
  EXPECT_EQ(t.j().aba("assist")->text(), "✨ Assistente");
  EXPECT_EQ(t.j().aba("sons")->text(), "Sons Velmo");

  t.of().aviso("Uma mensagem");
  QTest::qWait(300);
  QLabel* a = t.j().aviso();
  EXPECT_TRUE(a->isVisible());
  EXPECT_LE(a->width(), 520);
  // The warning's bottom edge sits 20 px above the window bottom; a long message wraps at the 520
  // px width cap and grows taller while staying centered.
  EXPECT_EQ(a->geometry().bottom() + 1, t.j().height() - 20);
  const int umaLinha = a->height();
  t.of().aviso(std::string(12, ' ') + "Uma mensagem bem comprida que não cabe numa linha só de quinhentos e vinte pixels, "
               "então quebra em duas ou mais linhas e continua centrada embaixo.");
  QTest::qWait(300);
  EXPECT_EQ(a->width(), 520);
  EXPECT_GT(a->height(), umaLinha);
  EXPECT_EQ(a->geometry().bottom() + 1, t.j().height() - 20);
  EXPECT_NEAR(a->geometry().center().x(), t.j().width() / 2, 1);
  // Advancing the test clock by AVISO_MS hides the warning without any real waiting.
  t.relogio->avancar(oficina::AVISO_MS);
  EXPECT_FALSE(a->isVisible());
}

TEST(Medidor, NivelDoMotorChegaABarra) {
  EspacoDeTeste t;
  // Pressing M turns on the metronome, and that alone is enough to create the engine.
  QTest::keyClick(&t.j(), Qt::Key_M);  // o metrônomo cria o motor
  ASSERT_TRUE(t.motor);
  EXPECT_TRUE(t.barra().botao("bt-metro")->property("ligado").toBool());
  t.motor->nivel = 1.0;
  pedirQuadro(t.of());
  QTRY_COMPARE_WITH_TIMEOUT(t.barra().medidor()->fracao(), 1.0, 1000);
  t.motor->nivel = 0;
  // The drop back to zero gets a longer timeout than the rise to full.
  QTRY_COMPARE_WITH_TIMEOUT(t.barra().medidor()->fracao(), 0.0, 3000);
}

TEST(Janela, FecharNoMeioDaEsperaSalvaAUltimaMudanca) {
  EspacoDeTeste t;
  digitar(t.barra().bpm(), "140");
  ASSERT_TRUE(t.of().autoSalvarPendente());
  // Closing while an autosave is still pending writes that pending change at once, so the stored
  // project already has BPM 140.
  t.j().close();
  auto r = t.e->armazem()->lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto).bpm, 140);
}

TEST(ExportarWav, BarraDeProgressoERelatorioFinal) {
  std::atomic<bool> liberar{false};
  // The render job reports half its progress and then blocks until the test sets liberar or the
  // export is cancelled, so the progress state can be checked while the job is running.
  EspacoDeTeste t(true, [&](const Projeto&, const Amostras&) -> oficina::TrabalhoRender {
    return [&](const oficina::Progresso& prog, const std::atomic<bool>& cancelar) -> grafo::BufferPtr {
      prog(0.5);
      while (!liberar && !cancelar) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::make_shared<const grafo::BufferAudio>(2, 441, 44100);
    };
  });
  ASSERT_TRUE(t.barra().botao("bt-wav")->isEnabled());
  t.destino = t.pasta + "/musica.wav";
  QTest::mouseClick(t.barra().botao("bt-wav"), Qt::LeftButton);
  Relatorio* r = t.j().relatorio();
  EXPECT_TRUE(r->isVisible());
  EXPECT_TRUE(r->barra()->isVisible());
  EXPECT_EQ(t.aviso(), "Gerando o WAV…");
  // A progress of 0.5 must show as 500 on the bar, whose values reach 1000; the loop advances the
  // clock until that value arrives or 500 tries run out.
  for (int i = 0; i < 500 && r->barra()->value() < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.relogio->avancar(50);
  }
  EXPECT_EQ(r->barra()->value(), 500);
  liberar = true;
  // After the job is released, the clock keeps advancing until exporting ends; the report then
  // switches to its finished state, with its title, the Fechar button and the file written.
  for (int i = 0; i < 2000 && exportando(t.of()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.relogio->avancar(50);
  }
  EXPECT_EQ(r->windowTitle(), "WAV pronto");
  EXPECT_FALSE(r->barra()->isVisible() && r->barra()->value() < 1000);
  EXPECT_EQ(r->botao()->text(), "Fechar");
  EXPECT_LE(r->maximumWidth(), 520);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(*t.destino)));
  QTest::mouseClick(r->botao(), Qt::LeftButton);
  EXPECT_FALSE(r->isVisible());
}

VELMO_MAIN_QT
