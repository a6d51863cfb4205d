#pragma once
// Disco cheio de mentira: o processo não pode ter arquivos maiores que `bytes` (com
// SIGXFSZ ignorado, a escrita falha com erro como num disco cheio). Desfeito no fim.
#include <csignal>
#include <sys/resource.h>

namespace velmo::teste {

struct DiscoLimitado {
  explicit DiscoLimitado(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &antes);
    sinal = signal(SIGXFSZ, SIG_IGN);
    rlimit r{bytes, antes.rlim_max};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~DiscoLimitado() {
    setrlimit(RLIMIT_FSIZE, &antes);
    signal(SIGXFSZ, sinal);
  }
  rlimit antes{};
  sighandler_t sinal;
};

}  // namespace velmo::teste
