#pragma once
// Tabelas e curvas calculadas do motor, sem áudio: saturação, teto do mestre,
// impulso de reverb, divisões rítmicas, quadros da wavetable.
#include <cmath>
#include <string>
#include <vector>

#include "grafo/buffer_audio.h"
#include "motor/aleatorio.h"

namespace velmo {

inline double db(double x) { return std::pow(10.0, x / 20.0); }
// Número de tempos de uma divisão ("1/4" → 0.25, "16" → 16; 1 quando inválida).
double fracao(const std::string& s);
// Passos (semicolcheias) de uma divisão do delay; 3 quando desconhecida.
int ecoDiv(const std::string& s);

// Curva de saturação para `drive` dB (2048 pontos, ±1 nas pontas).
std::vector<float> curvaSaturacao(double drive);
// Impulso de reverb: `canais` canais de ruído com decaimento (1 − i/n)^expoente.
grafo::BufferPtr impulsoReverb(double taxa, double segundos, double expoente, Aleatorio& al, int canais = 2);

// Uma das ondas da wavetable com seu peso na mistura.
struct PesoTabela {
  int quadro;
  double peso;
};
// Posição da wavetable → um ou dois quadros vizinhos com pesos de potência igual.
std::vector<PesoTabela> pesosTabela(double pos);
// Amplitudes dos 64 harmônicos (índice 1..64; 0 é 0) do quadro 0–7.
std::vector<float> harmonicosQuadro(int quadro);
// A curva de teto do mestre (4096 pontos).
std::vector<float> curvaTeto();

}  // namespace velmo
