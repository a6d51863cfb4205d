#pragma once
// O som de verdade do programa: motor em tempo real, decodificação, picos, esticados.
#include "oficina/audio.h"

namespace velmo::ui {
oficina::Audio audioDoSistema();
}
