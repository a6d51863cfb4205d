// O som de verdade com um dispositivo falso: do play ao primeiro som passam só os
// 0,08 s de folga do motor (mais a latência do dispositivo, que o falso não tem).
#include <QFile>
#include <chrono>
#include <thread>

#include "apoio_ui.h"
#include "grafo/grafo.h"
#include "motor/efeitos.h"
#include "motor/render.h"
#include "sistema/audio_real.h"
#include "projeto/demo.h"

using namespace velmo;
using namespace velmo::oficina;

TEST(SomDoSistema, PlayAtePrimeiroSomEDecodificacaoRuim) {
  grafo::DispositivoFalso* disp = nullptr;
  Audio a = sistema::audioDoSistema({[&disp]() -> std::unique_ptr<grafo::Dispositivo> {
    auto d = std::make_unique<grafo::DispositivoFalso>();
    disp = d.get();
    return d;
  }});
  RelogioFalso relogio;
  VistaMuda vista;
  Oficina of(vista, relogio, a, nullptr);
  of.iniciar();
  tocar(of, 0);
  ASSERT_TRUE(tocando(of)) << (vista.avisos.empty() ? "" : vista.avisos.back());
  ASSERT_TRUE(disp);
  std::vector<float> bloco(2 * 128);
  long primeiro = -1;
  for (long f = 0; f < 44100 && primeiro < 0; f += 128) {
    disp->bombear(bloco.data(), 128);
    for (int i = 0; i < 128; ++i)
      if (bloco[2 * i] != 0.0f || bloco[2 * i + 1] != 0.0f) {
        primeiro = f + i;
        break;
      }
  }
  const double seg = primeiro / 44100.0;
  // O atraso fixo da cadeia do master (a antecipação dos compressores) é do motor,
  // igual no render; fora ele e os 0,08 s, no máximo um quantum de arredondamento.
  // O próprio som também começa onde começa no render (o ataque do primeiro golpe).
  // Ao vivo as faixas ainda esperam pela de rack mais lento (a compensação de latência dos
  // efeitos; o render a corta junto com a do master).
  int faixas = 0;
  for (const Faixa& f : of.est.p.faixas) faixas = std::max(faixas, latenciaRack(f, 44100));
  const double mestre = (latenciaMestre(44100) + faixas) / 44100.0;
  OpcoesRender o;
  o.fim = 1;
  o.semente = 1;
  auto r = renderizar(of.est.p, of.est.amostras, o);
  long noRender = 0;
  while (noRender < long(r->frames()) && r->canais[0][noRender] == 0 && r->canais[1][noRender] == 0) ++noRender;
  const double som = noRender / 44100.0;
  std::printf("primeiro som: %.1f ms = folga 80 ms + master %.1f ms + ataque %.1f ms\n", seg * 1000,
              mestre * 1000, som * 1000);
  EXPECT_GE(seg, 0.08 + mestre + som - 128 / 44100.0);
  EXPECT_LE(seg, 0.08 + mestre + som + 128 / 44100.0);
  // O medidor do master enxerga o som.
  double nivel = 0;
  for (int i = 0; i < 40; ++i) {
    disp->bombear(bloco.data(), 128);
    nivel = std::max(nivel, of.motor()->foto().nivelMestre);
  }
  EXPECT_GT(nivel, 0.01);
  parar(of);
  EXPECT_FALSE(tocando(of));

  // Bytes que não são áudio: mensagem, nenhum buffer.
  Bytes lixo(300, 'x');
  auto d = of.decodificar(lixo);
  EXPECT_FALSE(d.buffer);
  EXPECT_FALSE(d.erro.empty());
}

// A saída padrão da máquina: toca quando há dispositivo, senão avisa; nunca trava nem cai.
TEST(SomDoSistema, SaidaPadraoTocaOuAvisa) {
  RelogioFalso relogio;
  VistaMuda vista;
  Oficina of(vista, relogio, sistema::audioDoSistema(), nullptr);
  of.iniciar();
  tocar(of);
  if (tocando(of)) {
    parar(of);
    SUCCEED();
  } else {
    ASSERT_FALSE(vista.avisos.empty());
    EXPECT_NE(vista.avisos.back().find(". Editar, salvar e exportar continuam funcionando."), std::string::npos);
    std::printf("%s\n", vista.avisos.back().c_str());
  }
  of.mudar([](Projeto& p) { p.bpm = 128; });
  EXPECT_EQ(of.est.p.bpm, 128);
}

// Exportar WAV com o render de verdade: 16 bits, estéreo, cortado no fim da música.
TEST(SomDoSistema, ExportarWavCortaNoFimDaMusica) {
  RelogioFalso relogio;
  VistaMuda vista;
  Oficina of(vista, relogio, sistema::audioDoSistema(), nullptr);
  of.iniciar();
  of.mudar([](Projeto& p) { p.compassos = 2; p.bpm = 120; });  // 4 s
  const std::string pasta = teste::pastaTemporaria();
  vista.destino = pasta + "/m.wav";
  exportarWav(of);
  for (int i = 0; i < 3000 && exportando(of); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    relogio.avancar(50);
  }
  ASSERT_FALSE(exportando(of));
  // A linha do arquivo e, embaixo, a lista do DJ (2 compassos não fecham frase de 8).
  EXPECT_EQ(vista.relatorio.rfind("WAV pronto | <p>m.wav · 0:04 · 44,1 kHz, 16 bits, lê em qualquer CDJ</p>", 0), 0u)
      << vista.relatorio;
  EXPECT_NE(vista.relatorio.find("⚠️ 2 compassos, 0.25 frases de 8"), std::string::npos) << vista.relatorio;
  QFile f(QString::fromStdString(*vista.destino));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  ASSERT_GT(b.size(), 44);
  EXPECT_EQ(b.left(4), "RIFF");
  EXPECT_EQ(b.mid(8, 4), "WAVE");
  // 4 s × 44 100 × 2 canais × 2 bytes, mais o cabeçalho.
  EXPECT_NEAR(double(b.size() - 44), 4.0 * 44100 * 4, 8);
  std::filesystem::remove_all(pasta);
}

VELMO_MAIN_QT
