#pragma once
// O som de verdade para a janela: contexto em tempo real (RtAudio, ou o dispositivo que
// vier), o Motor, a decodificação, os picos, os esticados e as exportações. Todo render
// de uma sessão usa a mesma semente (ruído dos pratos, impulso do reverb): os stems e o
// WAV exportados da janela somam exatamente, como os da linha de comando.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "grafo/grafo.h"
#include "oficina/audio.h"

namespace velmo::sistema {

using FabricaDispositivo = std::function<std::unique_ptr<grafo::Dispositivo>()>;

struct OpcoesAudio {
  FabricaDispositivo dispositivo;   // nulo: a saída padrão do sistema por RtAudio
  std::optional<uint64_t> semente;  // nula: sorteada uma vez
};

oficina::Audio audioDoSistema(OpcoesAudio op = {});

}  // namespace velmo::sistema
