/*
 * Builds the MIDI inputs on RtMidi; an empty `api` falls back to VELMO_MIDI_API, and if that is
 * unset every compiled API is joined.
 */
#include "sistema/midi_real.h"

#include <cstdlib>

namespace velmo::sistema {

std::unique_ptr<shell::EntradasMidi> entradasMidiDoSistema(std::string api) {
  if (api.empty())
    if (const char* e = std::getenv("VELMO_MIDI_API")) api = e;
  return std::make_unique<shell::EntradasMidi>(shell::sistemaRtMidi(api));
}

}  // namespace velmo::sistema
