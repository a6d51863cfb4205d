#pragma once
// As versões esticadas que o arranjo toca, feitas no fundo; o resultado entra no cache
// da amostra na thread da interface.
#include <vector>

#include "grafo/buffer_audio.h"
#include "motor/warp.h"
#include "oficina/trabalhos.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_ESTICADO = "Áudio esticado no andamento do projeto.";

struct EstadoEsticar {
  struct Pedido {
    motor::PedidoWarp pedido;
    TrabalhoPtr trabalho;
  };
  std::vector<Pedido> pedidos;  // em andamento
};

// Pede as versões que faltam; devolve quantas foram pedidas agora.
int aquecerWarps(Oficina& of);
bool esticando(const Oficina& of);

}  // namespace velmo::oficina
