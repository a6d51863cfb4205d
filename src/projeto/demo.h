#pragma once
#include "projeto/projeto.h"

namespace velmo {
// A música demo: 48 compassos de tech house em Lá menor a 124 BPM.
Projeto projetoDemo();
}  // namespace velmo
