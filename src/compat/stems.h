#pragma once
// Stems: um WAV por faixa do arranjo, todos do compasso 1 até o fim da música,
// num ZIP.
#include <functional>
#include <string>
#include <vector>

#include "compat/renderizacao.h"

namespace velmo {

// (índice a partir de 0, quantidade, nome da faixa), antes de cada render.
using ProgressoStems = std::function<void(size_t, size_t, const std::string&)>;

// Índices das faixas com ao menos um clipe no arranjo, na ordem do projeto.
std::vector<size_t> faixasDosStems(const Projeto& p);

// Renderiza um stem por vez; uma falha de render propaga e nada é devolvido.
// O projeto do usuário não muda.
Bytes stems(const Projeto& p, const Amostras& amostras, const Renderizador& r,
            const ProgressoStems& aoAndar = {});

}  // namespace velmo
