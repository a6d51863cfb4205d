// As abas Mixer e Efeitos e a linha de automação do arranjo com ponteiro e teclas de
// verdade: um arrasto de fader é um passo de desfazer, o rack reordena e desliga, os
// medidores seguem o motor enquanto toca e a pista desenha, move e apaga pontos.
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "apoio_ui.h"
#include "ui/teclas.h"
#include "oficina/mixer.h"
#include "oficina/transporte.h"
#include "projeto/demo.h"
#include "projeto/enderecos.h"
#include "ui/arranjo_vista.h"
#include "ui/efeitos_vista.h"
#include "ui/mixer_vista.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;
using velmo::oficina::Parte;

namespace {

struct Mesa {
  EspacoDeTeste t;
  std::string bateria, synth;

  explicit Mesa(const char* aba) {
    Projeto p = projetoVazio();
    p.compassos = 8;
    p.faixas = {faixaNova("bateria", 0), faixaNova("synth", 1)};
    bateria = p.faixas[0].id;
    synth = p.faixas[1].id;
    t.of().est.p = std::move(p);
    t.of().historia = Historia();
    t.of().est.sel = {synth, std::nullopt};
    t.j().mostrarAba(aba);
    t.j().tudo();
    QApplication::processEvents();
  }
  MixerVista& mixer() { return *t.j().mixer(); }
  EfeitosVista& efeitos() { return *t.j().efeitos(); }
  ArranjoVista& arranjo() { return *t.j().arranjo(); }
  Faixa& faixa(const std::string& id) { return *t.of().faixa(id); }
  size_t passos() { return t.of().historia.atras().size(); }
  void ctrlZ() {
    QTest::keyClick(&t.j(), Qt::Key_Z, Qt::ControlModifier);
    QApplication::processEvents();
  }
};

QPoint alca(QSlider* s) { return alcaDo(s).center(); }

// Pressiona na alça, arrasta em passos de `d` e solta.
void arrastar(QSlider* s, QPoint d, int passosDeArrasto) {
  QPoint p = alca(s);
  QTest::mousePress(s, Qt::LeftButton, {}, p);
  for (int i = 0; i < passosDeArrasto; ++i) {
    p += d;
    QTest::mouseMove(s, p);
  }
  QTest::mouseRelease(s, Qt::LeftButton, {}, p);
  QApplication::processEvents();
}

}  // namespace

// O valor que a tira mostra no deslizador do endereço.
double mostrado(MixerVista& mx, const std::string& endereco) {
  for (const auto& d : mx.tiraDe(endereco)->deslizadores)
    if (d.endereco == endereco) return d.valor;
  return -1;
}

// Pressiona na alça do endereço, arrasta em passos de `d` e solta.
void arrastarNaTira(MixerVista& mx, const std::string& endereco, QPoint d, int passosDeArrasto) {
  TiraMixer* t = mx.tiraDe(endereco);
  QPoint p = t->alca(endereco);
  QTest::mousePress(t, Qt::LeftButton, {}, p);
  for (int i = 0; i < passosDeArrasto; ++i) {
    p += d;
    QTest::mouseMove(t, p);
  }
  QTest::mouseRelease(t, Qt::LeftButton, {}, p);
  QApplication::processEvents();
}

TEST(MixerVista, ArrastoDoFaderEUmPassoQueODesfazerLevaDeVolta) {
  Mesa m("mixer");
  const std::string vol = enderecoMixer(m.synth, "vol");
  TiraMixer* t = m.mixer().tiraDe(vol);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->isVisible());
  m.t.of().garantirAudio();
  const int mixes = m.t.motor->mixes;
  const int reconstr = m.mixer().reconstrucoes();
  const int arranjo = m.t.j().redesenhos(Parte::Arranjo);
  const double antes = m.faixa(m.synth).vol;
  QPoint p = t->alca(vol);
  QTest::mousePress(t, Qt::LeftButton, {}, p);
  for (int i = 0; i < 12; ++i) {
    p += QPoint(0, 6);  // para baixo: mais baixo
    QTest::mouseMove(t, p);
  }
  EXPECT_EQ(m.t.j().redesenhos(Parte::Arranjo), arranjo);  // nada redesenha no meio do arrasto
  EXPECT_NEAR(mostrado(m.mixer(), vol), m.faixa(m.synth).vol, 1e-9);
  QTest::mouseRelease(t, Qt::LeftButton, {}, p);
  QApplication::processEvents();
  const double depois = m.faixa(m.synth).vol;
  EXPECT_LT(depois, antes - 0.2);
  EXPECT_GT(m.t.motor->mixes - mixes, 5);          // o motor ouviu o arrasto
  EXPECT_EQ(m.passos(), 1u);                        // um passo, por mais longo que seja
  EXPECT_GT(m.t.j().redesenhos(Parte::Arranjo), arranjo);  // ao soltar, o cabeçalho mostra o volume
  EXPECT_EQ(m.mixer().reconstrucoes(), reconstr);
  EXPECT_FALSE(m.t.of().est.deslizando);
  m.ctrlZ();
  EXPECT_DOUBLE_EQ(m.faixa(m.synth).vol, antes);
  EXPECT_DOUBLE_EQ(mostrado(m.mixer(), vol), antes);
  // A roda: cada passo é o seu próprio passo de desfazer.
  QWheelEvent roda(QPointF(t->alca(vol)), t->mapToGlobal(QPointF(t->alca(vol))), {}, QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(t, &roda);
  EXPECT_NEAR(m.faixa(m.synth).vol, antes + 0.01, 1e-9);
  EXPECT_EQ(m.passos(), 1u);
  EXPECT_FALSE(m.t.of().est.deslizando);
}

TEST(MixerVista, TirasDaBateriaDoMasterEBotoes) {
  Mesa m("mixer");
  EXPECT_EQ(m.mixer().tiraDe(enderecoMixer(m.bateria, "duck")), nullptr);
  EXPECT_NE(m.mixer().tiraDe(enderecoMixer(m.synth, "duck")), nullptr);
  EXPECT_TRUE(m.mixer().tira(m.bateria)->temRotulo("Kick bombeia"));
  EXPECT_FALSE(m.mixer().tira(m.synth)->temRotulo("Kick bombeia"));
  arrastarNaTira(m.mixer(), "mestre", QPoint(0, -20), 20);  // até o topo
  EXPECT_DOUBLE_EQ(m.t.of().est.p.mestre, 1.2);
  EXPECT_EQ(m.passos(), 1u);
  EXPECT_TRUE(m.mixer().tira(oficina::CHAVE_MEDIDOR_MESTRE)->retanguloBotao("M").isEmpty());  // o master não tem botões

  // A tira selecionada tem a borda; M e S não mudam a seleção.
  EXPECT_TRUE(m.mixer().tira(m.synth)->selecionada);
  EXPECT_FALSE(m.mixer().tira(m.bateria)->selecionada);
  TiraMixer* b = m.mixer().tira(m.bateria);
  QTest::mouseClick(b, Qt::LeftButton, {}, b->retanguloBotao("M").center());
  QTest::mouseClick(b, Qt::LeftButton, {}, b->retanguloBotao("S").center());
  QApplication::processEvents();
  EXPECT_TRUE(m.faixa(m.bateria).mudo);
  EXPECT_TRUE(m.faixa(m.bateria).solo);
  EXPECT_TRUE(m.mixer().tira(m.bateria)->mudo);
  EXPECT_FALSE(m.mixer().tira(m.synth)->mudo);
  EXPECT_EQ(*m.t.of().est.sel.f, m.synth);
  EXPECT_EQ(m.passos(), 1u);
  // Clicar no cabeçalho da bateria no arranjo move a borda.
  QTest::mouseClick(m.arranjo().cabecalho(0), Qt::LeftButton, {}, QPoint(60, 45));
  QApplication::processEvents();
  EXPECT_TRUE(m.mixer().tira(m.bateria)->selecionada);
  EXPECT_FALSE(m.mixer().tira(m.synth)->selecionada);
  // Um clique no trilho do pan, fora da alça, leva o pan até lá.
  const std::string pan = enderecoMixer(m.synth, "pan");
  TiraMixer* s = m.mixer().tiraDe(pan);
  QTest::mouseClick(s, Qt::LeftButton, {}, s->alca(pan) + QPoint(-30, 0));
  QApplication::processEvents();
  EXPECT_LT(m.faixa(m.synth).pan, -0.5);
  EXPECT_EQ(m.passos(), 2u);
}

TEST(MixerVista, MedidoresSeguemOMotorEnquantoTocaECaemDevagar) {
  Mesa m("mixer");
  m.t.of().garantirAudio();
  m.t.motor->niveis = {{m.synth, 1.0}};
  m.t.motor->nivel = 0.5;
  oficina::tocar(m.t.of());
  QTest::qWait(60);
  EXPECT_DOUBLE_EQ(*m.mixer().nivel(m.synth), 1.0);
  EXPECT_DOUBLE_EQ(*m.mixer().nivel(m.bateria), 0.0);
  EXPECT_GT(*m.mixer().nivel(oficina::CHAVE_MEDIDOR_MESTRE), 0.8);
  m.t.motor->niveis = {};
  const int q0 = m.t.j().quadrosDesenhados();
  QTest::qWait(60);
  const int quadros = m.t.j().quadrosDesenhados() - q0;
  ASSERT_GT(quadros, 0);
  EXPECT_NEAR(*m.mixer().nivel(m.synth), std::max(0.0, 1.0 - 0.025 * quadros), 1e-9);
  oficina::parar(m.t.of());
}

TEST(EfeitosVista, PorMoverDesligarEAjustarComPonteiroETeclas) {
  Mesa m("efeitos");
  ASSERT_NE(m.efeitos().vazio(), nullptr);
  EXPECT_EQ(m.efeitos().vazio()->text(), oficina::MSG_SEM_EFEITOS);
  QComboBox* por = m.efeitos().por();
  ASSERT_NE(por, nullptr);
  EXPECT_EQ(por->itemText(0), oficina::OPCAO_ESCOLHA);
  // Teclas no select: cada escolha põe um efeito e o redesenho volta a "escolha um efeito…".
  auto porComTecla = [&](Qt::Key k) {
    QTest::keyClick(m.efeitos().por(), k);
    QApplication::processEvents();
    EXPECT_EQ(m.efeitos().por()->currentIndex(), 0);
  };
  porComTecla(Qt::Key_Down);  // EQ
  porComTecla(Qt::Key_C);     // Compressor
  porComTecla(Qt::Key_F);     // Filtro
  const auto& fx = *m.faixa(m.synth).efeitos;
  std::vector<std::string> ids, tipos;
  for (const auto& e : fx) ids.push_back(e.id), tipos.push_back(e.tipo);
  ASSERT_EQ(tipos, (std::vector<std::string>{"eq", "comp", "filtro"}));
  EXPECT_EQ(m.efeitos().ordem(), ids);
  // "‹" no primeiro e "›" no último não mudam nada.
  const size_t p0 = m.passos();
  QTest::mouseClick(m.efeitos().botao(ids[0], "‹"), Qt::LeftButton);
  QTest::mouseClick(m.efeitos().botao(ids[2], "›"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(m.efeitos().ordem(), ids);
  EXPECT_EQ(m.passos(), p0);
  QTest::mouseClick(m.efeitos().botao(ids[0], "›"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(m.efeitos().ordem(), (std::vector<std::string>{ids[1], ids[0], ids[2]}));
  // Desligar: o cartão a 45 %, o estado no registro.
  QTest::mouseClick(m.efeitos().botao(ids[2], "●"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(m.faixa(m.synth).efeitos->at(2).liga);
  auto* op = qobject_cast<QGraphicsOpacityEffect*>(m.efeitos().cartao(ids[2])->graphicsEffect());
  ASSERT_NE(op, nullptr);
  EXPECT_DOUBLE_EQ(op->opacity(), 0.45);
  EXPECT_NE(m.efeitos().botao(ids[2], "○"), nullptr);
  // O deslizador da frequência do filtro: rótulo ao vivo, um passo de desfazer.
  const size_t p1 = m.passos();
  QSlider* freq = m.efeitos().deslizador(ids[2], "freq");
  ASSERT_NE(freq, nullptr);
  arrastar(freq, QPoint(-6, 0), 10);
  EXPECT_EQ(m.passos(), p1 + 1);
  const double f = std::get<double>(*param(m.faixa(m.synth).efeitos->at(2).p, "freq"));
  EXPECT_LT(f, 8000);
  EXPECT_EQ(m.efeitos().rotuloValor(ids[2], "freq")->text().toStdString(), oficina::fmtFx(f, "Hz"));
  // Choice: o select do tipo do filtro.
  QComboBox* tipo = m.efeitos().escolha(ids[2], "tipo");
  ASSERT_NE(tipo, nullptr);
  QTest::keyClick(tipo, Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(std::get<std::string>(*param(m.faixa(m.synth).efeitos->at(2).p, "tipo")), "passa-alta");
  // "×" tira; ⌘Z traz de volta.
  QTest::mouseClick(m.efeitos().botao(ids[1], "×"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(m.efeitos().ordem(), (std::vector<std::string>{ids[0], ids[2]}));
  m.ctrlZ();
  EXPECT_EQ(m.efeitos().ordem(), (std::vector<std::string>{ids[1], ids[0], ids[2]}));
  // Sem faixa selecionada, só o texto.
  m.t.of().est.sel = {};
  m.t.j().tudo();
  QApplication::processEvents();
  EXPECT_EQ(m.efeitos().por(), nullptr);
  ASSERT_NE(m.efeitos().vazio(), nullptr);
  EXPECT_EQ(m.efeitos().vazio()->text(), oficina::MSG_SEM_FAIXA_EFEITOS);
}

TEST(PistaVista, DesenharMoverEApagarPontosComOPonteiro) {
  Mesa m("editor");
  ArranjoVista& a = m.arranjo();
  QTest::mouseClick(a.cabecalho(1)->automacao, Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_TRUE(m.faixa(m.synth).autoAberta.value_or(false));
  EXPECT_EQ(m.passos(), 0u);
  CabecalhoAuto* cab = a.cabecalhoAuto(1);
  ASSERT_NE(cab, nullptr);
  EXPECT_EQ(cab->alvo->currentText(), "Volume");
  const QRect r = a.retanguloPista(1);
  ASSERT_FALSE(r.isEmpty());
  QWidget* vp = a.viewport();
  // 13 px dentro da pista no topo: passo 8, valor 1.
  QTest::mouseClick(vp, Qt::LeftButton, {}, r.topLeft() + QPoint(13, 1));
  QApplication::processEvents();
  ASSERT_NE(m.faixa(m.synth).auto_("vol"), nullptr);
  EXPECT_EQ(*m.faixa(m.synth).auto_("vol"), (std::vector<Ponto>{{8, 1}}));
  EXPECT_EQ(m.t.aviso(), "Volume: 100% no compasso 1");
  EXPECT_EQ(m.passos(), 1u);
  EXPECT_EQ(cab->alvo->currentText(), "Volume");
  // Outro ponto no fim, embaixo; depois arrasta o primeiro para além dele.
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(r.left() + 52, r.bottom()));
  QPoint p(r.left() + 13, r.top() + 4);
  QTest::mousePress(vp, Qt::LeftButton, {}, p);
  for (int i = 0; i < 10; ++i) {
    p += QPoint(10, 3);
    QTest::mouseMove(vp, p);
  }
  QTest::mouseRelease(vp, Qt::LeftButton, {}, p);
  QApplication::processEvents();
  const auto& pts = *m.faixa(m.synth).auto_("vol");
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0][0], 32);  // parou no vizinho
  EXPECT_EQ(pts[1][0], 32);
  EXPECT_EQ(m.passos(), 3u);
  // Alt e clique apaga.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::AltModifier, QPoint(r.left() + 52, r.top() + int(oficina::yDoValor(0))));
  QApplication::processEvents();
  EXPECT_EQ(m.faixa(m.synth).auto_("vol")->size(), 1u);
  // Outro alvo pelo select (sem desfazer), depois "limpar" no volume.
  const size_t antes = m.passos();
  QTest::keyClick(cab->alvo, Qt::Key_Down);  // "Pan"
  QApplication::processEvents();
  EXPECT_EQ(m.faixa(m.synth).autoVer, "pan");
  EXPECT_EQ(m.passos(), antes);
  QTest::keyClick(cab->alvo, Qt::Key_Up);
  QApplication::processEvents();
  EXPECT_EQ(a.cabecalhoAuto(1)->alvo->itemText(0), "● Volume");
  QTest::mouseClick(a.cabecalhoAuto(1)->limpar, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(m.faixa(m.synth).auto_("vol"), nullptr);
  EXPECT_EQ(m.t.aviso(), comTeclas(oficina::MSG_AUTOMACAO_APAGADA));
  m.ctrlZ();
  EXPECT_NE(m.faixa(m.synth).auto_("vol"), nullptr);
}

TEST(PistaVista, DemoMostraACurvaDoFiltroDoStab) {
  EspacoDeTeste t;
  auto& of = t.of();
  int stab = -1;
  for (size_t i = 0; i < of.est.p.faixas.size(); ++i)
    if (of.est.p.faixas[i].nome == "Stab") stab = int(i);
  ASSERT_GE(stab, 0);
  of.mudar([&](Projeto& p) { p.faixas[size_t(stab)].autoAberta = true; }, false);
  QApplication::processEvents();
  ArranjoVista& a = *t.j().arranjo();
  EXPECT_EQ(a.cabecalhoAuto(stab)->alvo->currentText(), "● Filtro: frequência");
  // A linha sobe do compasso 25 ao 33: à esquerda dele embaixo, à direita em cima.
  a.horizontalScrollBar()->setValue(24 * of.est.px - 40);
  QApplication::processEvents();
  const QRect r = a.retanguloPista(stab);
  const QImage img = a.viewport()->grab().toImage();
  const QColor cor(QString::fromStdString(of.est.p.faixas[size_t(stab)].cor));
  // A linha tem a cor da faixa (com a borda suavizada); a área embaixo, só 16 % dela.
  auto alturaDaLinha = [&](int x) {
    for (int y = r.top(); y < r.bottom(); ++y) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - cor.red()) + std::abs(c.green() - cor.green()) + std::abs(c.blue() - cor.blue()) < 90)
        return y - r.top();
    }
    return -1;
  };
  const int xAntes = a.xDoCompasso(24) - 10, xDepois = a.xDoCompasso(33) + 10, xMeio = a.xDoCompasso(28);
  ASSERT_GT(xAntes, ArranjoVista::CAB);
  const int yAntes = alturaDaLinha(xAntes), yMeio = alturaDaLinha(xMeio), yDepois = alturaDaLinha(xDepois);
  ASSERT_GE(yAntes, 0);
  ASSERT_GE(yDepois, 0);
  EXPECT_NEAR(yAntes, oficina::yDoValor(0.33), 2);
  EXPECT_NEAR(yDepois, oficina::yDoValor(0.85), 2);
  EXPECT_LT(yMeio, yAntes);
  EXPECT_GT(yMeio, yDepois);
}

VELMO_MAIN_QT
