#pragma once
// O render da música como trabalho de fundo (a costura `Trabalhos`): cópia do projeto e
// instantâneo do banco de amostras, warps que faltarem feitos ali mesmo, progresso e
// cancelamento. A linha de comando e a janela usam o mesmo.
#include <memory>

#include "motor/render.h"
#include "oficina/trabalhos.h"

namespace velmo::sistema {

// `saida` recebe o buffer quando o trabalho termina sem erro.
oficina::Tarefa tarefaRender(Projeto p, const Amostras& amostras, OpcoesRender o,
                             std::shared_ptr<grafo::BufferPtr> saida);

}  // namespace velmo::sistema
