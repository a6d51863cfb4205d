#include "oficina/exportacao.h"

namespace velmo::oficina {

Exportacao::Exportacao(TrabalhoWav trabalho) {
  t_ = std::thread([this, trabalho = std::move(trabalho)] {
    try {
      resultado_ = trabalho([this](double f) { progresso_.store(f, std::memory_order_relaxed); }, cancelar_);
    } catch (const std::exception& e) {
      erro_ = *e.what() ? e.what() : "erro desconhecido";
    } catch (...) {
      erro_ = "erro desconhecido";
    }
    terminou_.store(true, std::memory_order_release);
  });
}

Exportacao::~Exportacao() {
  cancelar_ = true;
  if (t_.joinable()) t_.join();
}

}  // namespace velmo::oficina
