#pragma once
// As exportações ligadas ao motor de verdade, e a ENTRADA da linha de comando.
#include <cstdint>
#include <optional>
#include <string>

#include "compat/renderizacao.h"

namespace velmo {

// O render offline e o WAV do motor. Todos os renders de um mesmo
// Renderizador usam a mesma semente (ruído dos pratos e impulso do reverb),
// para que os stems de uma exportação somem exatamente a mixagem; sem
// semente, uma é sorteada na criação.
std::optional<Renderizador> renderizadorDoMotor(std::optional<uint64_t> semente = std::nullopt);
uint64_t sementeSorteada();

struct ProjetoCarregado {
  Projeto projeto;
  Amostras amostras;  // com o áudio decodificado quando o decodificador existe
};

// "demo" ou um arquivo .velmodaw. Lança ErroProjeto (mensagem ao usuário).
ProjetoCarregado carregarEntrada(const std::string& entrada);

}  // namespace velmo
