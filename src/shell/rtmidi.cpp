// As entradas MIDI do sistema por RtMidi: ALSA sequencer e JACK no Linux, CoreMIDI no macOS.
#include <rtmidi/RtMidi.h>

#include "shell/entrada_midi.h"

namespace velmo::shell {

namespace {

// Client name given to every RtMidiIn, both the listers and the opened inputs; PORTA names the
// local port each input opens.
constexpr const char* CLIENTE = "Velmo DAW";
constexpr const char* PORTA = "velmo-daw";

// Avisos do RtMidi (servidor JACK ausente, por exemplo) não vão para o terminal.
void calado(RtMidiError::Type, const std::string&, void*) {}

// Owns one opened RtMidiIn and the packet callback; RtMidi calls `chamada` with this object as
// user data, so it has to outlive the open port.
class PortaRtMidi : public PortaMidi {
 public:
  PortaRtMidi(std::unique_ptr<RtMidiIn> in, SistemaMidi::AoPacote ao) : in_(std::move(in)), ao_(std::move(ao)) {}
  // The callback is cancelled before the port closes so no packet reaches `ao_` during
  // destruction; RtMidi errors are swallowed because a destructor must not throw.
  ~PortaRtMidi() override {
    try {
      in_->cancelCallback();
      in_->closePort();
    } catch (...) {
    }
    in_.reset();
  }
  static void chamada(double, std::vector<unsigned char>* msg, void* dados) {
    auto* eu = static_cast<PortaRtMidi*>(dados);
    if (msg && !msg->empty()) eu->ao_(msg->data(), msg->size());
  }
  RtMidiIn& in() { return *in_; }

 private:
  std::unique_ptr<RtMidiIn> in_;
  SistemaMidi::AoPacote ao_;
};

class SistemaRtMidi : public SistemaMidi {
 public:
  explicit SistemaRtMidi(std::string api) : api_(std::move(api)) {}

  // Rebuilds the source list from scratch: each API gets its own lister client, kept alive in
  // `listadores_`, and an API whose client throws is skipped. Returns true when at least one
  // client came up, even with zero sources.
  bool listar() override {
    fontes_.clear();
    listadores_.clear();
    std::vector<RtMidi::Api> apis;
    if (api_ == "alsa") apis = {RtMidi::LINUX_ALSA};
    else if (api_ == "jack") apis = {RtMidi::UNIX_JACK};
    else RtMidi::getCompiledApi(apis);
    bool algum = false;
    for (auto a : apis) {
      try {
        auto in = std::make_unique<RtMidiIn>(a, CLIENTE);
        in->setErrorCallback(calado);
        const unsigned n = in->getPortCount();
        for (unsigned i = 0; i < n; ++i) {
          std::optional<std::string> nome;
          try {
            // An unreadable name still lists the source, with no name, so indices stay aligned
            // with RtMidi's port numbering.
            nome = in->getPortName(i);
          } catch (...) {
          }
          fontes_.push_back({a, i, nome});
        }
        listadores_.push_back(std::move(in));
        algum = true;
      } catch (const RtMidiError&) {
      }
    }
    return algum;
  }
  int fontes() override { return int(fontes_.size()); }
  std::optional<std::string> nomeFonte(int i) override { return fontes_.at(size_t(i)).nome; }

  // `i` indexes the combined list across APIs; the stored API and per-API index open it on a fresh
  // client. A failed client reports Cliente, any later failure Porta.
  std::unique_ptr<PortaMidi> abrir(int i, AoPacote ao, Falha& falha) override {
    const auto& f = fontes_.at(size_t(i));
    std::unique_ptr<RtMidiIn> in;
    try {
      in = std::make_unique<RtMidiIn>(f.api, CLIENTE);
      in->setErrorCallback(calado);
    } catch (const RtMidiError&) {
      falha = Falha::Cliente;
      return nullptr;
    }
    try {
      // O filtro é nosso (System Exclusive, relógio e sensor chegam e são descartados lá).
      in->ignoreTypes(false, false, false);
      auto porta = std::make_unique<PortaRtMidi>(std::move(in), std::move(ao));
      // The callback is set before openPort so packets arriving right after opening already reach
      // `ao_`.
      porta->in().setCallback(&PortaRtMidi::chamada, porta.get());
      porta->in().openPort(f.indice, PORTA);
      if (!porta->in().isPortOpen()) {
        falha = Falha::Porta;
        return nullptr;
      }
      return porta;
    } catch (const RtMidiError&) {
      falha = Falha::Porta;
      return nullptr;
    }
  }

 private:
  struct Fonte {
    RtMidi::Api api;
    unsigned indice;
    std::optional<std::string> nome;
  };
  std::string api_;
  std::vector<Fonte> fontes_;
  std::vector<std::unique_ptr<RtMidiIn>> listadores_;
};

}  // namespace

std::unique_ptr<SistemaMidi> sistemaRtMidi(const std::string& api) { return std::make_unique<SistemaRtMidi>(api); }

}  // namespace velmo::shell
