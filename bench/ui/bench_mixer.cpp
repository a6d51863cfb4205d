// O mixer com o motor de verdade (dispositivo falso bombeado por uma thread de áudio):
// um movimento de deslizador da entrada do ponteiro até a mudança na fila do motor; a
// reconstrução da aba Mixer com 32 faixas; um quadro dos medidores (60 por segundo).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <atomic>
#include <chrono>
#include <thread>

#include "oficina/transporte.h"
#include "projeto/demo.h"
#include "projeto/efeitos_tabela.h"
#include "projeto/enderecos.h"
#include "sistema/audio_real.h"
#include "ui/espaco.h"
#include "ui/mixer_vista.h"
#include "principal_qt.h"

using namespace velmo;
using namespace velmo::ui;

namespace {

// Um espaço com o motor real num dispositivo falso; uma thread faz o papel do áudio.
struct MesaReal {
  grafo::DispositivoFalso* disp = nullptr;
  std::atomic<bool> parar{false};
  std::thread audio;
  std::unique_ptr<Espaco> e;

  explicit MesaReal(int faixas) {
    OpcoesEspaco op;
    op.armazenar = false;
    sistema::OpcoesAudio oa;
    oa.semente = 1;
    oa.dispositivo = [this]() -> std::unique_ptr<grafo::Dispositivo> {
      auto d = std::make_unique<grafo::DispositivoFalso>();
      disp = d.get();
      return d;
    };
    op.audio = sistema::audioDoSistema(std::move(oa));
    e = std::make_unique<Espaco>(std::move(op));
    e->iniciar();
    auto& of = e->oficina();
    if (faixas > 0) {
      Projeto p = projetoDemo();
      const std::vector<Faixa> base = p.faixas;
      p.faixas.clear();
      for (int i = 0; i < faixas; ++i) {
        Faixa f = base[size_t(i) % base.size()];
        f.id = novoId("f");
        f.nome += " " + std::to_string(i + 1);
        if (!f.efeitos) f.efeitos.emplace();
        if (f.efeitos->size() < 2) f.efeitos->push_back(efeitoNovo("eq"));
        for (auto& ef : *f.efeitos) ef.id = novoId("e");
        f.autos.reset();
        p.faixas.push_back(std::move(f));
      }
      of.trocarProjeto(std::move(p), "");
    }
    of.garantirAudio();
    audio = std::thread([this] {
      std::vector<float> x(256);
      while (!parar.load()) {
        disp->bombear(x.data(), 128);
        std::this_thread::sleep_for(std::chrono::microseconds(2900));
      }
    });
    e->janela().resize(1440, 900);
    e->janela().mostrarAba("mixer");
    e->janela().show();
    e->janela().tudo();
    QApplication::processEvents();
  }
  ~MesaReal() {
    oficina::parar(e->oficina());
    parar = true;
    audio.join();
  }
  MixerVista& mixer() { return *e->janela().mixer(); }
};

void ponteiro(QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButtons b) {
  QMouseEvent e(t, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, b, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

// Um movimento do fader (arrasto em curso): o evento do ponteiro, o valor no projeto e
// o aplicarMix do motor real, até a mudança entrar na fila do grafo. Com `tocando`, a
// música toca ao lado (o motor agendando e a automação rodando entre os movimentos).
static void BM_DeslizadorAteOMotor(benchmark::State& st) {
  const bool tocando = st.range(0) != 0;
  MesaReal m(0);
  auto& of = m.e->oficina();
  if (tocando) oficina::tocar(of);
  const std::string vol = enderecoMixer(of.est.p.faixas[1].id, "vol");
  TiraMixer* fader = m.mixer().tiraDe(vol);
  const QPoint p0 = fader->alca(vol);
  ponteiro(fader, QEvent::MouseButtonPress, p0, Qt::LeftButton);
  int i = 0;
  for (auto _ : st) {
    ponteiro(fader, QEvent::MouseMove, p0 + QPoint(0, (i++ % 2) ? 8 : -8), Qt::LeftButton);
    if (tocando && i % 16 == 0) {
      st.PauseTiming();
      QApplication::processEvents();  // o agendador de 25 ms corre entre os movimentos
      st.ResumeTiming();
    }
  }
  ponteiro(fader, QEvent::MouseButtonRelease, p0, Qt::NoButton);
  if (!of.motor()) st.SkipWithError("sem motor");
}
BENCHMARK(BM_DeslizadorAteOMotor)->ArgName("tocando")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A aba Mixer refeita do zero com 32 faixas (todas as tiras novas), até os eventos
// postados pela criação (polimento, layout) terem corrido.
static void BM_MixerReconstroi32(benchmark::State& st) {
  MesaReal m(32);
  for (auto _ : st) {
    m.mixer().reconstruir();
    QCoreApplication::sendPostedEvents();
  }
  st.counters["faixas"] = double(m.e->oficina().est.p.faixas.size());
}
BENCHMARK(BM_MixerReconstroi32)->Unit(benchmark::kMillisecond);

// O redesenho que a janela pede depois de uma mudança (aqui, renomear uma faixa): só a
// tira dela é refeita, as outras recebem os valores.
static void BM_MixerRedesenho32(benchmark::State& st) {
  MesaReal m(32);
  auto& of = m.e->oficina();
  int i = 0;
  for (auto _ : st) {
    of.est.p.faixas[5].nome = "Faixa " + std::to_string(i++ % 2);
    m.mixer().desenharMixer();
    QCoreApplication::sendPostedEvents();
  }
}
BENCHMARK(BM_MixerRedesenho32)->Unit(benchmark::kMillisecond);

// Um quadro dos medidores com 32 faixas tocando: níveis lidos dos analisadores do motor,
// quedas, e os medidores pintados. "núcleo" é a fração de um núcleo a 60 quadros/s.
static void BM_QuadroMedidores32(benchmark::State& st) {
  MesaReal m(32);
  auto& of = m.e->oficina();
  oficina::tocar(of);
  QApplication::processEvents();
  for (auto _ : st) {
    oficina::quadro(of);
    QApplication::processEvents();  // pinta o que mudou (medidores, agulha, posição)
  }
  // 60 × tempo do quadro: segundos de trabalho por segundo de música.
  st.counters["nucleo_60fps"] = benchmark::Counter(double(st.iterations()) / 60.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QuadroMedidores32)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return rodarBenchmarksQt(argc, argv); }
