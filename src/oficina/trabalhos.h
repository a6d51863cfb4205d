#pragma once
// O único caminho do trabalho de fundo do espaço de trabalho: render, exportação,
// esticar, análise, decodificação, pedidos à rede. O trabalho roda numa thread de
// trabalho com progresso e cancelamento; o fim (e cada progresso novo) chega na thread
// da interface. Três implementações: Qt (pool de threads + chamada enfileirada no laço
// de eventos), threads comuns com a fila esvaziada por um temporizador do Relogio
// (linha de comando e testes com relógio falso), e a falsa, que só anda à mão.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oficina/relogio.h"

namespace velmo::oficina {

// Um trabalho em andamento: a thread de trabalho relata, a interface lê e cancela.
class Trabalho {
 public:
  // --- lado do trabalho ---
  bool cancelado() const { return cancelar_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& sinalCancelar() const { return cancelar_; }
  void definirFracao(double f);
  void definirTexto(std::string t);

  // --- lado da interface ---
  void cancelar() { cancelar_ = true; }
  double progresso() const { return progresso_.load(std::memory_order_relaxed); }
  // O último texto relatado; vazio quando não há novo desde a última leitura.
  std::string tomarTexto();
  bool terminou() const { return terminou_.load(std::memory_order_acquire); }
  // Só depois de terminou(): vazio em sucesso.
  const std::string& erro() const { return erro_; }
  // Bloqueia até a thread de trabalho sair (destrutores e linha de comando).
  void esperar();
  // O dono some: cancela, espera e não chama mais nada na interface.
  void abandonar();

 private:
  friend class Trabalhos;
  std::atomic<double> progresso_{0};
  std::atomic<bool> cancelar_{false}, terminou_{false}, abandonado_{false}, avisoPendente_{false};
  std::string erro_;
  std::mutex mu_;  // texto e espera
  std::condition_variable saiu_;
  bool fioSaiu_ = false;
  std::string texto_;
  bool textoNovo_ = false;
  std::function<void()> avisarInterface_;  // pede um aoAndar na interface (coalescido)
  std::function<void(Trabalho&)> aoAndar_, aoTerminar_;
};
using TrabalhoPtr = std::shared_ptr<Trabalho>;

struct Tarefa {
  std::function<void(Trabalho&)> trabalho;    // thread de trabalho; lança em falha
  std::function<void(Trabalho&)> aoAndar;     // interface, a cada progresso novo (coalescido)
  std::function<void(Trabalho&)> aoTerminar;  // interface, uma vez: erro(), cancelado()
};

class Trabalhos {
 public:
  virtual ~Trabalhos() = default;
  // Roda a tarefa; o fim chega na thread da interface pelo `postar`.
  TrabalhoPtr rodar(Tarefa t);
  // Põe `fn` na fila da thread da interface (de qualquer thread).
  virtual void postar(std::function<void()> fn) = 0;
  // Quantos trabalhos ainda não entregaram o fim.
  int emAndamento() const { return emAndamento_.load(); }

 protected:
  // Roda `fn` numa thread de trabalho.
  virtual void noFundo(std::function<void()> fn) = 0;
  std::atomic<int> emAndamento_{0};
};

// Qt: QThreadPool e QMetaObject::invokeMethod na thread que cria.
std::unique_ptr<Trabalhos> trabalhosQt();

// Threads comuns; a fila da interface esvazia num temporizador do relógio (10 ms), que
// fica armado enquanto houver trabalho. Destruir espera as threads.
class TrabalhosEmThreads : public Trabalhos {
 public:
  explicit TrabalhosEmThreads(Relogio& relogio);
  ~TrabalhosEmThreads() override;
  void postar(std::function<void()> fn) override;
  // Roda o que está na fila da interface; devolve quantos rodaram.
  int entregar();

 protected:
  void noFundo(std::function<void()> fn) override;

 private:
  std::unique_ptr<Temporizador> t_;
  std::mutex mu_;
  std::vector<std::function<void()>> fila_;
  std::vector<std::thread> threads_;
  std::thread::id dona_;
};

// Falsa: nada anda sozinho. `rodarFundo` roda as tarefas de fundo na thread de quem
// chama, `entregar` o que foi postado para a interface.
class TrabalhosFalsos : public Trabalhos {
 public:
  void postar(std::function<void()> fn) override { interface_.push_back(std::move(fn)); }
  int rodarFundo();
  int entregar();
  // Os dois até não sobrar nada.
  void terminarTudo();
  size_t pendentesFundo() const { return fundo_.size(); }

 protected:
  void noFundo(std::function<void()> fn) override { fundo_.push_back(std::move(fn)); }

 private:
  std::vector<std::function<void()>> fundo_, interface_;
};

}  // namespace velmo::oficina
