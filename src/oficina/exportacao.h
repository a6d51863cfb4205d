#pragma once
// Um trabalho longo (render e WAV) numa thread de trabalho, com progresso e
// cancelamento; a thread da interface só consulta o estado no seu temporizador.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "oficina/audio.h"

namespace velmo::oficina {

class Exportacao {
 public:
  // O trabalho relata a fração feita e, quando quer, um texto (na thread dele).
  using Trabalho = std::function<Bytes(Exportacao&)>;
  explicit Exportacao(TrabalhoWav trabalho);
  explicit Exportacao(Trabalho trabalho);
  ~Exportacao();  // cancela e espera
  Exportacao(const Exportacao&) = delete;
  Exportacao& operator=(const Exportacao&) = delete;

  double progresso() const { return progresso_.load(std::memory_order_relaxed); }
  bool terminou() const { return terminou_.load(std::memory_order_acquire); }
  void cancelar() { cancelar_ = true; }
  bool cancelada() const { return cancelar_.load(); }
  const std::atomic<bool>& sinalCancelar() const { return cancelar_; }
  void definirFracao(double f) { progresso_.store(f, std::memory_order_relaxed); }
  void definirTexto(std::string t);
  // O último texto relatado; vazio quando não há novo desde a última leitura.
  std::string tomarTexto();
  // Só depois de terminou(): o resultado ou o erro (vazio em sucesso).
  Bytes& resultado() { return resultado_; }
  const std::string& erro() const { return erro_; }

 private:
  std::atomic<double> progresso_{0};
  std::atomic<bool> terminou_{false}, cancelar_{false};
  Bytes resultado_;
  std::string erro_;
  std::mutex mu_;  // só o texto: a interface lê no temporizador, o trabalho escreve
  std::string texto_;
  bool textoNovo_ = false;
  std::thread t_;
};

}  // namespace velmo::oficina
