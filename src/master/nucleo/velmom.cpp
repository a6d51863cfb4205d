#include "master/nucleo/velmom.h"

#include <cstdlib>
#include <new>
#include <string>

#include "master/nucleo/masterizacao.h"

namespace {
std::string& textoRelatorio() {
  static std::string texto;
  return texto;
}
}  // namespace

extern "C" const char* velmom_masterizar(float* esquerda, float* direita, int32_t n, double fs,
                                         double alvo, double teto) {
  // Sem memória, o núcleo original abortaria o processo inteiro; aqui a falha
  // volta ao chamador, que a trata como erro do trabalho.
  try {
    std::string novo = velmo::master::masterizar(esquerda, direita, n, fs, alvo, teto);
    textoRelatorio().swap(novo);
    return textoRelatorio().c_str();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" void* velmom_alocar(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

extern "C" void velmom_liberar(void* p) { std::free(p); }
