// Leitor do .velmodaw sob libFuzzer: qualquer entrada dá projeto ou ErroProjeto,
// e o que foi lido volta a ser escrito e lido igual.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "projeto/arquivo.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(dados), n);
  ArquivoLido l;
  try {
    l = lerArquivoProjeto(texto);
  } catch (const ErroProjeto&) {
    return 0;
  }
  Amostras am;
  for (auto& a : l.amostras) {
    auto s = std::make_shared<Amostra>();
    s->id = a.id;
    s->nome = a.nome;
    s->bytes = a.bytes;
    am.inserir(s);
  }
  ArquivoLido de_novo = lerArquivoProjeto(arquivoProjeto(l.projeto, am));
  if (!(de_novo.projeto == l.projeto)) std::abort();
  return 0;
}
