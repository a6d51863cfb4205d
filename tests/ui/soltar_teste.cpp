// Arquivos soltos na janela (QDropEvent de verdade, com URLs de arquivos, nos widgets de
// verdade) e os seletores de áudio: a decodificação e as detecções de verdade, no pool de
// threads do Qt, com áudio gerado pelo sox e baterias do hydrogen-drumkits.
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apoio_ui.h"
#include "grafo/grafo.h"
#include "motor/wav.h"
#include "oficina/importar.h"
#include "projeto/arquivo.h"
#include "ui/arranjo_vista.h"
#include "ui/editor_vista.h"
#include "ui/espaco.h"
#include "ui/soltar.h"

using namespace velmo;
using namespace velmo::ui;
namespace fs = std::filesystem;

namespace {

const fs::path KICK = "/usr/share/hydrogen/data/drumkits/HardElectro1/HardHse_K_02.flac";

struct Janelao {
  std::string pasta = oficina::teste::pastaTemporaria();
  oficina::MotorFalso* motor = nullptr;
  std::unique_ptr<Espaco> e;
  std::optional<std::string> aEscolher;
  int dialogos = 0;
  std::string bateria, sampler, audio;

  Janelao() {
    OpcoesEspaco op;
    op.caminhoArmazem = pasta + "/velmo-daw.sqlite";
    op.relogio = std::make_unique<oficina::RelogioFalso>();
    op.trabalhos = oficina::trabalhosQt();
    op.audio.decodificar = [](const Bytes& b) { return grafo::decodificar(b); };
    op.audio.picos = [](const grafo::BufferAudio& b) {
      return std::make_shared<const std::vector<float>>(velmo::picos(b));
    };
    op.audio.criarMotor = [this](const Amostras&, std::string&) -> std::unique_ptr<oficina::MotorOficina> {
      auto m = std::make_unique<oficina::MotorFalso>();
      motor = m.get();
      return m;
    };
    e = std::make_unique<Espaco>(std::move(op));
    j().dialogoAudio = [this]() -> std::optional<std::string> {
      ++dialogos;
      return aEscolher;
    };
    e->iniciar();
    Projeto p = projetoVazio();
    p.bpm = 124;
    p.faixas = {faixaNova("bateria", 0), faixaNova("sampler", 1), faixaNova("audio", 2)};
    p.faixas[0].clipes.push_back(clipeNovo(p.faixas[0], 0, 4));
    bateria = p.faixas[0].id, sampler = p.faixas[1].id, audio = p.faixas[2].id;
    of().est.p = std::move(p);
    of().est.sel = {bateria, of().est.p.faixas[0].clipes[0].id};
    of().est.px = 26;
    of().est.aba = "editor";
    of().historia = Historia();
    j().resize(1440, 900);
    j().show();
    j().tudo();
    QApplication::processEvents();
  }
  ~Janelao() {
    e.reset();
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
  Janela& j() { return e->janela(); }
  oficina::Oficina& of() { return e->oficina(); }
  Projeto& p() { return of().est.p; }
  ArranjoVista& arr() { return *j().arranjo(); }
  Soltar& soltar() { return *j().soltar(); }
  int indice(const std::string& id) {
    for (size_t i = 0; i < p().faixas.size(); ++i)
      if (p().faixas[i].id == id) return int(i);
    return -1;
  }
  QPoint raia(int f, double b) { return {arr().xDoCompasso(0) + int(std::lround(b * 26)), arr().yDaFaixa(f) + 27}; }

  void esperar() {
    QElapsedTimer t;
    t.start();
    while (oficina::importando(of()) && t.elapsed() < 30000) QTest::qWait(5);
    QApplication::processEvents();
    ASSERT_FALSE(oficina::importando(of()));
  }
  std::string cliques(const std::string& nome, double periodo, int n) {
    const std::string c = pasta + "/" + nome;
    const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + c + "' synth 0.03 sine 1200 fade 0 0.03 0.025 pad 0 " +
                            std::to_string(periodo - 0.03) + " repeat " + std::to_string(n - 1) + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return c;
  }
  std::string tom(const std::string& nome, double hz, double segundos) {
    const std::string c = pasta + "/" + nome;
    const std::string cmd = "sox -n -r 44100 -c 1 -b 16 '" + c + "' synth " + std::to_string(segundos) +
                            " sawtooth " + std::to_string(hz) + " fade 0.005 " + std::to_string(segundos) +
                            " 0.05 vol 0.5 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return c;
  }

  // Um arrasto de arquivos inteiro: entra, passa e solta no widget, no ponto dele.
  void soltarEm(QWidget* w, QPoint ponto, const std::vector<std::string>& arquivos) {
    QMimeData m;
    QList<QUrl> urls;
    for (const auto& a : arquivos) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(a)));
    m.setUrls(urls);
    QDragEnterEvent entra(ponto, Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &entra);
    EXPECT_TRUE(entra.isAccepted());
    EXPECT_TRUE(soltar().sobreposicao()->isVisible());
    QDragMoveEvent passa(ponto, Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &passa);
    EXPECT_TRUE(passa.isAccepted());
    QDropEvent solta(QPointF(ponto), Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &solta);
    EXPECT_TRUE(solta.isAccepted());
    EXPECT_FALSE(soltar().sobreposicao()->isVisible());
    EXPECT_EQ(soltar().contador(), 0);
    esperar();
  }
};

}  // namespace

// A sobreposição aparece enquanto há entradas sem saída, e some na última saída.
TEST(Soltar, ContadorESobreposicao) {
  Janelao t;
  QMimeData m;
  m.setUrls({QUrl::fromLocalFile("/tmp/x.wav")});
  QWidget* vp = t.arr().viewport();
  EXPECT_EQ(t.soltar().sobreposicao()->objectName(), "soltar");
  EXPECT_FALSE(t.soltar().sobreposicao()->isVisible());
  QDragEnterEvent entra(QPoint(300, 100), Qt::CopyAction, &m, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &entra);
  EXPECT_TRUE(entra.isAccepted());
  EXPECT_EQ(t.soltar().contador(), 1);
  EXPECT_TRUE(t.soltar().sobreposicao()->isVisible());
  t.j().resize(1300, 850);
  QApplication::processEvents();
  EXPECT_EQ(t.soltar().sobreposicao()->geometry(), t.j().rect());
  // O ponteiro passa pela sobreposição: o que está embaixo continua achável.
  EXPECT_EQ(t.j().childAt(t.arr().viewport()->mapTo(&t.j(), QPoint(300, 100))), vp);
  QDragLeaveEvent sai;
  QApplication::sendEvent(vp, &sai);
  EXPECT_EQ(t.soltar().contador(), 0);
  EXPECT_FALSE(t.soltar().sobreposicao()->isVisible());
  // Um arrasto sem arquivos (texto) não é da janela.
  QMimeData texto;
  texto.setText("oi");
  QDragEnterEvent e(QPoint(300, 100), Qt::CopyAction, &texto, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &e);
  EXPECT_FALSE(t.soltar().sobreposicao()->isVisible());
}

// Dois WAV no espaço vazio, sem faixa de áudio vazia: duas faixas novas, no compasso do cursor.
TEST(Soltar, DoisWavsNoEspacoVazio) {
  Janelao t;
  const std::string a = t.cliques("um.wav", 0.5, 8), b = t.cliques("dois.wav", 0.5, 8);
  t.p().faixas[2].clipes.push_back(clipeNovo(t.p().faixas[2], 30, 2));  // a de áudio já tem clipe
  t.of().est.pos = 5 * 16 + 3;
  t.j().tudo();
  QWidget* vp = t.arr().viewport();
  const QPoint vazio(t.arr().xDoCompasso(10), t.arr().yDaFaixa(2) + ArranjoVista::ALT_FAIXA + 80);
  ASSERT_LT(vazio.y(), vp->height());
  t.soltarEm(vp, vazio, {a, b});
  ASSERT_EQ(t.p().faixas.size(), 5u);
  EXPECT_EQ(t.p().faixas[3].nome, "um");
  EXPECT_EQ(t.p().faixas[4].nome, "dois");
  EXPECT_EQ(t.p().faixas[3].clipes.at(0).ini, 5);
  EXPECT_EQ(t.p().faixas[4].clipes.at(0).ini, 5);
  EXPECT_EQ(t.of().historia.atras().size(), 2u);
  // O clipe aparece no arranjo com a miniatura.
  EXPECT_FALSE(t.arr().retanguloClipe(4, 0).isEmpty());
}

// Uma pasta solta: os áudios de dentro, em ordem de nome, cada um na sua faixa.
TEST(Soltar, PastaInteira) {
  Janelao t;
  const std::string b = t.cliques("b.wav", 0.5, 8), a = t.cliques("a.wav", 0.5, 8);
  const fs::path pasta = fs::path(t.pasta) / "loops";
  fs::create_directories(pasta);
  fs::rename(a, pasta / "a.wav");
  fs::rename(b, pasta / "B.WAV");
  std::ofstream(pasta / "leia-me.txt") << "loops";
  const QPoint vazio(t.arr().xDoCompasso(10), t.arr().yDaFaixa(2) + ArranjoVista::ALT_FAIXA + 80);
  t.soltarEm(t.arr().viewport(), vazio, {pasta.string()});
  ASSERT_EQ(t.p().faixas.size(), 4u);  // a de áudio vazia, depois uma nova
  EXPECT_EQ(t.p().faixas[2].nome, "B");
  EXPECT_EQ(t.p().faixas[3].nome, "a");
}

// Na mesma raia de áudio: os dois no compasso do ponto, o segundo recortando o primeiro.
TEST(Soltar, DoisWavsNumaRaiaDeAudio) {
  Janelao t;
  const std::string a = t.cliques("um.wav", 0.5, 8), b = t.cliques("dois.wav", 0.5, 8);
  t.soltarEm(t.arr().viewport(), t.raia(2, 6.5), {a, b});
  ASSERT_EQ(t.p().faixas.size(), 3u);
  const auto& clipes = t.p().faixas[2].clipes;
  ASSERT_EQ(clipes.size(), 1u);  // o segundo cobriu o primeiro inteiro
  EXPECT_EQ(clipes[0].ini, 6);
  EXPECT_EQ(t.of().est.amostras.por(*clipes[0].amostra)->nome, "dois");
}

// Na raia da bateria (fora das linhas de voz): clipe de áudio no compasso, na primeira
// faixa de áudio vazia.
TEST(Soltar, AudioNaRaiaDaBateriaViraClipe) {
  Janelao t;
  const std::string a = t.cliques("loop 124bpm.wav", 60.0 / 124, 16);
  t.soltarEm(t.arr().viewport(), t.raia(0, 12.2), {a});
  const auto& clipes = t.p().faixas[2].clipes;
  ASSERT_EQ(clipes.size(), 1u);
  EXPECT_EQ(clipes[0].ini, 12);
  EXPECT_EQ(t.p().faixas[0].clipes.size(), 1u);
  EXPECT_EQ(t.j().aviso()->text().toStdString().rfind("loop 124bpm: 124 BPM (pelo nome do arquivo)", 0), 0u);
}

// Um projeto solto junto com áudio: abre o projeto e ignora o áudio.
TEST(Soltar, ProjetoAbreEIgnoraOAudio) {
  Janelao t;
  Projeto outro = projetoVazio();
  outro.nome = "Outra faixa";
  const std::string proj = t.pasta + "/outra.VELMODAW";
  ASSERT_TRUE(escreverArquivoAtomico(proj, arquivoProjeto(outro, Amostras{})).empty());
  const std::string a = t.cliques("um.wav", 0.5, 8);
  t.soltarEm(t.arr().viewport(), t.raia(2, 1), {proj, a});
  EXPECT_EQ(t.p().nome, "Outra faixa");
  EXPECT_TRUE(t.of().est.amostras.empty());
}

// Um bumbo solto na linha "Clap" da grade de passos vai para a voz clap da bateria selecionada.
TEST(Soltar, BumboNaLinhaDaVoz) {
  ASSERT_TRUE(fs::exists(KICK)) << "instale hydrogen-drumkits (scripts/instalar-dependencias.sh)";
  Janelao t;
  GradePassos* g = t.j().editor()->grade();
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(g->isVisible());
  const QPoint clap = g->retanguloPasso(1, 6).center();
  t.soltarEm(g, clap, {KICK.string()});
  const Faixa& f = t.p().faixas[0];
  ASSERT_TRUE(f.som && f.som->amostras);
  ASSERT_EQ(f.som->amostras->size(), 1u);
  EXPECT_EQ(f.som->amostras->at(0).first, "clap");
  EXPECT_EQ(t.j().aviso()->text().toStdString(), "Clap: HardHse_K_02. Afinação e decaimento valem para ele também.");
}

// Na raia do sampler, ou em qualquer ponto do editor de um sampler: o som do sampler.
TEST(Soltar, SomNoSampler) {
  Janelao t;
  const std::string la = t.tom("la.wav", 220, 2.0), mi = t.tom("mi.wav", 329.63, 0.8);
  t.soltarEm(t.arr().viewport(), t.raia(1, 3), {la});
  const Faixa* s = t.of().faixa(t.sampler);
  ASSERT_TRUE(s->som && s->som->amostra && *s->som->amostra);
  EXPECT_EQ(*s->som->raiz, 57);
  EXPECT_EQ(s->nome, "la");
  EXPECT_TRUE(s->clipes.empty());
  EXPECT_EQ(t.of().est.sel.f, t.sampler);
  // Agora o sampler está selecionado: o editor inteiro é alvo.
  t.j().tudo();
  QApplication::processEvents();
  QWidget* painel = t.j().editor()->painelInstrumento();
  ASSERT_TRUE(painel->isVisible());
  t.soltarEm(painel, QPoint(20, 20), {mi});
  s = t.of().faixa(t.sampler);
  EXPECT_EQ(*s->som->raiz, 64);
  EXPECT_EQ(*s->som->modo, ModoSampler::UmTiro);
  EXPECT_EQ(t.p().faixas[2].clipes.size(), 0u);
}

// Os seletores de áudio: "+ Áudio", o duplo clique na raia de áudio, o rótulo do som da
// voz e "Carregar som" levam o arquivo escolhido ao destino de cada um.
TEST(Soltar, SeletoresDeAudio) {
  ASSERT_TRUE(fs::exists(KICK)) << "instale hydrogen-drumkits (scripts/instalar-dependencias.sh)";
  Janelao t;
  const std::string a = t.cliques("loop 124bpm.wav", 60.0 / 124, 16);
  // "+ Áudio": no compasso do cursor, na primeira faixa de áudio vazia.
  t.of().est.pos = 3 * 16;
  t.aEscolher = a;
  QTest::mouseClick(t.arr().botao("+ Áudio"), Qt::LeftButton);
  t.esperar();
  EXPECT_EQ(t.dialogos, 1);
  ASSERT_EQ(t.p().faixas[2].clipes.size(), 1u);
  EXPECT_EQ(t.p().faixas[2].clipes[0].ini, 3);
  // Duplo clique na raia de áudio: naquela raia e compasso.
  QTest::mouseDClick(t.arr().viewport(), Qt::LeftButton, {}, t.raia(2, 20.5));
  t.esperar();
  EXPECT_EQ(t.dialogos, 2);
  ASSERT_EQ(t.p().faixas[2].clipes.size(), 2u);
  EXPECT_EQ(t.p().faixas[2].clipes[1].ini, 20);
  // Cancelar não muda nada.
  t.aEscolher.reset();
  const std::string antes = textoProjeto(t.p());
  QTest::mouseClick(t.arr().botao("+ Áudio"), Qt::LeftButton);
  t.esperar();
  EXPECT_EQ(textoProjeto(t.p()), antes);
  // O rótulo do som da voz Hat.
  t.of().est.sel = {t.bateria, t.p().faixas[0].clipes[0].id};
  t.j().tudo();
  QApplication::processEvents();
  GradePassos* g = t.j().editor()->grade();
  ASSERT_TRUE(g && g->isVisible());
  t.aEscolher = KICK.string();
  QTest::mouseClick(g, Qt::LeftButton, {}, g->retanguloSomVoz(2).center());
  t.esperar();
  const Faixa& b = t.p().faixas[0];
  ASSERT_TRUE(b.som && b.som->amostras && b.som->amostras->size() == 1);
  EXPECT_EQ(b.som->amostras->at(0).first, "hat");
  // "Carregar som" do sampler.
  t.of().est.sel = {t.sampler, std::nullopt};
  t.j().tudo();
  QApplication::processEvents();
  QPushButton* carregar = t.j().editor()->findChild<QPushButton*>("carregarSom");
  ASSERT_NE(carregar, nullptr);
  t.aEscolher = t.tom("la.wav", 220, 2.0);
  QTest::mouseClick(carregar, Qt::LeftButton);
  t.esperar();
  EXPECT_EQ(*t.of().faixa(t.sampler)->som->raiz, 57);
}

VELMO_MAIN_QT
