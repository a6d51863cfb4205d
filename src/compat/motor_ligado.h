#pragma once
// As exportações ligadas ao motor de verdade, e a ENTRADA da linha de comando.
#include <optional>
#include <string>

#include "compat/renderizacao.h"

namespace velmo {

// O render offline e o WAV do motor; vazio quando o programa foi montado sem motor.
std::optional<Renderizador> renderizadorDoMotor();

struct ProjetoCarregado {
  Projeto projeto;
  Amostras amostras;  // com o áudio decodificado quando o decodificador existe
};

// "demo" ou um arquivo .velmodaw. Lança ErroProjeto (mensagem ao usuário).
ProjetoCarregado carregarEntrada(const std::string& entrada);

}  // namespace velmo
