#include "master/arquivo_audio.h"

#include <sndfile.h>

#include <cmath>
#include <memory>
#include <string>

#include "grafo/grafo.h"

namespace velmo::master {

namespace {
struct FechaSnd {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Snd = std::unique_ptr<SNDFILE, FechaSnd>;
}  // namespace

AudioEstereo lerAudio(const std::string& caminho) {
  SF_INFO info{};
  Snd f(sf_open(caminho.c_str(), SFM_READ, &info));
  // O texto da libsndfile é inglês e técnico: fica de fora.
  if (!f) throw std::runtime_error("Não consegui ler o áudio " + caminho + ": formato não reconhecido ou arquivo corrompido.");
  // Os mesmos limites da decodificação do programa, antes de ler: um cabeçalho pequeno
  // não pede gigabytes.
  if (info.channels < 1 || info.channels > grafo::MAX_CANAIS_AUDIO)
    throw std::runtime_error("O áudio " + caminho + " tem " + std::to_string(info.channels) +
                             " canais; o máximo aceito é " + std::to_string(grafo::MAX_CANAIS_AUDIO) + ".");
  if (info.samplerate < grafo::TAXA_MIN_AUDIO || info.samplerate > grafo::TAXA_MAX_AUDIO)
    throw std::runtime_error("A taxa do áudio " + caminho + " (" + std::to_string(info.samplerate) +
                             " Hz) está fora do aceito, de 3000 a 768000 Hz.");
  const double maxFrames = std::floor(grafo::MAX_SEGUNDOS_CANAL / info.channels * info.samplerate);
  const std::string longo = "O áudio " + caminho + " é longo demais: duração vezes canais passa de " +
                            std::to_string(int(grafo::MAX_SEGUNDOS_CANAL / 60)) + " minutos.";
  if (double(info.frames) > maxFrames) throw std::runtime_error(longo);
  AudioEstereo a;
  a.fs = info.samplerate;
  const int nc = info.channels;
  if (info.frames > 0) {
    a.l.reserve(size_t(info.frames));
    a.r.reserve(size_t(info.frames));
  }
  std::vector<float> bloco(size_t(4096) * size_t(nc));
  for (;;) {
    const sf_count_t lidos = sf_readf_float(f.get(), bloco.data(), 4096);
    if (lidos <= 0) break;
    if (double(a.l.size()) + double(lidos) > maxFrames) throw std::runtime_error(longo);
    for (sf_count_t i = 0; i < lidos; ++i) {
      const float* q = bloco.data() + size_t(i) * size_t(nc);
      a.l.push_back(q[0]);
      a.r.push_back(nc > 1 ? q[1] : q[0]);
    }
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR)
    throw std::runtime_error("O áudio " + caminho + " está corrompido: a leitura parou no meio.");
  return a;
}

}  // namespace velmo::master
