#include "oficina/relogio.h"

#include <QTimer>
#include <algorithm>

namespace velmo::oficina {

namespace {
class TemporizadorQt : public Temporizador {
 public:
  explicit TemporizadorQt(std::function<void()> ao) {
    t_.setSingleShot(true);
    QObject::connect(&t_, &QTimer::timeout, [f = std::move(ao)] { f(); });
  }
  void disparar(int ms) override { t_.start(ms); }
  void parar() override { t_.stop(); }
  bool ativo() const override { return t_.isActive(); }

 private:
  QTimer t_;
};

class RelogioQt : public Relogio {
 public:
  std::unique_ptr<Temporizador> criar(std::function<void()> ao) override {
    return std::make_unique<TemporizadorQt>(std::move(ao));
  }
};
}  // namespace

std::unique_ptr<Relogio> relogioQt() { return std::make_unique<RelogioQt>(); }

class RelogioFalso::Falso : public Temporizador {
 public:
  Falso(RelogioFalso& r, std::shared_ptr<Item> i) : r_(r), i_(std::move(i)) {}
  ~Falso() override { i_->vence = -1; i_->ao = nullptr; }
  void disparar(int ms) override { i_->vence = r_.agora_ + std::max(0, ms); }
  void parar() override { i_->vence = -1; }
  bool ativo() const override { return i_->vence >= 0; }

 private:
  RelogioFalso& r_;
  std::shared_ptr<Item> i_;
};

std::unique_ptr<Temporizador> RelogioFalso::criar(std::function<void()> ao) {
  auto i = std::make_shared<Item>();
  i->ao = std::move(ao);
  itens_.push_back(i);
  return std::make_unique<Falso>(*this, i);
}

void RelogioFalso::avancar(int64_t ms) {
  const int64_t fim = agora_ + std::max<int64_t>(0, ms);
  for (;;) {
    std::shared_ptr<Item> prox;
    for (auto& i : itens_)
      if (i->vence >= 0 && i->vence <= fim && (!prox || i->vence < prox->vence)) prox = i;
    if (!prox) break;
    agora_ = prox->vence;
    prox->vence = -1;
    if (prox->ao) prox->ao();
  }
  agora_ = fim;
  std::erase_if(itens_, [](const auto& i) { return !i->ao; });
}

}  // namespace velmo::oficina
