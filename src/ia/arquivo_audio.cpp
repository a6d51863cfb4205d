/*
 * Reads a whole audio file into memory and passes the bytes to the graph decoder at a fixed 44 100
 * Hz rate, and writes a buffer back out as 32-bit float WAV through libsndfile. Both functions
 * report every failure by throwing std::runtime_error.
 */
#include "ia/arquivo_audio.h"

#include "grafo/grafo.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmo::ia {

namespace {
constexpr double TAXA = 44100.0;
// Deleter for unique_ptr, so the handle is closed on every way out of gravarWavFloat, including a
// throw from inside the write loop.
struct FechaSnd {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
}  // namespace

grafo::BufferAudio lerArquivoAudio(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("Não consegui abrir " + caminho + ".");
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("O arquivo está vazio: " + caminho);
  const auto d = grafo::decodificar(bytes, TAXA);
  if (!d.ok()) throw std::runtime_error("Não consegui ler o áudio " + caminho + (d.erro.empty() ? "." : ": " + d.erro));
  return *d.buffer;
}

void gravarWavFloat(const std::string& caminho, const grafo::BufferAudio& b) {
  SF_INFO info{};
  info.channels = int(b.numCanais());
  info.samplerate = int(b.taxa);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (info.channels <= 0) throw std::runtime_error("Nada para gravar: o áudio não tem canais.");
  std::unique_ptr<SNDFILE, FechaSnd> f(sf_open(caminho.c_str(), SFM_WRITE, &info));
  if (!f) throw std::runtime_error("Não consegui gravar " + caminho + ": " + sf_strerror(nullptr));
  const size_t nc = b.numCanais(), frames = b.frames();
  std::vector<float> bloco;
  // Frames are written interleaved (frame i, channel c at i*nc + c), 4096 at a time, so the
  // staging vector never holds more than 4096*nc floats. The last block is shorter: 10000 frames
  // go out as 4096, 4096 and 1808.
  for (size_t ini = 0; ini < frames; ini += 4096) {
    const size_t n = std::min<size_t>(4096, frames - ini);
    bloco.resize(n * nc);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < nc; ++c) bloco[i * nc + c] = b.canais[c][ini + i];
    if (sf_writef_float(f.get(), bloco.data(), sf_count_t(n)) != sf_count_t(n))
      throw std::runtime_error("Falha ao gravar " + caminho + ": " + sf_strerror(f.get()));
  }
}

}  // namespace velmo::ia
