// velmo-daw --captura: o programa de verdade, sem tela, fotografa a janela e sai.
#include <QImage>
#include <QProcess>

#include "apoio_ui.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;

namespace {
// Path to the built program under VELMO_BIN_DIR. Each test skips when no file exists there.
QString programa() { return QString(VELMO_BIN_DIR) + "/src/app/velmo-daw"; }

// Result of one run: the exit code, or -1 when the process did not exit normally, plus everything
// it wrote to stderr.
struct Saida {
  int codigo;
  QString erro;
};

// Runs the program with no screen by using Qt's offscreen platform. VELMO_DADOS points at the
// given folder, so the program's data, such as velmo-daw.sqlite, lands in the test's temporary
// folder. It waits at most 30 s for the process to finish.
Saida rodar(const QStringList& args, const std::string& dados) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("VELMO_DADOS", QString::fromStdString(dados));
  p.setProcessEnvironment(env);
  p.start(programa(), args);
  p.waitForFinished(30000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}
}  // namespace

TEST(Captura, JanelaInteiraComProjetoEAba) {
  if (!QFileInfo::exists(programa())) GTEST_SKIP() << "velmo-daw não foi compilado";
  const std::string pasta = oficina::teste::pastaTemporaria();
  Projeto p = projetoDemo();
  p.nome = "Captura";
  const std::string arq = pasta + "/c.velmodaw";
  // The project file must exist before the program opens it. An empty string from
  // escreverArquivoAtomico counts as success.
  ASSERT_EQ(escreverArquivoAtomico(arq, arquivoProjeto(p, Amostras{})), "");
  const QString png = QString::fromStdString(pasta + "/janela.png");
  // Opens the saved project on the mixer tab and writes the window image to png.
  auto s = rodar({"--captura", png, "--projeto", QString::fromStdString(arq), "--aba", "mixer"}, pasta);
  ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
  EXPECT_TRUE(s.erro.contains("primeira pintura em")) << s.erro.toStdString();
  QImage img(png);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(1440, 900));
  // Tema escuro: o fundo da região de cima é #0e1013.
  EXPECT_EQ(img.pixelColor(720, 300), QColor("#0e1013"));
  // O projeto aberto virou o salvamento automático.
  Armazem a(pasta + "/velmo-daw.sqlite");
  // Reads back the autosave from the database the program created in pasta.
  auto r = a.lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto).nome, "Captura");

  // An unknown tab name must end the run with exit code 1 and an error message naming the problem.
  auto ruim = rodar({"--captura", png, "--aba", "piano"}, pasta);
  EXPECT_EQ(ruim.codigo, 1);
  EXPECT_TRUE(ruim.erro.contains("aba desconhecida")) << ruim.erro.toStdString();
  std::filesystem::remove_all(pasta);
}

// --vivo troca o arranjo pela grade de slots.
TEST(Captura, AoVivoMostraAGradeNoLugarDoArranjo) {
  if (!QFileInfo::exists(programa())) GTEST_SKIP() << "velmo-daw não foi compilado";
  const std::string pasta = oficina::teste::pastaTemporaria();
  const QString arranjo = QString::fromStdString(pasta + "/arranjo.png"), vivo = QString::fromStdString(pasta + "/vivo.png");
  auto a = rodar({"--captura", arranjo}, pasta);
  ASSERT_EQ(a.codigo, 0) << a.erro.toStdString();
  auto v = rodar({"--captura", vivo, "--vivo"}, pasta);
  ASSERT_EQ(v.codigo, 0) << v.erro.toStdString();
  QImage ia(arranjo), iv(vivo);
  ASSERT_FALSE(ia.isNull());
  ASSERT_FALSE(iv.isNull());
  // Counts differing pixels, sampled every 4th row and column in rows [y0, y1). For 120–400 that
  // is 70 rows × 360 columns = 25 200 samples, so more than 2000 means about 8% of the band
  // changed.
  auto diferentes = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y += 4)
      for (int x = 0; x < 1440; x += 4) n += ia.pixel(x, y) != iv.pixel(x, y);
    return n;
  };
  EXPECT_GT(diferentes(120, 400), 2000);  // a região de cima mudou
  std::filesystem::remove_all(pasta);
}

// Without --captura the program keeps running. A SIGTERM must still end it through the event loop
// with exit code 0, not kill it.
TEST(Captura, SigtermSaiPeloLacoDeEventos) {
  if (!QFileInfo::exists(programa())) GTEST_SKIP() << "velmo-daw não foi compilado";
  const std::string pasta = oficina::teste::pastaTemporaria();
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("VELMO_DADOS", QString::fromStdString(pasta));
  p.setProcessEnvironment(env);
  p.start(programa(), {});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Espera a janela existir: o banco local nasce no início.
  for (int i = 0; i < 200 && !QFileInfo::exists(QString::fromStdString(pasta + "/velmo-daw.sqlite")); ++i)
    QTest::qWait(25);
  // Extra margin after the database file appears, so the window is up before the signal arrives.
  QTest::qWait(300);
  p.terminate();  // SIGTERM
  ASSERT_TRUE(p.waitForFinished(10000));
  // NormalExit shows the program returned by itself instead of dying from the signal.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  std::filesystem::remove_all(pasta);
}

VELMO_MAIN_QT
