#pragma once
// Standard MIDI File (formato 1, 96 ticks por semínima) com as notas e batidas
// dos clipes do arranjo.
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo {

Bytes midi(const Projeto& p);

// Comprimento do padrão de notas em compassos: `len`, ou `comp` quando falta ou é inválido.
int compassosDoPadrao(const Clipe& cl);

}  // namespace velmo
