#include "master/arquivo_audio.h"

#include <sndfile.h>

#include <cmath>
#include <memory>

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
  if (!f) throw std::runtime_error("Não consegui ler o áudio " + caminho + ": " + sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1)
    throw std::runtime_error("Áudio sem canais ou sem taxa de amostragem: " + caminho);
  AudioEstereo a;
  a.fs = info.samplerate;
  const int nc = info.channels;
  std::vector<float> bloco(size_t(4096) * size_t(nc));
  for (;;) {
    const sf_count_t lidos = sf_readf_float(f.get(), bloco.data(), 4096);
    if (lidos <= 0) break;
    for (sf_count_t i = 0; i < lidos; ++i) {
      const float* q = bloco.data() + size_t(i) * size_t(nc);
      a.l.push_back(q[0]);
      a.r.push_back(nc > 1 ? q[1] : q[0]);
    }
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR)
    throw std::runtime_error("Áudio corrompido em " + caminho + ": " + sf_strerror(f.get()));
  return a;
}

}  // namespace velmo::master
