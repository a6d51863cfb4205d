#pragma once
// Os nós de efeito do rack de cada faixa: um pequeno grafo por instância e a
// operação `ajustar` que leva os parâmetros às AudioParams.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grafo/grafo.h"
#include "motor/aleatorio.h"
#include "motor/curvas.h"
#include "projeto/projeto.h"

namespace velmo {

// Muda um AudioParam: na hora (render offline) ou aproximando com constante `tc` a partir de `quando`.
void mudarParam(grafo::Parametro& p, double v, bool imediato, double quando, double tc);

class NoEfeito {
 public:
  virtual ~NoEfeito();
  std::shared_ptr<grafo::Ganho> ent, sai;
  // `quando` ausente: agora. Com `imediato`, valores no tempo 0, sem suavizar.
  virtual void ajustar(const Params& p, double bpm, bool imediato, std::optional<double> quando = std::nullopt);
  const std::string& tipo() const { return tipo_; }

 protected:
  NoEfeito(grafo::Contexto& ctx, std::string tipo);
  double inicio(bool imediato, std::optional<double> quando) const;
  // Lê o número do parâmetro, com o padrão da tabela quando falta ou não é número.
  double num(const Params& p, const std::string& nome) const;
  std::string escolha(const Params& p, const std::string& nome) const;
  grafo::Contexto& ctx_;
  std::string tipo_;
  std::vector<grafo::NoPtr> nos_;  // para desligar tudo ao sair do rack
};

std::unique_ptr<NoEfeito> criarEfeito(grafo::Contexto& ctx, const std::string& tipo, Aleatorio& al);

}  // namespace velmo
