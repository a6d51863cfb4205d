// A controladora até o som: do note-on na thread MIDI até a primeira amostra da nota no
// dispositivo (o motor de verdade, um dispositivo falso bombeado no ritmo real por uma
// thread de áudio), e uma varredura de knob (127 cc em 100 ms) num filtro mapeado:
// alocações na thread de áudio e redesenhos do painel.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "../../tests/alocacoes_audio.h"
#include "oficina/falsos.h"
#include "oficina/midi.h"
#include "oficina/oficina.h"
#include "projeto/enderecos.h"
#include "shell/midi_falso.h"
#include "sistema/audio_real.h"

using namespace velmo;
using namespace velmo::oficina;
using Relogio_ = std::chrono::steady_clock;

namespace {

constexpr int BUFFER = 256;

// A thread de áudio: bombeia o dispositivo falso a cada BUFFER frames, no tempo real,
// e anota quando sai a primeira amostra não nula.
struct Placa {
  grafo::DispositivoFalso* disp = nullptr;
  std::atomic<bool> rodar{true};
  std::atomic<int64_t> somEm{0};  // ns do primeiro frame audível (0: silêncio)
  std::thread t;
  void iniciar() {
    t = std::thread([this] {
      naThreadDeAudio = true;
      std::vector<float> buf(BUFFER * 2);
      auto prox = Relogio_::now();
      while (rodar.load()) {
        disp->bombear(buf.data(), BUFFER);
        if (somEm.load(std::memory_order_relaxed) == 0)
          for (int i = 0; i < BUFFER; ++i)
            if (std::fabs(buf[size_t(2 * i)]) > 1e-5f) {
              // O frame i sai i frames depois do começo deste buffer.
              somEm.store(shell::EntradasMidi::agoraNs() + int64_t(i * 1e9 / 44100));
              break;
            }
        prox += std::chrono::nanoseconds(int64_t(BUFFER * 1e9 / 44100));
        std::this_thread::sleep_until(prox);
      }
      naThreadDeAudio = false;
    });
  }
  ~Placa() {
    rodar = false;
    if (t.joinable()) t.join();
  }
};

struct Montagem {
  RelogioFalso relogio;
  VistaMuda vista;
  Placa placa;
  std::shared_ptr<shell::SistemaMidiFalso::Estado> midi = std::make_shared<shell::SistemaMidiFalso::Estado>();
  std::unique_ptr<Oficina> of;
  Montagem() {
    sistema::OpcoesAudio op;
    op.dispositivo = [this] {
      auto d = std::make_unique<grafo::DispositivoFalso>();
      d->latencia_ = double(BUFFER) / 44100;
      placa.disp = d.get();
      return d;
    };
    op.semente = 1;
    of = std::make_unique<Oficina>(vista, relogio, sistema::audioDoSistema(std::move(op)), nullptr);
    midi->fontes = {std::string("Pads")};
    of->controladora.entradas =
        std::make_unique<shell::EntradasMidi>(std::make_unique<shell::SistemaMidiFalso>(midi));
    of->iniciar();
    iniciarControladora(*of);  // liga o motor e as entradas
    placa.iniciar();
  }
  // A interface: acorda pelo descritor e entrega o lote.
  void interface(std::chrono::milliseconds prazo, const std::function<bool()>& pronto) {
    const auto fim = Relogio_::now() + prazo;
    while (!pronto() && Relogio_::now() < fim) {
      pollfd p{of->controladora.entradas->descritorAcordar(), POLLIN, 0};
      ::poll(&p, 1, 1);
      entregarMidi(*of);
    }
  }
};

}  // namespace

static void BM_NotaDaThreadMidiAteOSom(benchmark::State& st) {
  Montagem m;
  // Sem reverb nem eco: a cauda de uma nota não atrapalha a medida da próxima.
  for (auto& f : m.of->est.p.faixas) {
    f.rev = 0;
    f.eco = 0;
    if (f.tipo == TipoFaixa::Synth && !m.of->est.sel.f) m.of->est.sel.f = f.id;
  }
  m.of->motor()->aplicarMix(m.of->est.p);
  double pior = 0;
  for (auto _ : st) {
    // Silêncio antes de cada nota (a soltura da anterior acabou).
    for (int i = 0; i < 100; ++i) {
      m.placa.somEm = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (m.placa.somEm.load() == 0) break;
    }
    const int64_t t0 = shell::EntradasMidi::agoraNs();
    std::thread midi([&] { shell::SistemaMidiFalso::enviar(*m.midi, 0, {0x90, 60, 110}); });
    m.interface(std::chrono::milliseconds(200), [&] { return m.placa.somEm.load() != 0; });
    midi.join();
    const double s = (m.placa.somEm.load() - t0) / 1e9;
    pior = std::max(pior, s);
    st.SetIterationTime(s);
    shell::SistemaMidiFalso::enviar(*m.midi, 0, {0x80, 60, 0});
    m.interface(std::chrono::milliseconds(5), [] { return false; });
  }
  st.counters["pior_ms"] = pior * 1e3;
  st.counters["buffer_ms"] = BUFFER * 1e3 / 44100;
}
BENCHMARK(BM_NotaDaThreadMidiAteOSom)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

static void BM_VarreduraDeKnobNoFiltro(benchmark::State& st) {
  Montagem m;
  std::string corte;
  for (auto& f : m.of->est.p.faixas)
    if (f.tipo == TipoFaixa::Synth) {
      corte = enderecoSom(f.id, "corte");
      break;
    }
  m.of->est.midi.mapa["cc:74"] = *alvoDeEndereco(*m.of, corte);
  long alocacoes = 0, redesenhos = 0;
  for (auto _ : st) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long a0 = alocacoesNoAudio.load() + liberacoesNoAudio.load();
    const uint64_t r0 = m.of->controladora.redesenhosMapa;
    std::thread midi([&] {
      auto prox = Relogio_::now();
      for (int i = 0; i < 127; ++i) {
        shell::SistemaMidiFalso::enviar(*m.midi, 0, {0xB0, 74, uint8_t(i)});
        prox += std::chrono::microseconds(787);
        std::this_thread::sleep_until(prox);
      }
    });
    // A interface também anda o relógio dos temporizadores no tempo real.
    const auto ini = Relogio_::now();
    int64_t andado = 0;
    m.interface(std::chrono::milliseconds(200), [&] {
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio_::now() - ini).count();
      if (ms > andado) {
        m.relogio.avancar(ms - andado);
        andado = ms;
      }
      return false;
    });
    midi.join();
    alocacoes += alocacoesNoAudio.load() + liberacoesNoAudio.load() - a0;
    redesenhos += long(m.of->controladora.redesenhosMapa - r0);
  }
  st.counters["alocacoes_audio"] = double(alocacoes);
  // Em 200 ms de janela: no máximo 3 (um a cada 90 ms).
  st.counters["redesenhos_por_varredura"] = double(redesenhos) / double(st.iterations());
}
BENCHMARK(BM_VarreduraDeKnobNoFiltro)->Iterations(5)->Unit(benchmark::kMillisecond);
