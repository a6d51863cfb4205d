#pragma once
// Os tipos do grafo que os arquivos do motor usam sem prefixo (só nos .cpp do motor).
#include "grafo/grafo.h"

namespace velmo {
using grafo::BufferAudio;
using grafo::BufferPtr;
using grafo::Biquad;
using grafo::Contexto;
using grafo::ContextoOffline;
using grafo::FonteBuffer;
using grafo::Modelador;
using grafo::No;
using grafo::OndaPtr;
using grafo::Oscilador;
using grafo::Parametro;
using grafo::QUANTUM;
}  // namespace velmo
