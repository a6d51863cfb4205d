#pragma once
// O som de verdade: contexto em tempo real (RtAudio, ou o dispositivo que vier),
// o Motor, a decodificação, os picos, os esticados e a exportação em WAV.
#include <functional>
#include <memory>

#include "grafo/grafo.h"
#include "oficina/audio.h"

namespace velmo::oficina {

using FabricaDispositivo = std::function<std::unique_ptr<grafo::Dispositivo>()>;

// `dispositivo` nulo: a saída padrão do sistema por RtAudio.
Audio audioDoSistema(FabricaDispositivo dispositivo = nullptr);

// O MIDI do projeto (para o botão "MIDI") e o nome "{nome} {bpm}BPM.mid".
Bytes midiDoProjeto(const Projeto& p);
std::string nomeDoMidi(const Projeto& p);

}  // namespace velmo::oficina
