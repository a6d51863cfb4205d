// Saída de áudio pelo RtAudio (Pulse, ALSA e JACK no Linux; CoreAudio no macOS).
#include <RtAudio.h>

#include <algorithm>

#include "grafo/entradas.h"
#include "grafo/grafo.h"

namespace velmo::grafo {

namespace {

// Wraps an RtAudio stream behind Dispositivo: abrir builds the RtAudio object and opens a float32
// stream, iniciar and parar start and abort it, and the audio thread reaches cb_ through the
// static chamada. Call abrir before iniciar.
class DispositivoRt : public Dispositivo {
 public:
  explicit DispositivoRt(std::string api) : api_(std::move(api)) {}
  ~DispositivoRt() override { fechar(); }

  // Returns false with the reason in erro, whether it comes from a check or an exception. An empty
  // api_ lets RtAudio choose its own API. Output always goes to the default output device.
  bool abrir(int canais, double taxa, int frames, Callback cb, std::string& erro) override {
    try {
      RtAudio::Api api = RtAudio::UNSPECIFIED;
      if (!api_.empty()) {
        api = RtAudio::getCompiledApiByName(api_);
        if (api == RtAudio::UNSPECIFIED) {
          erro = "API de áudio não disponível: " + api_;
          return false;
        }
      }
      rt_ = std::make_unique<RtAudio>(api);
      rt_->showWarnings(false);
      if (rt_->getDeviceCount() == 0) {
        erro = "nenhum dispositivo de áudio encontrado";
        return false;
      }
      RtAudio::StreamParameters p;
      p.deviceId = rt_->getDefaultOutputDevice();
      p.nChannels = unsigned(canais);
      p.firstChannel = 0;
      // RtAudio may change this buffer size when the stream opens, so it is passed by pointer.
      unsigned n = unsigned(frames);
      cb_ = std::move(cb);
      canais_ = canais;
      RtAudio::StreamParameters e;
      if (canaisEntrada_ > 0) {
        e.deviceId = rt_->getDefaultInputDevice();
        // The last device whose name equals nomeEntrada_ wins. If no name matches, the default
        // input device stays.
        for (unsigned id : idsDosDispositivos())
          if (!nomeEntrada_.empty() && rt_->getDeviceInfo(id).name == nomeEntrada_) e.deviceId = id;
        // Um microfone mono não abre com 2 canais: pede o que o dispositivo tem.
        const unsigned tem = rt_->getDeviceInfo(e.deviceId).inputChannels;
        if (tem == 0) {
          erro = "o dispositivo não tem entrada de áudio";
          return false;
        }
        // For example, asking for 2 channels on a mono microphone opens 1 channel, and
        // canaisEntrada_ becomes 1.
        e.nChannels = std::min(unsigned(canaisEntrada_), tem);
        canaisAbertos_ = int(e.nChannels);
        canaisEntrada_ = canaisAbertos_;  // o contexto entrega ao consumidor com esta contagem
        e.firstChannel = 0;
      }
      // When canaisAbertos_ is zero, chamada hands the callback a null input pointer.
      if (canaisEntrada_ <= 0) canaisAbertos_ = 0;
      RtAudio::StreamOptions op;
      op.streamName = "Velmo";
      rt_->openStream(&p, canaisEntrada_ > 0 ? &e : nullptr, RTAUDIO_FLOAT32, unsigned(taxa), &n,
                      &DispositivoRt::chamada, this, &op);
      // If the stream reports a rate of 0, the requested rate is kept.
      taxa_ = rt_->getStreamSampleRate() ? rt_->getStreamSampleRate() : taxa;
      return true;
    } catch (const RtAudioError& e) {
      erro = e.getMessage();
      return false;
    } catch (const std::exception& e) {
      erro = e.what();
      return false;
    }
  }
  bool iniciar(std::string& erro) override {
    try {
      if (!rt_ || !rt_->isStreamOpen()) {
        erro = "dispositivo não aberto";
        return false;
      }
      // A stream that is already running is left alone, so calling iniciar again is harmless.
      if (!rt_->isStreamRunning()) rt_->startStream();
      return true;
    } catch (const RtAudioError& e) {
      erro = e.getMessage();
      return false;
    }
  }
  void parar() override {
    try {
      // Sem esperar o que já está no buffer tocar até o fim: com o PulseAudio isso leva até 2 s.
      if (rt_ && rt_->isStreamOpen() && rt_->isStreamRunning()) rt_->abortStream();
    } catch (...) {
    }
  }
  // Converts the latency from frames to seconds: 1024 frames at 48000 Hz gives about 0.021 s.
  // Returns 0 when no stream is open or on error.
  double latenciaSegundos() const override {
    try {
      if (rt_ && rt_->isStreamOpen()) return double(rt_->getStreamLatency()) / taxa_;
    } catch (...) {
    }
    return 0;
  }
  double taxa() const override { return taxa_; }

 private:
  // u is the this pointer given to openStream. Returning 0 keeps the stream running.
  static int chamada(void* saida, void* entrada, unsigned frames, double, RtAudioStreamStatus, void* u) {
    auto* d = static_cast<DispositivoRt*>(u);
    d->cb_(static_cast<float*>(saida), d->canaisAbertos_ > 0 ? static_cast<const float*>(entrada) : nullptr,
           int(frames));
    return 0;
  }
  // Device ids are the indices from 0 to getDeviceCount() - 1.
  std::vector<unsigned> idsDosDispositivos() {
    std::vector<unsigned> r;
    for (unsigned i = 0; i < rt_->getDeviceCount(); ++i) r.push_back(i);
    return r;
  }
  // Runs from the destructor. It aborts the stream before closing it, and errors are swallowed so
  // destruction never throws.
  void fechar() {
    parar();
    try {
      if (rt_ && rt_->isStreamOpen()) rt_->closeStream();
    } catch (...) {
    }
  }
  std::string api_;
  std::unique_ptr<RtAudio> rt_;
  int canaisAbertos_ = 0;
  Callback cb_;
  int canais_ = 2;
  double taxa_ = 44100;
};

}  // namespace

std::unique_ptr<Dispositivo> dispositivoRtAudio(const std::string& api) { return std::make_unique<DispositivoRt>(api); }

std::vector<std::string> entradasRtAudio(const std::string& api) {
  std::vector<std::string> r;
  try {
    // An API name that is not compiled in maps to UNSPECIFIED, so the default API is listed
    // instead of failing as abrir does.
    RtAudio rt(api.empty() ? RtAudio::UNSPECIFIED : RtAudio::getCompiledApiByName(api));
    rt.showWarnings(false);
    for (unsigned i = 0; i < rt.getDeviceCount(); ++i) {
      const RtAudio::DeviceInfo d = rt.getDeviceInfo(i);
      // Only devices that were probed and have at least one input channel are listed.
      if (d.probed && d.inputChannels > 0) r.push_back(d.name);
    }
  } catch (...) {
    r.clear();
  }
  return r;
}

}  // namespace velmo::grafo
