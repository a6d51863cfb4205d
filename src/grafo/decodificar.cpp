// decodeAudioData: libsndfile lê da memória (WAV, AIFF, FLAC, Ogg, MP3) e libsoxr
// reamostra à taxa pedida em alta qualidade, mantendo os canais.
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstring>

#include "grafo/grafo.h"

namespace velmo::grafo {

namespace {

struct Memoria {
  const uint8_t* dados;
  sf_count_t tamanho;
  sf_count_t pos = 0;
};

sf_count_t tamanhoV(void* u) { return static_cast<Memoria*>(u)->tamanho; }
sf_count_t buscarV(sf_count_t off, int whence, void* u) {
  auto* m = static_cast<Memoria*>(u);
  sf_count_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->tamanho + off;
  if (p < 0 || p > m->tamanho) return -1;
  m->pos = p;
  return p;
}
sf_count_t lerV(void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const sf_count_t k = std::max<sf_count_t>(0, std::min(n, m->tamanho - m->pos));
  std::memcpy(ptr, m->dados + m->pos, size_t(k));
  m->pos += k;
  return k;
}
sf_count_t escreverV(const void*, sf_count_t, void*) { return 0; }
sf_count_t posV(void* u) { return static_cast<Memoria*>(u)->pos; }

Decodificado falha(std::string m) { return {nullptr, std::move(m)}; }

}  // namespace

Decodificado decodificar(const void* dados, size_t tamanho, double taxa) {
  if (!dados || tamanho == 0) return falha("arquivo de áudio vazio");
  if (!(taxa >= 3000 && taxa <= 768000)) return falha("taxa de destino inválida");
  Memoria mem{static_cast<const uint8_t*>(dados), sf_count_t(tamanho)};
  SF_VIRTUAL_IO io{tamanhoV, buscarV, lerV, escreverV, posV};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (!sf) return falha(std::string("formato de áudio não reconhecido ou arquivo corrompido (") + sf_strerror(nullptr) + ")");
  const int ch = info.channels;
  const double taxaOrigem = info.samplerate;
  if (ch < 1 || ch > 32 || !(taxaOrigem >= 1)) {
    sf_close(sf);
    return falha("arquivo de áudio com canais ou taxa inválidos");
  }
  // Lê até o fim: a contagem de frames do MP3 é só uma estimativa.
  std::vector<float> inter;
  std::vector<float> bloco(size_t(ch) * 8192);
  for (;;) {
    const sf_count_t n = sf_readf_float(sf, bloco.data(), 8192);
    if (n <= 0) break;
    inter.insert(inter.end(), bloco.begin(), bloco.begin() + n * ch);
    if (inter.size() > size_t(ch) * size_t(taxaOrigem) * 60 * 60 * 3) break;  // 3 h: proteção
  }
  sf_close(sf);
  const size_t frames = inter.size() / size_t(ch);
  if (frames == 0) return falha("o arquivo de áudio não tem amostras");
  for (auto& v : inter)
    if (!std::isfinite(v)) v = 0.0f;
  std::vector<float> saida;
  size_t framesSaida = frames;
  if (std::abs(taxaOrigem - taxa) > 1e-9) {
    framesSaida = size_t(std::llround(double(frames) * taxa / taxaOrigem));
    saida.resize(framesSaida * size_t(ch) + size_t(ch));
    soxr_io_spec_t ios = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    size_t feitos = 0, gerados = 0;
    soxr_error_t e = soxr_oneshot(taxaOrigem, taxa, unsigned(ch), inter.data(), frames, &feitos, saida.data(),
                                  framesSaida, &gerados, &ios, &q, nullptr);
    if (e) return falha(std::string("falha ao reamostrar o áudio: ") + e);
    framesSaida = gerados;
    if (framesSaida == 0) return falha("o arquivo de áudio é curto demais");
  } else {
    saida = std::move(inter);
  }
  auto b = std::make_shared<BufferAudio>(size_t(ch), framesSaida, taxa);
  for (size_t i = 0; i < framesSaida; ++i)
    for (int c = 0; c < ch; ++c) b->canais[size_t(c)][i] = saida[i * size_t(ch) + size_t(c)];
  return {b, ""};
}

}  // namespace velmo::grafo
