#pragma once
// As miniaturas dos clipes, desenhadas uma vez em dobro de densidade e guardadas:
// só voltam a ser desenhadas quando o clipe, o zoom ou o andamento mudam.
#include <QColor>
#include <QPixmap>
#include <string>
#include <unordered_map>

#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::ui {

class Miniaturas {
 public:
  // A miniatura de `c` (chave: o id do clipe, ou outra para um fantasma de arrasto).
  const QPixmap& de(const std::string& chave, const Faixa& f, const Clipe& c, const Amostras& am, int px,
                    double bpm);
  // Esquece os clipes que sumiram do projeto.
  void podar(const Projeto& p);
  void limpar() { cache_.clear(); }
  // Quantas vezes uma miniatura foi desenhada (os testes e o benchmark olham).
  int desenhadas() const { return desenhadas_; }
  size_t tamanho() const { return cache_.size(); }

 private:
  struct Entrada {
    Clipe clipe;
    TipoFaixa tipo = TipoFaixa::Audio;
    QColor cor;
    int px = 0;
    double bpm = 0;
    const Amostra* amostra = nullptr;
    const void* picos = nullptr;
    QPixmap pm;
  };
  std::unordered_map<std::string, Entrada> cache_;
  int desenhadas_ = 0;
};

}  // namespace velmo::ui
