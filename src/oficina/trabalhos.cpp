/*
 * Runs a Tarefa on a worker thread and brings its progress and its end back to the interface
 * thread. rodar wraps the callbacks in a shared Trabalho and gives the body to the subclass's
 * noFundo. Every interface callback goes through postar, while the worker only reports through
 * definirFracao, definirTexto and the cancel flag. Three back ends supply noFundo and postar: a Qt
 * pool with queued invocations, plain threads drained by a Relogio timer, and a fake that advances
 * only when rodarFundo or entregar is called.
 */
#include "oficina/trabalhos.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

namespace velmo::oficina {

void Trabalho::definirFracao(double f) {
  progresso_.store(f, std::memory_order_relaxed);
  // exchange(true) lets only the first report since the last delivery post a notice. Ten fractions
  // set before the interface runs yield one aoAndar, which reads the latest progresso.
  if (avisarInterface_ && !avisoPendente_.exchange(true)) avisarInterface_();
}

void Trabalho::definirTexto(std::string t) {
  {
    std::lock_guard<std::mutex> l(mu_);
    texto_ = std::move(t);
    textoNovo_ = true;
  }
  if (avisarInterface_ && !avisoPendente_.exchange(true)) avisarInterface_();
}

std::string Trabalho::tomarTexto() {
  std::lock_guard<std::mutex> l(mu_);
  // An empty result means nothing new since the last read, not an empty report.
  if (!textoNovo_) return {};
  textoNovo_ = false;
  return texto_;
}

void Trabalho::esperar() {
  std::unique_lock<std::mutex> l(mu_);
  // fioSaiu_ is set only at the very end of the worker lambda, after the end callback has been
  // posted.
  saiu_.wait(l, [this] { return fioSaiu_; });
}

void Trabalho::abandonar() {
  // Set before waiting, so any callback already queued finds the job abandoned and calls nothing.
  // The wait ends only when the body returns, and cancel takes effect only if the body polls
  // cancelado().
  abandonado_ = true;
  cancelar();
  esperar();
}

TrabalhoPtr Trabalhos::rodar(Tarefa t) {
  auto tr = std::make_shared<Trabalho>();
  tr->aoAndar_ = std::move(t.aoAndar);
  tr->aoTerminar_ = std::move(t.aoTerminar);
  if (tr->aoAndar_) {
    // A weak pointer avoids a cycle in which the Trabalho would own a closure owning itself. A
    // notice delivered after the job is gone does nothing.
    std::weak_ptr<Trabalho> fraco = tr;
    tr->avisarInterface_ = [this, fraco] {
      postar([fraco] {
        auto t = fraco.lock();
        if (!t) return;
        // Cleared before aoAndar runs, so reports made during or after it post a fresh notice.
        t->avisoPendente_ = false;
        if (!t->abandonado_ && !t->terminou() && t->aoAndar_) t->aoAndar_(*t);
      });
    };
  }
  // The count goes up on the caller's thread and down on the interface thread when the end is
  // delivered.
  ++emAndamento_;
  noFundo([this, tr, fn = std::move(t.trabalho)] {
    try {
      if (fn) fn(*tr);
    } catch (const std::exception& e) {
      // An exception with an empty message falls back to "erro desconhecido".
      tr->erro_ = *e.what() ? e.what() : "erro desconhecido";
    } catch (...) {
      tr->erro_ = "erro desconhecido";
    }
    // Release pairs with the acquire in terminou(), so erro_ is visible to anyone who sees the job
    // finished.
    tr->terminou_.store(true, std::memory_order_release);
    postar([this, tr] {
      --emAndamento_;
      // aoTerminar is moved out so it can run at most once. aoAndar is dropped so no progress
      // callback follows the end.
      auto fim = std::move(tr->aoTerminar_);
      tr->aoAndar_ = nullptr;
      if (!tr->abandonado_ && fim) fim(*tr);
    });
    {
      // The mutex ties this flag to the condition wait in esperar.
      std::lock_guard<std::mutex> l(tr->mu_);
      tr->fioSaiu_ = true;
    }
    tr->saiu_.notify_all();
  });
  return tr;
}

// --- Qt -----------------------------------------------------------------------------

namespace {
class TrabalhosQt : public Trabalhos {
 public:
  ~TrabalhosQt() override { pool_.waitForDone(); }
  void postar(std::function<void()> fn) override {
    // The queued invocation runs fn in the event loop of contexto_'s thread.
    QMetaObject::invokeMethod(&contexto_, std::move(fn), Qt::QueuedConnection);
  }

 protected:
  void noFundo(std::function<void()> fn) override { pool_.start(std::move(fn)); }

 private:
  QObject contexto_;  // vive na thread que criou: a da interface
  QThreadPool pool_;
};
}  // namespace

std::unique_ptr<Trabalhos> trabalhosQt() { return std::make_unique<TrabalhosQt>(); }

// --- threads comuns ---------------------------------------------------------------

TrabalhosEmThreads::TrabalhosEmThreads(Relogio& relogio) : dona_(std::this_thread::get_id()) {
  // Each tick drains the queue and re-arms itself every 10 ms while any job has not delivered its
  // end.
  t_ = relogio.criar([this] {
    entregar();
    if (emAndamento_ > 0) t_->disparar(10);
  });
}

TrabalhosEmThreads::~TrabalhosEmThreads() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void TrabalhosEmThreads::postar(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mu_);
    fila_.push_back(std::move(fn));
  }
  // O relógio é da thread da interface; de outra thread, o temporizador já está armado
  // porque há trabalho em andamento.
  if (std::this_thread::get_id() == dona_ && !t_->ativo()) t_->disparar(10);
}

void TrabalhosEmThreads::noFundo(std::function<void()> fn) {
  // Each job gets its own std::thread; these are joined in entregar once nothing is in progress.
  threads_.emplace_back(std::move(fn));
  if (!t_->ativo()) t_->disparar(10);
}

int TrabalhosEmThreads::entregar() {
  std::vector<std::function<void()>> agora;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The queue is swapped out under the lock so callbacks run unlocked. Anything they post waits
    // for the next call.
    agora.swap(fila_);
  }
  for (auto& f : agora) f();
  // Threads cujo trabalho já entregou o fim não têm mais o que fazer.
  if (emAndamento_ == 0) {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }
  return int(agora.size());
}

// --- falsa ------------------------------------------------------------------------------

int TrabalhosFalsos::rodarFundo() {
  // The tasks are moved out before running, so tasks queued while running wait for the next call.
  auto agora = std::move(fundo_);
  fundo_.clear();
  for (auto& f : agora) f();
  return int(agora.size());
}

int TrabalhosFalsos::entregar() {
  auto agora = std::move(interface_);
  interface_.clear();
  for (auto& f : agora) f();
  return int(agora.size());
}

void TrabalhosFalsos::terminarTudo() {
  // Repeats until a pass in which neither queue runs anything.
  while (rodarFundo() + entregar() > 0) {
  }
}

}  // namespace velmo::oficina
