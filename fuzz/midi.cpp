// Leitor de MIDI sob libFuzzer: qualquer entrada dá leitura ou ErroMidi, e cada trilha
// lida vira clipe (ou ErroMidi) sem estourar.
#include <cstdint>
#include <cstdlib>

#include "compat/midi.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  LeituraMidi l;
  try {
    l = lerMidi(dados, n);
  } catch (const ErroMidi&) {
    return 0;
  }
  int k = 0;
  for (auto& t : l.trilhas) {
    for (auto& nota : t.notas)
      if (nota.nota < 0 || nota.nota > 127 || nota.canal < 0 || nota.canal > 15 || nota.dur < 0) std::abort();
    try {
      trilhaParaClipe(t, l.ppq, [&k](const std::string& p) { return p + std::to_string(++k); });
    } catch (const ErroMidi&) {
      // Nota além do limite de compassos: recusa com mensagem, como na importação.
    }
  }
  return 0;
}
