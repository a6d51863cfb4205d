#pragma once
// As entradas MIDI de verdade (RtMidi) para a janela e a linha de comando.
#include <memory>
#include <string>

#include "shell/entrada_midi.h"

namespace velmo::sistema {

// `api` vazia: todas as do sistema; VELMO_MIDI_API ("alsa", "jack") escolhe uma.
std::unique_ptr<shell::EntradasMidi> entradasMidiDoSistema(std::string api = {});

}  // namespace velmo::sistema
