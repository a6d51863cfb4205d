#include "ia/arquivo_audio.h"

#include <sndfile.h>
#include <soxr.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace velmo::ia {

namespace {
constexpr double TAXA = 44100.0;
struct FechaSnd {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
}  // namespace

grafo::BufferAudio lerArquivoAudio(const std::string& caminho) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FechaSnd> f(sf_open(caminho.c_str(), SFM_READ, &info));
  if (!f) throw std::runtime_error("Não consegui ler o áudio " + caminho + ": " + sf_strerror(nullptr));
  if (info.channels <= 0 || info.samplerate <= 0)
    throw std::runtime_error("Áudio sem canais ou sem taxa de amostragem: " + caminho);
  const size_t nc = size_t(info.channels);
  std::vector<float> intercalado;
  std::vector<float> bloco(4096 * nc);
  for (;;) {
    const sf_count_t lidos = sf_readf_float(f.get(), bloco.data(), 4096);
    if (lidos <= 0) break;
    intercalado.insert(intercalado.end(), bloco.begin(), bloco.begin() + lidos * sf_count_t(nc));
  }
  if (intercalado.empty()) throw std::runtime_error("O áudio está vazio: " + caminho);
  size_t frames = intercalado.size() / nc;

  if (info.samplerate != int(TAXA)) {
    const double razao = TAXA / info.samplerate;
    std::vector<float> saida(size_t(double(frames) * razao + 64) * nc);
    size_t feitos = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t erro = soxr_oneshot(info.samplerate, TAXA, unsigned(nc), intercalado.data(), frames,
                                           nullptr, saida.data(), saida.size() / nc, &feitos, &io, &q, nullptr);
    if (erro) throw std::runtime_error(std::string("Falha ao reamostrar o áudio: ") + erro);
    saida.resize(feitos * nc);
    intercalado = std::move(saida);
    frames = feitos;
  }

  grafo::BufferAudio b(nc, frames, TAXA);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < nc; ++c) b.canais[c][i] = intercalado[i * nc + c];
  return b;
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
