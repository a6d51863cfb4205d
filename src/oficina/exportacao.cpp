#include "oficina/exportacao.h"

namespace velmo::oficina {

Exportacao::Exportacao(TrabalhoWav trabalho)
    : Exportacao(Trabalho([t = std::move(trabalho)](Exportacao& e) {
        return t([&e](double f) { e.definirFracao(f); }, e.sinalCancelar());
      })) {}

void Exportacao::definirTexto(std::string t) {
  std::lock_guard<std::mutex> l(mu_);
  texto_ = std::move(t);
  textoNovo_ = true;
}

std::string Exportacao::tomarTexto() {
  std::lock_guard<std::mutex> l(mu_);
  if (!textoNovo_) return {};
  textoNovo_ = false;
  return texto_;
}

Exportacao::Exportacao(Trabalho trabalho) {
  t_ = std::thread([this, trabalho = std::move(trabalho)] {
    try {
      resultado_ = trabalho(*this);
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
