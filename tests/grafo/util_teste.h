#pragma once
// Ajudas dos testes do grafo: ler os WAVs de referência e medir o erro relativo.
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "grafo/buffer_audio.h"

namespace velmo::grafo::teste {

inline std::string pastaCasos() { return std::string(VELMO_FIXTURES) + "/grafo/casos/"; }

inline std::string lerTexto(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline BufferAudio lerWav(const std::string& caminho) {
  SF_INFO info{};
  SNDFILE* f = sf_open(caminho.c_str(), SFM_READ, &info);
  BufferAudio b;
  if (!f) return b;
  std::vector<float> x(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, x.data(), info.frames);
  sf_close(f);
  b = BufferAudio(size_t(info.channels), size_t(info.frames), info.samplerate);
  for (size_t i = 0; i < size_t(info.frames); ++i)
    for (size_t c = 0; c < size_t(info.channels); ++c) b.canais[c][i] = x[i * size_t(info.channels) + c];
  return b;
}

// RMS da diferença em dB relativo ao RMS da referência (a plena escala se ela for muda),
// como a ferramenta `compara`.
inline double erroRelativoDb(const BufferAudio& ref, const BufferAudio& x) {
  double se = 0, sr = 0;
  size_t n = 0;
  for (size_t c = 0; c < ref.numCanais(); ++c)
    for (size_t i = 0; i < ref.frames(); ++i) {
      const double d = double(ref.canais[c][i]) - x.canais[c][i];
      se += d * d;
      sr += double(ref.canais[c][i]) * ref.canais[c][i];
      ++n;
    }
  if (se == 0) return -400;
  const double base = sr > 0 ? sr : double(n);
  return 10 * std::log10(se / base);
}

}  // namespace velmo::grafo::teste
