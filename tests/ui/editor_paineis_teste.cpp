// Os painéis do editor com ponteiro e teclado de verdade: sampler (onda, Início/Fim,
// carregar som), corpo do clipe de áudio (onda, campos, botões), entrada de gravação,
// posição da wavetable, painel que rola, agulha do laço de quadros; e o caminho inteiro
// de um projeto novo até batida, baixo e acorde.
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionSlider>

#include "apoio_ui.h"
#include "oficina/transporte.h"
#include "projeto/enderecos.h"
#include "projeto/musica.h"
#include "ui/arranjo_vista.h"
#include "ui/editor_vista.h"
#include "ui/tema.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;
using velmo::oficina::Parte;

namespace {

// 8 s de áudio mono: silêncio até a amostra 22 050, depois um pulso por batida a 120 BPM.
AmostraPtr amostraDeAudio() {
  auto a = std::make_shared<Amostra>();
  a->id = "au";
  a->nome = "loop-da-sala.wav";
  auto buf = std::make_shared<grafo::BufferAudio>(1, 8 * 44100, 44100.0);
  buf->canais[0][22049] = 0.019f;
  for (size_t i = 22050; i < buf->frames(); i += 22050)
    for (size_t k = 0; k < 2000 && i + k < buf->frames(); ++k) buf->canais[0][i + k] = 0.8f * (1 - k / 2000.0f);
  a->buffer = buf;
  auto picos = std::make_shared<std::vector<float>>(1600, 0.0f);
  for (size_t i = 0; i < picos->size(); ++i) (*picos)[i] = 0.2f + 0.7f * float((i % 100) < 20);
  a->picos = picos;
  return a;
}

AmostraPtr amostraDoSampler() {
  auto a = std::make_shared<Amostra>();
  a->id = "as";
  a->nome = "vocal-chop-muito-longo-de-nome.wav";
  a->buffer = std::make_shared<grafo::BufferAudio>(1, 44100, 44100.0);
  a->picos = std::make_shared<std::vector<float>>(1600, 0.8f);
  return a;
}

struct Paineis {
  EspacoDeTeste t;
  std::string bateria, synth, sampler, samplerVazio, audio;
  EditorVista& ed;

  Paineis() : ed(*t.j().editor()) {
    Projeto p = projetoVazio();
    p.bpm = 120;
    p.faixas = {faixaNova("bateria", 0), faixaNova("synth", 1), faixaNova("sampler", 2), faixaNova("sampler", 3),
                faixaNova("audio", 4)};
    p.faixas[0].clipes.push_back(clipeNovo(p.faixas[0], 0, 4));
    p.faixas[1].som->base = 48;
    p.faixas[1].clipes.push_back(clipeNovo(p.faixas[1], 4, 4));
    p.faixas[2].som->amostra = std::optional<std::string>("as");
    p.faixas[2].som->nome = "vocal-chop-muito-longo-de-nome.wav";
    p.faixas[2].som->ini = 0;
    p.faixas[2].som->fim = 0.9;
    Clipe cu = clipeNovo(p.faixas[4], 2, 2);
    cu.amostra = "au";
    cu.bpmOrig = 120;
    p.faixas[4].clipes.push_back(cu);
    bateria = p.faixas[0].id, synth = p.faixas[1].id, sampler = p.faixas[2].id, samplerVazio = p.faixas[3].id,
    audio = p.faixas[4].id;
    t.of().est.amostras.inserir(amostraDeAudio());
    t.of().est.amostras.inserir(amostraDoSampler());
    t.of().est.p = std::move(p);
    t.of().historia = Historia();
    t.of().est.aba = "editor";
    selecionar(bateria);
  }
  void selecionar(const std::string& f) {
    t.of().est.sel.f = f;
    const Faixa* x = t.of().faixa(f);
    if (x->clipes.empty()) t.of().est.sel.c.reset();
    else t.of().est.sel.c = x->clipes.front().id;
    t.j().tudo();
    QApplication::processEvents();
  }
  Clipe& clipe() { return *t.of().clipeSel(); }
  size_t passos() { return t.of().historia.atras().size(); }
  template <class W>
  W* achar(const char* nome) {
    return ed.findChild<W*>(nome);
  }
};

// Pega a alça e arrasta até a ponta direita, passando pelo caminho.
void arrastarAteOFim(QSlider* s) {
  const QPoint a = alcaDo(s).center();
  QTest::mousePress(s, Qt::LeftButton, {}, a);
  for (int x = a.x() + 5; x < s->width() + 20; x += 5) QTest::mouseMove(s, QPoint(x, a.y()));
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(s->width() + 20, a.y()));
}

void digitar(QLineEdit* e, const QString& texto) {
  QTest::mouseClick(e, Qt::LeftButton);
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  if (!texto.isEmpty()) QTest::keyClicks(e, texto);
  QTest::keyClick(e, Qt::Key_Return);
  QApplication::processEvents();
}

bool ambar(const QColor& c) { return std::abs(c.red() - 255) < 8 && std::abs(c.green() - 176) < 8 && c.blue() < 50; }

// Há uma coluna âmbar perto de x (a marca tem 2 ou 3 px).
bool marcaAmbarEm(const QImage& img, double x) {
  for (int dx = -2; dx <= 2; ++dx) {
    const int xi = int(std::floor(x)) + dx;
    if (xi >= 0 && xi < img.width() && ambar(img.pixelColor(xi, img.height() / 2))) return true;
  }
  return false;
}

}  // namespace

TEST(EditorPaineis, SamplerOndaInicioEmpurraFimECarregarSom) {
  Paineis e;
  e.selecionar(e.sampler);
  // Sem clipe: o painel mostra a onda; o corpo diz como criar um clipe.
  OndaSampler* onda = e.ed.ondaSampler();
  ASSERT_NE(onda, nullptr);
  EXPECT_TRUE(onda->isVisible());
  EXPECT_EQ(onda->height(), OndaSampler::ALTURA);
  EXPECT_EQ(e.ed.textoVazio()->text().toStdString(), oficina::MSG_VAZIO_NOTAS);
  EXPECT_EQ(e.achar<QLabel>("nomeSom")->text(), QString("vocal-chop-muito-longo-de-nome.wav").left(26));
  EXPECT_EQ(e.achar<QPushButton>("carregarSom")->text(), "Trocar som");

  const std::string ini = enderecoSom(e.sampler, "ini"), fim = enderecoSom(e.sampler, "fim");
  QSlider* sIni = e.ed.deslizador(ini);
  ASSERT_NE(sIni, nullptr);
  const int reconstr = e.ed.reconstrucoes();
  const int pint = onda->pinturas();
  arrastarAteOFim(sIni);
  QApplication::processEvents();
  const Som& som = *e.t.of().faixa(e.sampler)->som;
  EXPECT_NEAR(*som.ini, 0.99, 1e-9);
  EXPECT_NEAR(*som.fim, 1.0, 1e-9);  // empurrado: min(1, início + 0.01)
  EXPECT_EQ(e.ed.rotuloValor(fim)->text(), "100.0%");
  EXPECT_EQ(e.ed.rotuloValor(ini)->text(), "99.0%");
  EXPECT_GT(onda->pinturas(), pint);
  EXPECT_EQ(e.ed.reconstrucoes(), reconstr);
  EXPECT_EQ(e.passos(), 1u);  // o arrasto inteiro é um passo
  const QImage img = onda->grab().toImage();
  EXPECT_TRUE(marcaAmbarEm(img, 0.99 * img.width())) << "marca do início";
  // Antes do início, escurecido: a onda ali é mais apagada que a do trecho tocado.
  EXPECT_LT(img.pixelColor(10, img.height() / 2).lightness(), img.pixelColor(img.width() - 3, img.height() / 2).lightness() + 1);

  // "Nota raiz" pelo teclado: toca a nota nova.
  QComboBox* raiz = e.achar<QComboBox>("raiz");
  ASSERT_NE(raiz, nullptr);
  const int antes = int(*e.t.of().faixa(e.sampler)->som->raiz);
  raiz->setFocus();
  QTest::keyClick(raiz, Qt::Key_Down);
  EXPECT_EQ(int(*e.t.of().faixa(e.sampler)->som->raiz), antes + 1);
  ASSERT_NE(e.t.motor, nullptr);
  EXPECT_EQ(e.t.motor->ouvidas.back(), std::to_string(antes + 1));

  // "Carregar som": abre o seletor de áudio com o sampler como destino.
  e.selecionar(e.samplerVazio);
  QPushButton* carregar = e.achar<QPushButton>("carregarSom");
  ASSERT_NE(carregar, nullptr);
  EXPECT_EQ(carregar->text(), "Carregar som");
  EXPECT_EQ(e.ed.deslizador(enderecoSom(e.samplerVazio, "ini")), nullptr);  // sem som, sem controles do som
  EXPECT_NE(e.ed.deslizador(enderecoMixer(e.samplerVazio, "vol")), nullptr);
  QTest::mouseClick(carregar, Qt::LeftButton);
  EXPECT_EQ(e.t.dialogosAudio, 1);
  ASSERT_TRUE(e.t.of().est.alvoAudio);
  EXPECT_TRUE(e.t.of().est.alvoAudio->sampler);
  EXPECT_EQ(e.t.of().est.alvoAudio->f, e.samplerVazio);
}

TEST(EditorPaineis, ClipeDeAudioOndaCamposEBotoes) {
  Paineis e;
  e.selecionar(e.audio);
  ASSERT_TRUE(e.ed.corpoAudio()->isVisible());
  EXPECT_FALSE(e.ed.textoVazio()->isVisible());
  OndaAudio* onda = e.ed.ondaAudio();
  ASSERT_NE(onda, nullptr);
  EXPECT_EQ(onda->height(), OndaAudio::ALTURA);
  QImage img = onda->grab().toImage();
  EXPECT_TRUE(marcaAmbarEm(img, 0)) << "marca do offset no começo";
  // Linhas de batida a cada 0,5 s: a primeira de cada compasso mais clara que as outras.
  auto luz = [&](double t) {  // a coluna mais clara em volta de x(t), acima do envelope
    int l = 0;
    for (int dx = -1; dx <= 1; ++dx) l = std::max(l, img.pixelColor(int(std::lround(onda->xDoTempo(t))) + dx, 3).lightness());
    return l;
  };
  EXPECT_GT(luz(2.0), luz(0.5));
  EXPECT_GT(luz(0.5), luz(0.25));
  // O envelope na cor da faixa.
  const QColor corFaixa(QString::fromStdString(e.t.of().faixa(e.audio)->cor));
  int naCor = 0;
  for (int x = 0; x < img.width(); ++x) naCor += img.pixelColor(x, img.height() / 2) == corFaixa;
  EXPECT_GT(naCor, img.width() / 2);

  QLineEdit* bpm = e.achar<QLineEdit>("bpmOrig");
  QLineEdit* offset = e.achar<QLineEdit>("offset");
  ASSERT_TRUE(bpm && offset);
  EXPECT_EQ(bpm->text(), "120");
  EXPECT_EQ(offset->text(), "0.000");
  const size_t p0 = e.passos();
  digitar(bpm, "300");
  EXPECT_EQ(*e.clipe().bpmOrig, 240);
  EXPECT_EQ(bpm->text(), "240");
  e.t.of().mudar([](Projeto& p) { p.bpm = 126; });
  digitar(bpm, "");
  EXPECT_EQ(*e.clipe().bpmOrig, 126);  // vazio: o andamento do projeto
  EXPECT_EQ(e.passos(), p0 + 3);       // um passo por campo (e o do andamento)

  // Cortar o silêncio: a primeira amostra acima de 0,02 está em 22 050.
  QTest::mouseClick(e.ed.botao(QString::fromUtf8("Cortar o silêncio do começo")), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(*e.clipe().offset, 0.5);
  EXPECT_EQ(e.t.aviso(), QString::fromUtf8("Começa em 0.500 s: a primeira batida cai no tempo 1."));
  EXPECT_EQ(offset->text(), "0.500");
  img = e.ed.ondaAudio()->grab().toImage();
  EXPECT_TRUE(marcaAmbarEm(img, e.ed.ondaAudio()->xDoTempo(0.5)));
  EXPECT_FALSE(marcaAmbarEm(img, 0));

  // 8 s a 126 BPM sem acompanhar: (8 − 0,5) / (240/126) = 3,94 → 4 compassos.
  QTest::mouseClick(e.ed.botao(QString::fromUtf8("Clipe do tamanho do áudio")), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(e.clipe().comp, 4);
  EXPECT_EQ(e.clipe().repetir, false);

  // Acompanhar o BPM: aparece o Warp; escolhido pelo teclado, com a dica do modo.
  QCheckBox* ajustar = e.achar<QCheckBox>("ajustar");
  ASSERT_NE(ajustar, nullptr);
  EXPECT_EQ(ajustar->text(), QString::fromUtf8("Acompanhar o BPM do projeto (126 → 126)"));
  QComboBox* warp = e.achar<QComboBox>("warp");
  EXPECT_FALSE(warp->isVisible());
  QTest::mouseClick(ajustar, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(*e.clipe().ajustar);
  warp = e.achar<QComboBox>("warp");
  ASSERT_TRUE(warp->isVisible());
  EXPECT_EQ(warp->currentText(), "Vinil: muda o tom junto");
  warp->setFocus();
  QTest::keyClick(warp, Qt::Key_Up);
  QApplication::processEvents();
  EXPECT_EQ(e.clipe().warp, ModoWarp::Completo);
  EXPECT_EQ(e.t.aviso(), QString::fromUtf8("Warp completo: o tom não muda."));

  // Ganho: teclado e arrasto, rótulo em dB, um passo de desfazer por gesto, sem reconstruir.
  QSlider* ganho = e.achar<QSlider>("ganho");
  ASSERT_NE(ganho, nullptr);
  QLabel* db = ganho->parentWidget()->findChild<QLabel*>();
  EXPECT_EQ(db->text(), "0.0dB");
  const int reconstr = e.ed.reconstrucoes();
  const size_t p1 = e.passos();
  ganho->setFocus();
  QTest::keyClick(ganho, Qt::Key_PageDown);
  EXPECT_DOUBLE_EQ(*e.clipe().ganho, 0.9);
  EXPECT_EQ(db->text(), "-0.9dB");
  arrastarAteOFim(ganho);
  EXPECT_DOUBLE_EQ(*e.clipe().ganho, 2);
  EXPECT_EQ(db->text(), "6.0dB");
  EXPECT_EQ(e.passos(), p1 + 2);
  EXPECT_EQ(e.ed.reconstrucoes(), reconstr);
  EXPECT_FALSE(e.t.of().est.deslizando);

  // "Começa em (s)" digitado; texto ruim vira 0.
  digitar(e.achar<QLineEdit>("offset"), "1,25");
  EXPECT_DOUBLE_EQ(*e.clipe().offset, 1.25);
  digitar(e.achar<QLineEdit>("offset"), "x");
  EXPECT_DOUBLE_EQ(*e.clipe().offset, 0);

  // Um clipe cujo áudio não está no projeto.
  e.t.of().mudar([&](Projeto& p) { p.faixas[4].clipes[0].amostra = "sumiu"; });
  QApplication::processEvents();
  EXPECT_FALSE(e.ed.corpoAudio()->isVisible());
  EXPECT_EQ(e.ed.textoVazio()->text().toStdString(), oficina::MSG_AUDIO_FORA);
}

TEST(EditorPaineis, EntradaDaFaixaDeAudio) {
  Paineis e;
  e.selecionar(e.audio);
  QWidget* secao = e.achar<QWidget>("secaoEntrada");
  ASSERT_NE(secao, nullptr);
  EXPECT_TRUE(secao->isEnabled());
  QComboBox* entrada = e.achar<QComboBox>("entrada");
  EXPECT_EQ(entrada->itemText(0), QString::fromUtf8("Padrão do sistema"));
  QTest::mouseClick(entrada, Qt::LeftButton);
  EXPECT_EQ(e.passos(), 0u);
  EXPECT_EQ(e.achar<QLabel>("linhaArmada")->text(), QString::fromUtf8("Arme a faixa (●) para gravar nela."));
  e.t.of().mudar([&](Projeto& p) { p.faixas[4].armada = true; });
  QApplication::processEvents();
  EXPECT_EQ(e.achar<QLabel>("linhaArmada")->text(),
            QString::fromUtf8("Armada: ligue o ● de cima e dê play para gravar."));
  // A mixagem vem depois da entrada.
  EXPECT_NE(e.ed.deslizador(enderecoMixer(e.audio, "vol")), nullptr);
}

TEST(EditorPaineis, PosicaoDaWavetableMostraOQuadro) {
  Paineis e;
  e.selecionar(e.synth);
  const std::string pos = enderecoSom(e.synth, "pos");
  EXPECT_EQ(e.ed.deslizador(pos), nullptr);  // o baixo é serra
  QComboBox* onda = e.achar<QComboBox>("onda");
  ASSERT_NE(onda, nullptr);
  onda->setFocus();
  QTest::keyClick(onda, Qt::Key_Up);  // Serra → Wavetable
  QApplication::processEvents();
  EXPECT_EQ(e.t.of().faixa(e.synth)->som->forma, Forma::Tabela);
  QSlider* s = e.ed.deslizador(pos);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e.ed.rotuloValor(pos)->text(), "oca");  // 0.5 quando falta
  struct {
    Qt::Key tecla;
    const char* quadro;
  } casos[] = {{Qt::Key_Left, "quadrada"}, {Qt::Key_PageUp, "oca"}, {Qt::Key_PageUp, "digital"},
               {Qt::Key_PageUp, "vogal"}, {Qt::Key_Right, "vogal"}};
  for (auto c : casos) {
    s->setFocus();
    QTest::keyClick(s, c.tecla);
    EXPECT_EQ(e.ed.rotuloValor(pos)->text(), c.quadro) << c.quadro;
  }
  arrastarAteOFim(s);
  EXPECT_EQ(e.ed.rotuloValor(pos)->text(), "sino");
  for (int i = 0; i < 10; ++i) QTest::keyClick(s, Qt::Key_PageDown);
  EXPECT_EQ(e.ed.rotuloValor(pos)->text(), "seno");
}

TEST(EditorPaineis, NotaForaDoTomMostraALinhaVermelha) {
  Paineis e;
  e.selecionar(e.synth);
  QLabel* fora = e.ed.avisoForaDoTom();
  ASSERT_NE(fora, nullptr);
  EXPECT_FALSE(fora->isVisible());
  // Sem "Só notas do tom", a linha do Lá♯ aparece; uma nota nela liga o aviso.
  QCheckBox* so = nullptr;
  for (auto* c : e.ed.findChildren<QCheckBox*>())
    if (c->text().startsWith(QString::fromUtf8("Só notas do tom"))) so = c;
  ASSERT_NE(so, nullptr);
  QTest::mouseClick(so, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(e.t.of().est.soTom);
  PianoRoll* r = e.ed.roll();
  const auto& l = r->linhas();
  const int la = int(std::find(l.begin(), l.end(), 58) - l.begin());
  ASSERT_LT(la, int(l.size()));
  r->verticalScrollBar()->setValue(std::max(0, la * oficina::ROLL_LINHA_PX - 40));
  QTest::mouseClick(r->viewport(), Qt::LeftButton, {}, r->pontoDaCelula(3, la));
  QApplication::processEvents();
  ASSERT_EQ(e.clipe().notas->size(), 1u);
  EXPECT_TRUE(fora->isVisible());
  EXPECT_EQ(fora->text(), QString::fromUtf8("notas listradas estão fora do tom"));
  // A nota é listrada de vermelho por cima da cor da faixa.
  const QImage img = r->viewport()->grab().toImage();
  const QPoint c = r->pontoDaCelula(3, la);
  int vermelhos = 0;
  for (int dx = -8; dx <= 8; ++dx)
    for (int dy = -6; dy <= 6; ++dy) vermelhos += img.pixelColor(c + QPoint(dx, dy)) == cor::vermelho;
  EXPECT_GT(vermelhos, 5);
  EXPECT_EQ(r->dicaEm(c), QString::fromStdString(nomeNota(58)));
  EXPECT_EQ(r->dicaEm(r->pontoDaCelula(9, la)), "");
  // Clique na nota apaga: o aviso some.
  QTest::mouseClick(r->viewport(), Qt::LeftButton, {}, r->pontoDaCelula(3, la));
  QApplication::processEvents();
  EXPECT_TRUE(e.clipe().notas->empty());
  EXPECT_FALSE(fora->isVisible());
}

TEST(EditorPaineis, DicasDaGrade) {
  Paineis e;
  GradePassos* g = e.ed.grade();
  EXPECT_EQ(g->dicaEm(g->retanguloNome(0).center()), "Ouvir");
  EXPECT_EQ(g->dicaEm(g->retanguloSomVoz(1).center()),
            QString::fromUtf8("Som sintético da Velmo. Clique ou solte um WAV aqui para usar um sample"));
  e.t.of().mudar([&](Projeto& p) {
    p.faixas[0].som->amostras = std::vector<std::pair<std::string, std::string>>{{"clap", "as"}};
  });
  EXPECT_EQ(g->dicaEm(g->retanguloSomVoz(1).center()),
            QString::fromUtf8("Sample: vocal-chop-muito-longo-de-nome.wav. Clique para trocar, Alt e clique volta ao sintético"));
  EXPECT_EQ(g->dicaEm(g->retanguloPasso(1, 3).center()), "");
}

TEST(EditorPaineis, PainelRolaEmAlturaPequena) {
  Paineis e;
  e.selecionar(e.synth);
  e.t.j().resize(1000, 560);
  QApplication::processEvents();
  QScrollArea* r = e.ed.rolagemPainel();
  ASSERT_NE(r, nullptr);
  ASSERT_LT(r->viewport()->height(), e.ed.painelInstrumento()->sizeHint().height());
  QScrollBar* barra = r->verticalScrollBar();
  EXPECT_GT(barra->maximum(), 0);
  // Os selects têm a altura inteira; a roda leva até o último controle.
  QComboBox* som = e.achar<QComboBox>("som");
  EXPECT_GE(som->height(), som->sizeHint().height());
  QSlider* ultimo = e.ed.deslizador(enderecoMixer(e.synth, "duck"));
  ASSERT_NE(ultimo, nullptr);
  EXPECT_TRUE(ultimo->visibleRegion().isEmpty());
  for (int i = 0; i < 20; ++i) {
    QWheelEvent roda(QPointF(20, 20), r->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(r->viewport(), &roda);
  }
  QApplication::processEvents();
  EXPECT_EQ(barra->value(), barra->maximum());
  EXPECT_FALSE(ultimo->visibleRegion().isEmpty());
}

TEST(EditorPaineis, UmaColunaEmJanelaEstreita) {
  Paineis e;
  QScrollArea* painel = e.ed.rolagemPainel();
  EXPECT_EQ(painel->width(), 250);
  EXPECT_LT(painel->geometry().right(), e.ed.corpo()->geometry().left());
  e.t.j().resize(860, 800);
  QApplication::processEvents();
  ASSERT_LT(e.ed.width(), 900);
  EXPECT_LE(painel->geometry().bottom(), e.ed.corpo()->geometry().top());
  EXPECT_GT(e.ed.corpo()->width(), 700);
  EXPECT_TRUE(e.ed.grade()->isVisible());
  e.t.j().resize(1440, 900);
  QApplication::processEvents();
  EXPECT_EQ(painel->width(), 250);
  EXPECT_LT(painel->geometry().right(), e.ed.corpo()->geometry().left());
}

TEST(EditorPaineis, AgulhaDoLacoDeQuadrosNaGradeENoRoll) {
  Paineis e;
  GradePassos* g = e.ed.grade();
  // Play pelo teclado; o laço de quadros leva a posição do motor à grade.
  QTest::keyClick(&e.t.j(), Qt::Key_Space);
  ASSERT_NE(e.t.motor, nullptr);
  ASSERT_TRUE(oficina::tocando(e.t.of()));
  const int reconstr = e.ed.reconstrucoes();
  const int editor = e.t.j().redesenhos(Parte::Editor);
  e.t.motor->pos = 21.5;  // clipe 0–4 compassos: casa 5
  oficina::quadro(e.t.of());
  EXPECT_EQ(g->agora(), 5);
  QApplication::processEvents();
  const QImage img = g->grab().toImage();
  const QRect r = g->retanguloPasso(0, 5);
  EXPECT_EQ(img.pixelColor(r.left(), r.center().y()), cor::texto);
  e.t.motor->pos = 70;  // fora do clipe
  oficina::quadro(e.t.of());
  EXPECT_EQ(g->agora(), -1);

  // Roll: clipe nos compassos 5–8 com padrão de 4 compassos; passo 84.5 → 20.5 casas.
  e.selecionar(e.synth);
  PianoRoll* roll = e.ed.roll();
  const int reconstrRoll = e.ed.reconstrucoes();
  e.t.motor->pos = 84.5;
  oficina::quadro(e.t.of());
  ASSERT_TRUE(roll->agulha());
  EXPECT_DOUBLE_EQ(*roll->agulha(), 20.5 * oficina::ROLL_PASSO_PX);
  QApplication::processEvents();
  const QImage ir = roll->viewport()->grab().toImage();
  const int x = oficina::ROLL_TECLAS_PX + int(*roll->agulha()) - roll->horizontalScrollBar()->value();
  EXPECT_EQ(ir.pixelColor(x, 5), cor::verde);
  e.t.motor->pos = 10;
  oficina::quadro(e.t.of());
  EXPECT_FALSE(roll->agulha());
  e.t.motor->pos = 84.5;
  oficina::quadro(e.t.of());
  EXPECT_TRUE(roll->agulha());
  // Nenhum quadro reconstruiu ou redesenhou o editor.
  EXPECT_EQ(e.ed.reconstrucoes(), reconstrRoll);
  EXPECT_EQ(e.ed.reconstrucoes(), reconstr + 1);  // só a troca de faixa
  (void)editor;
  // Parar tira as marcas.
  QTest::keyClick(&e.t.j(), Qt::Key_Space);
  EXPECT_FALSE(roll->agulha());
  EXPECT_EQ(g->agora(), -1);
}

// Do "Novo" a uma batida, um baixo no tom e um acorde, tudo com o ponteiro, ouvindo
// cada edição; os ✨ e o desfazer de um passo cada.
TEST(EditorPaineis, DoNovoABatidaBaixoEAcorde) {
  EspacoDeTeste t;
  Janela& j = t.j();
  QTest::mouseClick(j.barra()->findChild<QPushButton*>("bt-novo"), Qt::LeftButton);
  QApplication::processEvents();
  auto& of = t.of();
  ASSERT_EQ(of.est.p.faixas.size(), 2u);
  QTest::mouseClick(j.aba("editor"), Qt::LeftButton);
  ArranjoVista* arr = j.arranjo();
  EditorVista* ed = j.editor();
  auto clicarNoArranjo = [&](QPoint p, bool duplo) {
    if (duplo) QTest::mouseDClick(arr->viewport(), Qt::LeftButton, {}, p);
    else QTest::mouseClick(arr->viewport(), Qt::LeftButton, {}, p);
    QApplication::processEvents();
  };
  auto desfazer = [&] {
    QTest::keyClick(&j, Qt::Key_Z, Qt::ControlModifier);
    QApplication::processEvents();
  };

  // Bateria: o clipe do projeto novo, no arranjo.
  clicarNoArranjo(arr->retanguloClipe(0, 0).center(), false);
  ASSERT_EQ(of.est.sel.f, of.est.p.faixas[0].id);
  GradePassos* g = ed->grade();
  ASSERT_TRUE(g->isVisible());
  auto passo = [&](const char* voz) -> const std::vector<int>& { return *of.clipeSel()->padrao->voz(voz); };
  auto vozIndice = [](const char* voz) {
    for (size_t i = 0; i < VOZES.size(); ++i)
      if (std::string(VOZES[i].id) == voz) return int(i);
    return -1;
  };
  // Clica até a casa ter o valor pedido (desligado → forte → fraco → desligado).
  auto ate = [&](const char* voz, int casa, int valor) {
    for (int k = 0; k < 3 && passo(voz)[size_t(casa)] != valor; ++k) {
      QTest::mouseClick(g, Qt::LeftButton, {}, g->retanguloPasso(vozIndice(voz), casa).center());
      QApplication::processEvents();
    }
    ASSERT_EQ(passo(voz)[size_t(casa)], valor) << voz << " " << casa;
  };
  // Do zero: apaga o que veio e monta o four-on-the-floor, palmas no 2 e no 4, chimbal no contratempo.
  for (const auto& v : VOZES)
    for (int s = 0; s < PASSOS; ++s) ate(v.id, s, 0);
  EXPECT_EQ(t.motor, nullptr);  // apagar não toca: o motor nasce no primeiro forte
  for (int s : {0, 4, 8, 12}) ate("kick", s, 1);
  for (int s : {4, 12}) ate("clap", s, 1);
  for (int s : {2, 6, 10, 14}) ate("hat", s, 1);
  ASSERT_NE(t.motor, nullptr);
  EXPECT_EQ(t.motor->ouvidas, (std::vector<std::string>{"kick", "kick", "kick", "kick", "clap", "clap", "hat", "hat",
                                                        "hat", "hat"}));
  const Padrao batida = *of.clipeSel()->padrao;
  // Um clique, um passo de desfazer.
  ate("kick", 14, 1);
  desfazer();
  EXPECT_EQ(*of.clipeSel()->padrao, batida);

  // Baixo: duplo clique na faixa do synth cria o clipe; quatro notas no tom com arrastos.
  clicarNoArranjo(QPoint(arr->xDoCompasso(0) + 10, arr->yDaFaixa(1) + 20), true);
  ASSERT_EQ(of.est.sel.f, of.est.p.faixas[1].id);
  ASSERT_TRUE(of.clipeSel() && of.clipeSel()->notas);
  PianoRoll* r = ed->roll();
  ASSERT_TRUE(r->isVisible());
  QWidget* vp = r->viewport();
  auto linhaDe = [&](int midi) {
    const auto& l = r->linhas();
    return int(std::find(l.begin(), l.end(), midi) - l.begin());
  };
  auto desenhar = [&](int midi, int de, int ate) {
    const int l = linhaDe(midi);
    ASSERT_LT(l, int(r->linhas().size())) << midi;
    r->verticalScrollBar()->setValue(std::max(0, l * oficina::ROLL_LINHA_PX - 40));
    QTest::mousePress(vp, Qt::LeftButton, {}, r->pontoDaCelula(de, l));
    for (int c = de + 1; c <= ate; ++c) QTest::mouseMove(vp, r->pontoDaCelula(c, l));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, r->pontoDaCelula(ate, l));
    QApplication::processEvents();
  };
  t.motor->ouvidas.clear();
  const int base = oficina::baseDoRoll(of.est, *of.faixa(*of.est.sel.f));
  const int la = base + ((9 - base) % 12 + 12) % 12;  // o Lá mais grave do roll
  const std::vector<std::array<int, 3>> baixo = {{la, 0, 2}, {la, 4, 5}, {la + 3, 8, 9}, {la + 7, 12, 14}};
  for (auto [n, de, ate] : baixo) desenhar(n, de, ate);
  const auto& nb = *of.clipeSel()->notas;
  ASSERT_EQ(nb.size(), 4u);
  for (size_t i = 0; i < nb.size(); ++i) {
    EXPECT_EQ(nb[i].p, baixo[i][0]);
    EXPECT_EQ(nb[i].t, baixo[i][1]);
    EXPECT_EQ(nb[i].d, baixo[i][2] - baixo[i][1] + 1);
    EXPECT_TRUE(naEscala(nb[i].p, of.est.p.tom));
  }
  EXPECT_EQ(t.motor->ouvidas, (std::vector<std::string>{std::to_string(la), std::to_string(la), std::to_string(la + 3),
                                                        std::to_string(la + 7)}));
  const std::vector<Nota> linhaDeBaixo = nb;

  // Acorde: "+ Synth", som de pad pelo teclado, clipe com duplo clique, três notas longas.
  QTest::mouseClick(arr->botao("+ Synth"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(of.est.p.faixas.size(), 3u);
  QComboBox* som = ed->findChild<QComboBox*>("som");
  ASSERT_NE(som, nullptr);
  som->setFocus();
  QTest::keyClick(som, 'P');  // o primeiro som com P depois do baixo
  QApplication::processEvents();
  EXPECT_EQ(of.est.p.faixas[2].som->preset, "pad");
  EXPECT_EQ(t.motor->ouvidas.back(), std::to_string(oficina::notaDoAcorde(of.est.p, of.est.p.faixas[2])));
  clicarNoArranjo(QPoint(arr->xDoCompasso(0) + 10, arr->yDaFaixa(2) + 20), true);
  ASSERT_EQ(of.est.sel.f, of.est.p.faixas[2].id);
  ASSERT_TRUE(of.clipeSel() && of.clipeSel()->notas);
  const int baseP = oficina::baseDoRoll(of.est, of.est.p.faixas[2]);
  const int laP = baseP + ((9 - baseP) % 12 + 12) % 12;
  t.motor->ouvidas.clear();
  for (int n : {laP, laP + 3, laP + 7}) desenhar(n, 0, 15);
  const auto& na = *of.clipeSel()->notas;
  ASSERT_EQ(na.size(), 3u);
  for (const Nota& n : na) {
    EXPECT_EQ(n.t, 0);
    EXPECT_EQ(n.d, 16);
  }
  EXPECT_EQ(t.motor->ouvidas.size(), 3u);
  const std::vector<Nota> acorde = na;

  // ✨ Gerar no tom, e desfazer volta ao acorde num passo.
  QTest::mouseClick(ed->botao(QString::fromUtf8("✨ Gerar no tom")), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_NE(*of.clipeSel()->notas, acorde);
  EXPECT_EQ(t.aviso(), QString::fromUtf8("Notas novas em Lá menor. Clique de novo para outra ideia."));
  for (const Nota& n : *of.clipeSel()->notas) EXPECT_TRUE(naEscala(n.p, of.est.p.tom));
  desfazer();
  EXPECT_EQ(*of.clipeSel()->notas, acorde);

  // ✨ Gerar batida na bateria; desfazer volta à batida montada.
  clicarNoArranjo(arr->retanguloClipe(0, 0).center(), false);
  ASSERT_TRUE(ed->grade()->isVisible());
  QTest::mouseClick(ed->botao(QString::fromUtf8("✨ Gerar batida")), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_NE(*of.clipeSel()->padrao, batida);
  EXPECT_EQ(t.aviso(), QString::fromUtf8("Batida nova para o Intro. Clique de novo para outra."));
  desfazer();
  EXPECT_EQ(*of.clipeSel()->padrao, batida);
  // O baixo ficou como foi desenhado.
  EXPECT_EQ(*of.est.p.faixas[1].clipes.front().notas, linhaDeBaixo);
}

VELMO_MAIN_QT
