#pragma once
// Exportação para o Ableton Live 12: um ZIP com a pasta "{nome} Project", o set
// ("{nome}.als", XML em gzip) e o áudio em "Samples/Imported". O set é montado
// clonando os modelos tirados de um set vazio salvo pelo Live 12.2; só os
// valores que a exportação conhece mudam, o resto fica como o Live escreveu.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "compat/renderizacao.h"

namespace velmo {

struct ErroAbleton : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using ProgressoAls = std::function<void(const std::string&)>;

// Lança ErroAbleton ("modelo do Ableton sem ...") ou o erro do render.
Bytes exportarAls(const Projeto& p, const Amostras& amostras, const Renderizador& r,
                  const ProgressoAls& aoAndar = {});

// Os mesmos passos com outros modelos (nome → XML): testes e ferramentas.
using FonteModelos = std::function<std::string_view(std::string_view nome)>;
Bytes exportarAls(const Projeto& p, const Amostras& amostras, const Renderizador& r, const ProgressoAls& aoAndar,
                  const FonteModelos& modelos);

// Índice da paleta do Live (0..69) para a cor da faixa; `i` é a posição entre
// as faixas exportadas, usada para cores fora da tabela.
int corLive(std::string_view cor, size_t i);
// Texto mais curto que relê o mesmo double ("0.25", "16", "21.333333333333332").
std::string numeroLive(double v);
// gzip (RFC 1952) pelo zlib.
Bytes gzip(std::string_view texto);

// Os modelos como vieram do Live (XML), embutidos no programa.
std::string_view modeloAbleton(std::string_view nome);  // "esqueleto", "faixa_midi", ...

}  // namespace velmo
