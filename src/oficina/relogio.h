#pragma once
// Temporizadores de disparo único, injetáveis: o laço de eventos do Qt no programa,
// um relógio falso nos testes (quem testa avança o tempo à mão).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmo::oficina {

class Temporizador {
 public:
  virtual ~Temporizador() = default;
  // (Re)inicia: dispara uma vez daqui a `ms`, esquecendo um disparo pendente.
  virtual void disparar(int ms) = 0;
  virtual void parar() = 0;
  virtual bool ativo() const = 0;
};

class Relogio {
 public:
  virtual ~Relogio() = default;
  virtual std::unique_ptr<Temporizador> criar(std::function<void()> ao) = 0;
};

// QTimer no laço de eventos da thread que cria.
std::unique_ptr<Relogio> relogioQt();

class RelogioFalso : public Relogio {
 public:
  std::unique_ptr<Temporizador> criar(std::function<void()> ao) override;
  // Anda `ms` milissegundos, disparando na ordem do tempo o que vencer.
  void avancar(int64_t ms);
  int64_t agora() const { return agora_; }

 private:
  struct Item {
    std::function<void()> ao;
    int64_t vence = -1;  // -1: parado
  };
  class Falso;
  int64_t agora_ = 0;
  std::vector<std::shared_ptr<Item>> itens_;
};

}  // namespace velmo::oficina
