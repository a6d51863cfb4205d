// Decodificação de áudio sob libFuzzer: bytes quaisquer dão áudio finito ou uma mensagem,
// dentro dos limites de duração e canais.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "grafo/grafo.h"

using namespace velmo::grafo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  Decodificado d = decodificar(dados, n, 44100.0);
  if (!d.buffer) {
    if (d.erro.empty()) std::abort();
    return 0;
  }
  if (d.buffer->numCanais() < 1 || d.buffer->numCanais() > size_t(MAX_CANAIS_AUDIO)) std::abort();
  if (double(d.buffer->frames()) * double(d.buffer->numCanais()) > 44100.0 * MAX_SEGUNDOS_CANAL + 64) std::abort();
  for (auto& c : d.buffer->canais)
    for (float v : c)
      if (!std::isfinite(v)) std::abort();
  return 0;
}
