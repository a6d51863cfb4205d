// O que o primeiro teste com gente achou na janela: listas ilegíveis, barra de cima em duas
// linhas e botões cortados, a coluna dos cabeçalhos, a faixa nova fora da vista, os
// diálogos de arquivo em inglês e sem filtro, e a pasta lembrada depois de uma falha.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QScrollBar>

#include "apoio_ui.h"
#include "ui/arranjo_vista.h"
#include "ui/traducoes.h"

using namespace velmo;
using namespace velmo::ui;
using namespace velmo::ui::teste;

namespace {

// Os controles visíveis da barra e onde estão na janela.
std::vector<std::pair<QWidget*, QRect>> controlesDaBarra(EspacoDeTeste& t) {
  std::vector<std::pair<QWidget*, QRect>> r;
  for (QWidget* w : t.barra().ordem())
    if (w->isVisible()) r.push_back({w, QRect(w->mapTo(&t.j(), QPoint(0, 0)), w->size())});
  return r;
}

void redimensionar(EspacoDeTeste& t, QSize s) {
  t.j().resize(s);
  QApplication::processEvents();
}

}  // namespace

TEST(Aparencia, ListasDoTomLegiveis) {
  EspacoDeTeste t;
  for (QComboBox* c : {t.barra().raiz(), t.barra().modo()}) {
    c->showPopup();
    QAbstractItemView* v = c->view();
    QTRY_VERIFY_WITH_TIMEOUT(v->isVisible(), 1000);
    // Uma linha que não é a atual: fundo escuro do tema e texto claro.
    const int linha = (c->currentIndex() + 1) % c->count();
    const QRect r = v->visualRect(v->model()->index(linha, 0));
    const QImage img = v->viewport()->grab().toImage();
    int claros = 0, escuros = 0;
    for (int x = r.left(); x <= r.right(); ++x)
      for (int y = r.top(); y <= r.bottom(); ++y) {
        const int l = QColor(img.pixel(x, y)).lightness();
        claros += l > 150;
        escuros += l < 40;
      }
    EXPECT_GT(escuros, r.width() * r.height() / 2) << c->objectName().toStdString();
    EXPECT_GT(claros, 8) << c->objectName().toStdString();
    c->hidePopup();
  }
}

TEST(Aparencia, BarraNumaLinhaNaTelaLargaESemFacesCortadas) {
  EspacoDeTeste t;
  for (int largura : {1920}) {
    redimensionar(t, QSize(largura, 1000));
    const auto cs = controlesDaBarra(t);
    for (const auto& [w, r] : cs)
      EXPECT_NEAR(r.center().y(), cs.front().second.center().y(), 12) << largura << " " << w->objectName().toStdString();
  }
  // Estreita: quebra, mas nenhum botão fica menor que a sua face nem sai da janela, e nada
  // se sobrepõe.
  for (QSize s : {QSize(640, 560), QSize(900, 600), QSize(1200, 800)}) {
    redimensionar(t, s);
    const auto cs = controlesDaBarra(t);
    for (const auto& [w, r] : cs) {
      SCOPED_TRACE(w->objectName().toStdString() + " em " + std::to_string(s.width()));
      EXPECT_GE(r.left(), 0);
      EXPECT_LE(r.right(), t.j().width() - 1);
      if (auto* b = qobject_cast<QPushButton*>(w)) EXPECT_GE(b->width(), b->sizeHint().width());
      EXPECT_GE(w->height(), w->sizeHint().height());
    }
    for (size_t i = 0; i < cs.size(); ++i)
      for (size_t j = i + 1; j < cs.size(); ++j)
        EXPECT_FALSE(cs[i].second.intersects(cs[j].second))
            << cs[i].first->objectName().toStdString() << " e " << cs[j].first->objectName().toStdString();
    EXPECT_LE(t.barra().geometry().bottom(), t.j().regiaoDeCima()->geometry().top());
  }
}

TEST(Aparencia, ColunaDosCabecalhosEstreitaAbaixoDe900) {
  EspacoDeTeste t;
  ArranjoVista* a = t.j().arranjo();
  for (auto [largura, cab] : {std::pair{899, 150}, std::pair{900, 196}, std::pair{700, 150}, std::pair{1440, 196}}) {
    SCOPED_TRACE(largura);
    redimensionar(t, QSize(largura, 800));
    EXPECT_EQ(a->cab(), cab);
    EXPECT_EQ(a->cabecalho(0)->width(), cab);
    EXPECT_EQ(a->xDoCompasso(0), cab - a->horizontalScrollBar()->value());
    // Os controles do cabeçalho e do canto da régua cabem na coluna.
    for (QWidget* w : a->cabecalho(0)->findChildren<QWidget*>())
      if (w->isVisibleTo(a->cabecalho(0))) EXPECT_LE(w->geometry().right(), cab - 1) << w->objectName().toStdString();
    for (const char* f : {"−8", "+8", "−", "+", "+ Bateria", "+ Synth", "+ Sampler", "+ Áudio"})
      EXPECT_LE(a->botao(QString::fromUtf8(f))->geometry().right(), cab - 1) << f;
  }
}

TEST(Aparencia, FaixaNovaRolaParaAVistaComALinhaDeAdicionar) {
  EspacoDeTeste t;
  redimensionar(t, QSize(1440, 900));
  ArranjoVista* a = t.j().arranjo();
  auto linhaAddVisivel = [&] {
    // A linha inteira: a primeira fileira de botões em cima, a segunda embaixo.
    QPushButton* cima = a->botao("+ Bateria");
    QPushButton* baixo = a->botao("+ Áudio");
    return cima->mapTo(a->viewport(), QPoint(0, 0)).y() >= ArranjoVista::TOPO &&
           baixo->mapTo(a->viewport(), QPoint(0, baixo->height())).y() <= a->viewport()->height();
  };
  EXPECT_TRUE(linhaAddVisivel());
  for (int i = 0; i < 8; ++i) {
    QTest::mouseClick(a->botao("+ Synth"), Qt::LeftButton);
    const int ultima = int(t.of().est.p.faixas.size()) - 1;
    const int y = a->yDaFaixa(ultima);
    EXPECT_GE(y, ArranjoVista::TOPO) << i;
    EXPECT_LE(y + ArranjoVista::ALT_FAIXA, a->viewport()->height()) << i;
    EXPECT_TRUE(linhaAddVisivel()) << i;
  }
  // Trocar de projeto não rola para o fim.
  a->verticalScrollBar()->setValue(0);
  QTest::mouseClick(t.barra().botao("bt-demo"), Qt::LeftButton);
  EXPECT_EQ(a->verticalScrollBar()->value(), 0);
}

TEST(Aparencia, SalvarComFiltroEAPastaSoMudaQuandoSalvou) {
  EXPECT_EQ(filtroParaSalvar("/x/Minha faixa.velmodaw"), "Projeto Velmo DAW (*.velmodaw);;Todos os arquivos (*)");
  EXPECT_EQ(filtroParaSalvar("/x/a 124BPM.mid"), "MIDI (*.mid);;Todos os arquivos (*)");
  EXPECT_EQ(filtroParaSalvar("/x/a 124BPM 8A stems.zip"), "Arquivo ZIP (*.zip);;Todos os arquivos (*)");

  EspacoDeTeste t;
  const std::string boa = t.pasta + "/boa";
  std::filesystem::create_directories(boa);
  t.destino = boa + "/a.velmodaw";
  QTest::mouseClick(t.barra().botao("bt-salvar"), Qt::LeftButton);
  EXPECT_EQ(t.aviso(), "Projeto salvo com os áudios dentro.");
  QTest::mouseClick(t.barra().botao("bt-salvar"), Qt::LeftButton);
  EXPECT_EQ(QFileInfo(QString::fromStdString(t.propostos.back())).absolutePath(), QString::fromStdString(boa));
  // Uma pasta que não existe: a escrita falha e a proposta seguinte continua na boa.
  t.destino = t.pasta + "/nao-existe/b.velmodaw";
  QTest::mouseClick(t.barra().botao("bt-salvar"), Qt::LeftButton);
  EXPECT_TRUE(t.aviso().startsWith("Não consegui salvar: ")) << t.aviso().toStdString();
  QTest::mouseClick(t.barra().botao("bt-salvar"), Qt::LeftButton);
  EXPECT_EQ(QFileInfo(QString::fromStdString(t.propostos.back())).absolutePath(), QString::fromStdString(boa));
}

TEST(Aparencia, DialogosDoQtEmPortugues) {
  ASSERT_TRUE(carregarTraducoesDoQt(*QCoreApplication::instance()));
  // Textos do próprio diálogo de arquivos do Qt.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "File &name:"), "File &name:");
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Files of type:"), "Files of type:");
  QFileDialog d(nullptr, "Salvar");
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.show();
  QApplication::processEvents();
  bool achouIngles = false;
  for (auto* b : d.findChildren<QPushButton*>())
    if (b->isVisible() && (b->text() == "&Save" || b->text() == "Cancel")) achouIngles = true;
  EXPECT_FALSE(achouIngles);
}

VELMO_MAIN_QT
