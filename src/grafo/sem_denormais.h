#pragma once
// Liga flush-to-zero e denormals-are-zero na thread enquanto o objeto vive.
// Sinais que decaem até o ruído de ponto flutuante (caudas, silêncio gravado)
// deixariam correlações e FFTs dezenas de vezes mais lentas.
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace velmo {

class SemDenormais {
 public:
  SemDenormais() {
#if defined(__SSE2__)
    antes_ = _mm_getcsr();
    _mm_setcsr(antes_ | 0x8040u);  // FTZ | DAZ
#endif
  }
  ~SemDenormais() {
#if defined(__SSE2__)
    _mm_setcsr(antes_);
#endif
  }
  SemDenormais(const SemDenormais&) = delete;
  SemDenormais& operator=(const SemDenormais&) = delete;

 private:
  unsigned antes_ = 0;
};

}  // namespace velmo
