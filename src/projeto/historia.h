#pragma once
// Desfazer e refazer sobre fotos do projeto inteiro (o texto JSON).
#include <deque>
#include <optional>
#include <string>

#include "projeto/projeto.h"

namespace velmo {

class Historia {
 public:
  static constexpr size_t LIMITE = 120;

  void marcar(const Projeto& p);
  std::optional<Projeto> desfazer(const Projeto& p);
  std::optional<Projeto> refazer(const Projeto& p);
  // Gestos contínuos: a foto tirada no começo entra ao fim, sem o limite.
  void empurrar(std::string foto);

  const std::deque<std::string>& atras() const { return atras_; }
  const std::deque<std::string>& frente() const { return frente_; }

 private:
  std::deque<std::string> atras_;
  std::deque<std::string> frente_;
};

}  // namespace velmo
