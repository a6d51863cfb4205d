#pragma once
// Escritor de WAV de 16 bits, análise de nível e envelope de picos.
#include <optional>
#include <vector>

#include "grafo/buffer_audio.h"
#include "motor/aleatorio.h"
#include "projeto/amostras.h"

namespace velmo {

// Um float em [−1, 1] para 16 bits, com dither triangular (u1, u2 uniformes em [0, 1)).
int16_t amostra16(float x, double u1, double u2);

// RIFF/WAVE PCM 16 bits; `corteSeg` corta o arquivo (ausente = o buffer inteiro).
Bytes wav(const grafo::BufferAudio& buf, std::optional<double> corteSeg, Aleatorio& aleatorio);
Bytes wav(const grafo::BufferAudio& buf, std::optional<double> corteSeg = std::nullopt);

struct Nivel {
  double picoDb = -180;
  double rmsDb = -120;
  double segundos = 0;
};
Nivel analisar(const grafo::BufferAudio& buf);

// Envelope de picos para desenhar (cada quarta amostra de cada janela).
std::vector<float> picos(const grafo::BufferAudio& buf, int n = 1600);

}  // namespace velmo
