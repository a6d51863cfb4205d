#pragma once
// As entradas de áudio do sistema, pelo RtAudio.
#include <string>
#include <vector>

namespace velmo::grafo {

// Nomes dos dispositivos com entrada (vazio em qualquer falha); `api` como em
// dispositivoRtAudio.
std::vector<std::string> entradasRtAudio(const std::string& api = "");

}  // namespace velmo::grafo
