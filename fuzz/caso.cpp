// Leitor de casos de grafo sob libFuzzer: qualquer texto dá caso ou ErroCaso; casos
// curtos também são renderizados (curtos para o fuzzer não passar o tempo no render).
#include <cstdint>
#include <string>

#include "grafo/caso.h"

using namespace velmo::grafo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  const std::string texto(reinterpret_cast<const char*>(dados), n);
  try {
    Caso c = Caso::ler(texto);
    if (c.frames() * size_t(c.canais()) > 8192) return 0;
    c.renderizar();
  } catch (const ErroCaso&) {
  } catch (const ErroGrafo&) {
  }
  return 0;
}
