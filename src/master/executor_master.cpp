#include "master/executor_master.h"

#include <limits>

#include "master/nucleo/velmom.h"

namespace velmo::master {

ExecutorMaster::ExecutorMaster(Nucleo nucleo) : nucleo_(nucleo ? nucleo : &velmom_masterizar) {}

ExecutorMaster::~ExecutorMaster() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    parar_ = true;
  }
  cv_.notify_all();
  if (trabalhador_.joinable()) trabalhador_.join();
  // Pedidos que nunca rodaram recebem um erro em vez de um future quebrado.
  for (Pedido& p : fila_)
    p.promessa.set_exception(std::make_exception_ptr(ErroMaster("o Velmo Master parou")));
}

std::future<ResultadoMaster> ExecutorMaster::masterizar(TrabalhoMaster trabalho) {
  Pedido p{std::move(trabalho), {}};
  std::future<ResultadoMaster> f = p.promessa.get_future();
  {
    std::lock_guard<std::mutex> trava(mutex_);
    fila_.push_back(std::move(p));
    if (!trabalhador_.joinable()) trabalhador_ = std::thread([this] { laco(); });
  }
  cv_.notify_one();
  return f;
}

bool ExecutorMaster::trabalhadorCriado() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return trabalhador_.joinable();
}

std::thread::id ExecutorMaster::idTrabalhador() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return trabalhador_.get_id();
}

void ExecutorMaster::laco() {
  for (;;) {
    Pedido p;
    {
      std::unique_lock<std::mutex> trava(mutex_);
      cv_.wait(trava, [this] { return parar_ || !fila_.empty(); });
      if (parar_) return;
      p = std::move(fila_.front());
      fila_.pop_front();
    }
    try {
      p.promessa.set_value(executar(p.trabalho));
    } catch (const std::exception& e) {
      p.promessa.set_exception(std::make_exception_ptr(ErroMaster(e.what())));
    } catch (...) {
      p.promessa.set_exception(std::make_exception_ptr(ErroMaster("o Velmo Master parou")));
    }
  }
}

ResultadoMaster ExecutorMaster::executar(TrabalhoMaster& t) {
  if (t.l.size() != t.r.size()) throw ErroMaster("os dois canais têm tamanhos diferentes");
  if (t.l.size() > size_t(std::numeric_limits<int32_t>::max()))
    throw ErroMaster("áudio longo demais para masterizar");
  const char* texto = nucleo_(t.l.data(), t.r.data(), int32_t(t.l.size()), t.fs, t.alvo, t.teto);
  if (!texto) throw ErroMaster("memória esgotada no núcleo de masterização");
  ResultadoMaster res;
  res.relatorio = texto;  // o texto do núcleo vale só até a próxima chamada
  if (res.relatorio.empty() || res.relatorio.front() != '{')
    throw ErroMaster("relatório inválido do núcleo de masterização");
  res.l = std::move(t.l);
  res.r = std::move(t.r);
  return res;
}

ExecutorMaster& executorMaster() {
  static ExecutorMaster executor;
  return executor;
}

}  // namespace velmo::master
