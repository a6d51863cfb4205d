#include "projeto/amostras.h"

namespace velmo {

void Amostras::inserir(AmostraPtr a) {
  if (!a) return;
  auto it = indice_.find(a->id);
  if (it != indice_.end()) {
    lista_[it->second] = std::move(a);
    return;
  }
  indice_.emplace(a->id, lista_.size());
  lista_.push_back(std::move(a));
}

AmostraPtr Amostras::por(const std::string& id) const {
  auto it = indice_.find(id);
  return it == indice_.end() ? nullptr : lista_[it->second];
}

}  // namespace velmo
