#pragma once
// Um trabalho longo (render e WAV) numa thread de trabalho, com progresso e
// cancelamento; a thread da interface só consulta o estado no seu temporizador.
#include <atomic>
#include <string>
#include <thread>

#include "oficina/audio.h"

namespace velmo::oficina {

class Exportacao {
 public:
  explicit Exportacao(TrabalhoWav trabalho);
  ~Exportacao();  // cancela e espera
  Exportacao(const Exportacao&) = delete;
  Exportacao& operator=(const Exportacao&) = delete;

  double progresso() const { return progresso_.load(std::memory_order_relaxed); }
  bool terminou() const { return terminou_.load(std::memory_order_acquire); }
  void cancelar() { cancelar_ = true; }
  bool cancelada() const { return cancelar_.load(); }
  // Só depois de terminou(): o resultado ou o erro (vazio em sucesso).
  Bytes& resultado() { return resultado_; }
  const std::string& erro() const { return erro_; }

 private:
  std::atomic<double> progresso_{0};
  std::atomic<bool> terminou_{false}, cancelar_{false};
  Bytes resultado_;
  std::string erro_;
  std::thread t_;
};

}  // namespace velmo::oficina
