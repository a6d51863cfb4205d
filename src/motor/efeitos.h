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

// Frames que o efeito atrasa o som (compressor e limitador: o pré-atraso; saturador: a
// sobreamostragem, com o seco alinhado a ela). Os outros não atrasam.
int latenciaEfeito(const std::string& tipo, double taxa);
// A latência total do rack da faixa (efeitos ligados), em frames: o que o cabeçalho do
// painel de efeitos mostra e o que o motor compensa atrasando as outras faixas.
int latenciaRack(const Faixa& f, double taxa);

// Num ciclo de realimentação o grafo soma um quantum a cada volta (como o navegador).
// Um eco no tempo: a entrada passa antes por um atraso de um quantum, fora do ciclo, e o
// atraso do ciclo fica com o tempo menos um quantum; cada repetição cai na grade.
double tempoNoCiclo(double segundos, double taxa);
std::shared_ptr<grafo::Atraso> criarAtrasoDeUmQuantum(grafo::Contexto& ctx);

// Um compressor nasce com a redução toda e sai dela em silêncio (como no navegador): ao
// vivo o contexto já roda há tempo quando a música começa. O render põe AQUECIMENTO
// segundos de silêncio antes da música, para a primeira batida passar como as outras.
constexpr double AQUECIMENTO = 1.0;

}  // namespace velmo
