#pragma once
// Liga flush-to-zero e denormals-are-zero na thread enquanto o objeto vive, e devolve o
// estado de antes ao sair. Caudas que decaem (filtros, delays com realimentação, reverb)
// chegam a valores denormais, que custam dezenas de vezes mais que um número normal: um
// quantum de cauda não pode custar mais que um de silêncio. Vale no callback de áudio, no
// render offline e na thread ajudante do render.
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
