#pragma once
// Conta alocações e liberações feitas na thread marcada como de áudio (`naThreadDeAudio`).
// Troca o operator new/delete do programa: inclua num só arquivo de cada executável de teste.
// (Sob o ThreadSanitizer a troca não é possível: lá a contagem fica desligada e os testes
// que dependem dela se pulam.)
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define VELMO_CONTA_ALOCACOES 0
#else
#define VELMO_CONTA_ALOCACOES 1
#endif
namespace {
thread_local bool naThreadDeAudio = false;
std::atomic<long> alocacoesNoAudio{0};
std::atomic<long> liberacoesNoAudio{0};
}  // namespace

#if VELMO_CONTA_ALOCACOES
void* operator new(std::size_t n) {
  if (naThreadDeAudio) alocacoesNoAudio.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (naThreadDeAudio) alocacoesNoAudio.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p && naThreadDeAudio) liberacoesNoAudio.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  if (p && naThreadDeAudio) liberacoesNoAudio.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }
#endif
