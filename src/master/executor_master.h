#pragma once
// O trabalhador da masterização: uma thread criada no primeiro trabalho e
// mantida pela vida do programa, um trabalho por vez. Os canais entram e saem
// por movimento, nunca por cópia; o núcleo trabalha no lugar sobre eles.
// Quem pede recebe um std::future próprio: um segundo pedido feito durante o
// primeiro espera a vez e nunca toma a resposta do primeiro.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmo::master {

struct TrabalhoMaster {
  std::vector<float> l, r;  // mesmo tamanho
  double fs = 44100.0;
  double alvo = -8.0;
  double teto = -1.0;
};

struct ResultadoMaster {
  std::vector<float> l, r;  // masterizados, os mesmos buffers que entraram
  std::string relatorio;    // o JSON do núcleo, como ele o devolveu
};

// Falha de um trabalho; what() é o texto do erro.
class ErroMaster : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExecutorMaster {
 public:
  // A função do núcleo; trocável nos testes para simular falhas.
  using Nucleo = const char* (*)(float*, float*, int32_t, double, double, double);

  explicit ExecutorMaster(Nucleo nucleo = nullptr);
  ~ExecutorMaster();
  ExecutorMaster(const ExecutorMaster&) = delete;
  ExecutorMaster& operator=(const ExecutorMaster&) = delete;

  // Põe o trabalho na fila. O future entrega o resultado ou lança ErroMaster.
  std::future<ResultadoMaster> masterizar(TrabalhoMaster trabalho);

  bool trabalhadorCriado() const;
  std::thread::id idTrabalhador() const;

 private:
  struct Pedido {
    TrabalhoMaster trabalho;
    std::promise<ResultadoMaster> promessa;
  };
  void laco();
  ResultadoMaster executar(TrabalhoMaster& t);

  Nucleo nucleo_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Pedido> fila_;
  bool parar_ = false;
  std::thread trabalhador_;
};

// O executor do programa (criado na primeira chamada).
ExecutorMaster& executorMaster();

}  // namespace velmo::master
