#pragma once
// O render offline: um Motor novo num contexto offline, o mesmo passo do
// tocar, agendado de dois em dois compassos enquanto o render espera.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "grafo/grafo.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo {

struct RenderCancelado : std::runtime_error {
  RenderCancelado() : std::runtime_error("Render cancelado.") {}
};
// Pedido impossível (longo demais, taxa inválida): mensagem em português.
struct ErroRender : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OpcoesRender {
  int ini = 0;                 // primeiro compasso
  std::optional<int> fim;      // compasso depois do último; padrão: `compassos`
  double taxa = 44100;
  std::function<void(double)> progresso;     // fração 0..1, na thread do render
  const std::atomic<bool>* cancelar = nullptr;
  std::optional<uint64_t> semente;           // fixa ruído e impulso (testes)
  // A cada bloco agendado: quantos nós o contexto ainda segura (memória, testes e benchmarks).
  std::function<void(size_t nosVivos)> aoBloco;
};

// Atraso da cadeia do mestre em frames; medido uma vez por taxa.
int latenciaMestre(double taxa = 44100);

// Estéreo com os compassos pedidos e 2 s de cauda, latência do mestre removida.
// Lança RenderCancelado ou ErroRender.
grafo::BufferPtr renderizar(const Projeto& p, const Amostras& amostras, const OpcoesRender& o = {});

// Segundos de música entre os compassos (o corte de toda exportação).
double segundosCompassos(const Projeto& p, int ini, int fim);

// Cópia do banco que o render pode ler sem olhar para a thread da interface:
// entradas novas com os mesmos buffers imutáveis.
Amostras instantaneo(const Amostras& am);

}  // namespace velmo
