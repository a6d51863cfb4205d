// Gravar áudio pela janela, com cliques de verdade: armar a faixa no arranjo, ligar o ● de
// cima, dar play, cantar (o motor falso entrega a entrada com os carimbos), parar e achar a
// tomada na raia; e a seção de entrada do painel da faixa de áudio.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <chrono>
#include <thread>

#include "apoio_ui.h"
#include "oficina/gravacao.h"
#include "ui/arranjo_vista.h"
#include "ui/barra_topo.h"
#include "ui/editor_vista.h"

namespace velmo::ui::teste {
namespace {

struct Gravando {
  EspacoDeTeste t;
  std::string voz;
  Gravando() {
    t.entradas = {"USB Audio CODEC", "Microfone embutido"};
    Projeto p = projetoVazio();
    p.bpm = 120;
    p.compassos = 8;
    p.faixas = {faixaNova("bateria", 0), faixaNova("audio", 1)};
    p.faixas[1].nome = "Voz";
    voz = p.faixas[1].id;
    t.of().est.p = std::move(p);
    t.of().est.sel = {voz, std::nullopt};
    t.of().est.aba = "editor";
    t.of().historia = Historia();
    t.j().tudo();
    QApplication::processEvents();
  }
  template <class W>
  W* achar(const char* nome) {
    // O painel refeito pode deixar o antigo esperando o deleteLater: vale o que está na tela.
    W* achado = nullptr;
    for (W* w : t.j().findChildren<W*>(nome))
      if (!achado || w->isVisible()) achado = w;
    return achado;
  }
  QPushButton* botao(const char* id) { return t.j().barra()->findChild<QPushButton*>(id); }
  void entrada(int64_t q, int64_t n, float v) {
    std::vector<float> x(256 * 2, v);
    for (int64_t f = 0; f < n; f += 256) {
      t.motor->entrada->entrada(x.data(), 256, 2, q + f);
      t.motor->relogio.quadro = q + f + 256;
      if ((f / 256) % 8 == 0) t.relogio->avancar(50);
    }
  }
};

TEST(GravacaoJanela, ArmarLigarTocarPararEATomadaNaRaia) {
  Gravando g;
  QTest::mouseClick(g.t.j().arranjo()->cabecalho(1)->armar, Qt::LeftButton);
  EXPECT_TRUE(g.t.of().est.p.faixas[1].armada.value_or(false));
  ASSERT_NE(g.t.motor, nullptr);
  EXPECT_EQ(g.t.motor->aberturasEntrada, 1);
  EXPECT_EQ(g.t.of().textoAviso(), "Faixa armada. Ligue o ● de cima e dê play para gravar.");
  QApplication::processEvents();
  EXPECT_EQ(g.achar<QLabel>("linhaArmada")->text(), QString::fromUtf8("Armada: ligue o ● de cima e dê play para gravar."));

  QTest::mouseClick(g.botao("bt-gravar"), Qt::LeftButton);
  ASSERT_TRUE(g.t.of().est.midi.gravando);
  g.t.motor->relogio.taxa = 44100;
  g.t.motor->relogio.quadro = 40000;
  g.t.motor->relogio.primeiroPasso = 1.0;
  QTest::mouseClick(g.botao("bt-play"), Qt::LeftButton);
  ASSERT_TRUE(oficina::gravandoAudio(g.t.of()));
  EXPECT_EQ(g.t.of().textoAviso(), "Gravando em \"Voz\". Use fone para não microfonar.");
  g.entrada(40000, 1394 * 256, 0.3f);  // quatro compassos cantados (até o frame 396864)
  QTest::mouseClick(g.botao("bt-play"), Qt::LeftButton);
  for (int i = 0; i < 3000 && !g.t.of().gravacao.montando.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g.t.relogio->avancar(50);
    QApplication::processEvents();
  }
  const Faixa& f = g.t.of().est.p.faixas[1];
  ASSERT_EQ(f.clipes.size(), 1u);
  EXPECT_EQ(f.clipes[0].ini, 0);
  EXPECT_EQ(f.clipes[0].comp, 4);
  auto a = g.t.of().est.amostras.por(*f.clipes[0].amostra);
  ASSERT_TRUE(a && a->picos && a->bytes);
  EXPECT_EQ(a->nome, "Gravação 1");
  EXPECT_EQ(g.t.of().est.sel.c, f.clipes[0].id);
  EXPECT_EQ(g.t.of().textoAviso(), "Gravação 1: 8.0 s no compasso 1. ⌘Z desfaz.");
  // O editor abre o clipe novo (forma de onda da tomada).
  QApplication::processEvents();
  EXPECT_TRUE(g.t.j().editor()->corpoAudio()->isVisible());
}

TEST(GravacaoJanela, SecaoDeEntradaGuardaOsAjustesEMostraONivel) {
  Gravando g;
  auto* entrada = g.achar<QComboBox>("entrada");
  ASSERT_NE(entrada, nullptr);
  EXPECT_TRUE(g.achar<QWidget>("secaoEntrada")->isEnabled());
  ASSERT_EQ(entrada->count(), 3);
  EXPECT_EQ(entrada->itemText(0), QString::fromUtf8("Padrão do sistema"));
  EXPECT_EQ(entrada->itemText(1), "USB Audio CODEC");
  entrada->setFocus();
  QTest::keyClick(entrada, Qt::Key_Down);
  EXPECT_EQ(g.t.of().armazem()->lerLocal(oficina::CHAVE_ENTRADA).value_or("?"), "USB Audio CODEC");
  EXPECT_TRUE(g.t.of().historia.atras().empty());

  auto* atraso = g.achar<QSpinBox>("atraso");
  atraso->setFocus();
  atraso->selectAll();
  QTest::keyClicks(atraso, "12");
  EXPECT_EQ(g.t.of().armazem()->lerLocal(oficina::CHAVE_ATRASO).value_or("?"), "12");
  EXPECT_NE(g.achar<QLabel>("dicaFone"), nullptr);

  // Armada, a entrada escolhida abre; o nível é o pico da entrada em dB sobre 48 dB.
  QTest::mouseClick(g.t.j().arranjo()->cabecalho(1)->armar, Qt::LeftButton);
  EXPECT_EQ(g.t.motor->entradaAberta, "USB Audio CODEC");
  QTest::qWait(30);  // o painel refeito depois de armar
  auto nivel = [&] {
    auto* n = g.achar<QProgressBar>("nivelEntrada");
    EXPECT_TRUE(n && n->isVisible());
    return n ? n->value() : -1;
  };
  std::vector<float> x(2048, 0.5f);
  g.t.motor->entrada->entrada(x.data(), 1024, 2, 0);
  QTest::qWait(60);
  EXPECT_EQ(nivel(), 87);  // (20 log10 0,5 + 48) / 48
  std::fill(x.begin(), x.end(), 0.0f);
  g.t.motor->entrada->entrada(x.data(), 1024, 2, 1024);
  QTest::qWait(60);
  EXPECT_EQ(nivel(), 0);  // silêncio: a barra cai
}

}  // namespace
}  // namespace velmo::ui::teste

VELMO_MAIN_QT
