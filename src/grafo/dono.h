#pragma once
// Quem é dono de um objeto que só uma thread pode mexer (o contexto, o motor, a oficina).
// Em compilações de depuração, `VELMO_DONO(d)` aborta quando outra thread chega;
// nas outras, não custa nada.
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmo {

class DonoDaThread {
 public:
  DonoDaThread() : id_(std::this_thread::get_id()) {}
  // Passa o objeto para a thread atual (um render que nasce numa thread e roda noutra).
  void adotar() { id_ = std::this_thread::get_id(); }
  bool daThreadDona() const { return id_ == std::this_thread::get_id(); }
  void afirmar(const char* onde) const {
    if (!daThreadDona()) {
      std::fprintf(stderr, "velmo: %s chamado fora da thread dona\n", onde);
      std::abort();
    }
  }

 private:
  std::thread::id id_;
};

}  // namespace velmo

#ifndef NDEBUG
#define VELMO_DONO(d) (d).afirmar(__func__)
#else
#define VELMO_DONO(d) ((void)0)
#endif
