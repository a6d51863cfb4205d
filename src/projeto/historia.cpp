#include "projeto/historia.h"

namespace velmo {

void Historia::marcar(const Projeto& p) {
  atras_.push_back(textoProjeto(p));
  while (atras_.size() > LIMITE) atras_.pop_front();
  frente_.clear();
}

void Historia::empurrar(std::string foto) {
  atras_.push_back(std::move(foto));
  frente_.clear();
}

std::optional<Projeto> Historia::desfazer(const Projeto& p) {
  if (atras_.empty()) return std::nullopt;
  Projeto anterior = projetoDeTexto(atras_.back());
  frente_.push_back(textoProjeto(p));
  atras_.pop_back();
  return anterior;
}

std::optional<Projeto> Historia::refazer(const Projeto& p) {
  if (frente_.empty()) return std::nullopt;
  Projeto seguinte = projetoDeTexto(frente_.back());
  atras_.push_back(textoProjeto(p));
  frente_.pop_back();
  return seguinte;
}

}  // namespace velmo
