// O Ao vivo com o motor de verdade sobre um dispositivo falso: entrar no modo num projeto
// de 64 faixas e 256 compassos (slots trazidos do arranjo e a grade pintada), e um clique
// no "▶" de um slot até a entrada na fila que o agendador do motor lê.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>

#include "oficina/vivo.h"
#include "sistema/audio_real.h"
#include "ui/barra_topo.h"
#include "ui/espaco.h"
#include "ui/vivo_vista.h"
#include "principal_qt.h"

using namespace velmo;
using namespace velmo::ui;

namespace {

OpcoesEspaco comDispositivoFalso() {
  OpcoesEspaco op;
  op.armazenar = false;
  op.audio = sistema::audioDoSistema({[] { return std::make_unique<grafo::DispositivoFalso>(); }, 7});
  return op;
}

// 64 faixas (bateria, synth e sampler alternados), um clipe de 4 compassos a cada 4,
// cada um com material próprio: todas as faixas enchem os 12 slots.
Projeto grande() {
  Projeto p = projetoVazio();
  p.faixas.clear();
  p.compassos = 256;
  const char* tipos[] = {"bateria", "synth", "sampler"};
  for (int i = 0; i < 64; ++i) {
    Faixa f = faixaNova(tipos[i % 3], i % 8);
    f.nome = "Faixa " + std::to_string(i + 1);
    for (int b = 0; b < 256; b += 4) {
      Clipe c = clipeNovo(f, b, 4);
      if (c.padrao) {
        auto& kick = c.padrao->vozOuNova("kick");
        kick.assign(16, 0);
        kick[size_t(b / 4 % 16)] = 1;
      }
      if (c.notas)
        for (int k = 0; k < 16; ++k) c.notas->push_back(Nota{48 + (b / 4 + k) % 24, double(k * 4), 2, 0.8});
      f.clipes.push_back(std::move(c));
    }
    p.faixas.push_back(std::move(f));
  }
  return p;
}

void clicar(QWidget* w, QPoint p) {
  QMouseEvent a(QEvent::MouseButtonPress, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &a);
  QMouseEvent b(QEvent::MouseButtonRelease, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::NoButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &b);
}

}  // namespace

// Do clique em "Ao vivo" até a grade pintada: 768 cópias por chave de conteúdo, um passo de
// desfazer, o redesenho e a pintura.
static void BM_EntrarNoVivo64Faixas256Compassos(benchmark::State& st) {
  Espaco e(comDispositivoFalso());
  e.iniciar();
  e.oficina().trocarProjeto(grande(), "");
  e.janela().resize(1440, 900);
  e.janela().show();
  QApplication::processEvents();
  auto* bt = e.janela().barra()->findChild<QPushButton*>("bt-vivo");
  auto& of = e.oficina();
  for (auto _ : st) {
    bt->click();
    e.janela().vivo()->grade()->repaint();
    st.PauseTiming();
    if (!of.est.aoVivo || !of.est.p.faixas[0].vivo || of.est.p.faixas[0].vivo->size() != 12) {
      st.SkipWithError("os slots não vieram");
      break;
    }
    bt->click();
    of.desfazer();  // os slots saem, e a próxima entrada copia tudo de novo
    QApplication::processEvents();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_EntrarNoVivo64Faixas256Compassos)->Unit(benchmark::kMillisecond);

// Com o transporte tocando, o clique no "▶" enfileira no motor (o agendador lê a fila no
// próximo tique); o redesenho da grade fica para o laço de eventos.
static void BM_CliqueLancarAteAFila(benchmark::State& st) {
  Espaco e(comDispositivoFalso());
  e.iniciar();  // a demo
  e.janela().resize(1440, 900);
  e.janela().show();
  QApplication::processEvents();
  auto& of = e.oficina();
  oficina::alternarVivo(of);
  QApplication::processEvents();
  VivoVista* v = e.janela().vivo();
  const QPoint p0 = v->retanguloLancar(0, 0).center(), p1 = v->retanguloLancar(0, 1).center();
  clicar(v->grade(), p0);  // começa o transporte
  QApplication::processEvents();
  bool um = false;
  for (auto _ : st) {
    clicar(v->grade(), um ? p0 : p1);
    um = !um;
    st.PauseTiming();
    const auto vivo = of.motor()->vivo();
    if (!vivo || vivo->fila.empty()) {
      st.SkipWithError("nada na fila");
      break;
    }
    QApplication::processEvents();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_CliqueLancarAteAFila)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
