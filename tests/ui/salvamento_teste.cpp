// O salvamento automático na janela: com o disco cheio o aviso aparece uma vez (e outra
// quando volta a salvar); um registro salvo ilegível é guardado à parte e o aviso diz onde.
// Disco cheio: limite de tamanho de arquivo do processo (RLIMIT_FSIZE), SIGXFSZ ignorado.
#include <signal.h>
#include <sys/resource.h>

#include "../projeto/disco_limitado.h"
#include "apoio_ui.h"
#include "projeto/demo.h"
#include "ui/barra_topo.h"
#include "ui/janela.h"

using namespace velmo;
using namespace velmo::ui;
namespace fs = std::filesystem;

namespace {

using velmo::teste::DiscoLimitado;

// Uma janela de verdade sobre o banco da pasta dada (preparado antes pelo teste).
struct JanelaSobre {
  explicit JanelaSobre(const std::string& pasta) {
    OpcoesEspaco op;
    op.caminhoArmazem = pasta + "/velmo-daw.sqlite";
    auto r = std::make_unique<oficina::RelogioFalso>();
    relogio = r.get();
    op.relogio = std::move(r);
    op.audio.decodificar = oficina::teste::decodificarFalso;
    e = std::make_unique<Espaco>(std::move(op));
    e->iniciar();
    e->janela().resize(1440, 900);
    e->janela().show();
    QApplication::processEvents();
  }
  QString aviso() { return e->janela().aviso()->isVisible() ? e->janela().aviso()->text() : QString(); }
  // Renomeia pela barra, com teclas, e deixa o salvamento automático vencer.
  void renomear(const QString& nome) {
    QLineEdit* campo = e->janela().barra()->nome();
    campo->setFocus();
    campo->selectAll();
    QTest::keyClick(campo, Qt::Key_Backspace);
    QTest::keyClicks(campo, nome);
    QTest::keyClick(campo, Qt::Key_Return);
    relogio->avancar(800);
    QApplication::processEvents();
  }
  oficina::RelogioFalso* relogio = nullptr;
  std::unique_ptr<Espaco> e;
};

}  // namespace

TEST(SalvamentoNaJanela, DiscoCheioAvisaUmaVezEAVolta) {
  const std::string pasta = oficina::teste::pastaTemporaria();
  JanelaSobre j(pasta);
  j.renomear("Antes");
  EXPECT_FALSE(j.aviso().contains("salvamento automático"));
  std::vector<QString> vistos;
  {
    DiscoLimitado cheio(64 * 1024);
    j.e->oficina().est.amostras.inserir(oficina::teste::amostraFalsa("grande", "BOM" + std::string(1 << 20, 'x')));
    j.renomear("Cheio");
    vistos.push_back(j.aviso());
    j.relogio->avancar(15000);  // o aviso some
    QApplication::processEvents();
    j.renomear("Cheio de novo");
    vistos.push_back(j.aviso());
  }
  EXPECT_TRUE(vistos[0].startsWith("O salvamento automático falhou")) << vistos[0].toStdString();
  // O segundo salvamento que falha não repete o aviso.
  EXPECT_FALSE(vistos[1].contains("salvamento automático")) << vistos[1].toStdString();
  j.renomear("Com espaco");
  EXPECT_EQ(j.aviso(), "O salvamento automático voltou a funcionar; o projeto está guardado.");
  j.e.reset();
  EXPECT_EQ(projetoDeTexto(Armazem(pasta + "/velmo-daw.sqlite").lerAtual()->projeto).nome, "Com espaco");
  fs::remove_all(pasta);
}

TEST(SalvamentoNaJanela, RegistroIlegivelGuardadoEAvisado) {
  const std::string pasta = oficina::teste::pastaTemporaria();
  Projeto p = projetoDemo();
  p.nome = "Quase";
  std::string texto = textoProjeto(p);
  texto.pop_back();
  {
    Armazem a(pasta + "/velmo-daw.sqlite");
    Amostras am;
    am.inserir(oficina::teste::amostraFalsa("a", "BOM" + std::string(3 << 20, 'y')));
    ASSERT_TRUE(a.guardarAtual(texto, am));
  }
  {
    JanelaSobre j(pasta);
    EXPECT_EQ(j.e->janela().windowTitle(), "Demo Velmo · Velmo DAW");
    const QString aviso = j.aviso();
    EXPECT_TRUE(aviso.startsWith("Não consegui ler o projeto salvo; comecei pela demo.")) << aviso.toStdString();
    EXPECT_TRUE(aviso.contains(QString::fromStdString(pasta + "/velmo-daw-ilegivel-"))) << aviso.toStdString();
    j.renomear("Novo");
  }
  size_t copias = 0;
  for (auto& e : fs::directory_iterator(pasta))
    if (e.path().filename().string().rfind("velmo-daw-ilegivel-", 0) == 0) {
      ++copias;
      auto r = Armazem(e.path().string()).lerAtual();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->projeto, texto);
      EXPECT_EQ(r->amostras.size(), 1u);
    }
  EXPECT_EQ(copias, 1u);
  fs::remove_all(pasta);
}

VELMO_MAIN_QT
