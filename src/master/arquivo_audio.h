#pragma once
// Leitura de áudio para a linha de comando da masterização (libsndfile, qualquer
// taxa) e a escrita do WAV de saída. A escrita fica numa função só para ser
// trocada pelo escritor de WAV do motor quando ele existir.
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::master {

struct AudioEstereo {
  double fs = 44100.0;
  std::vector<float> l, r;  // mono vira dois canais iguais; além de 2, os dois primeiros
};

// Lança std::runtime_error com mensagem em português.
AudioEstereo lerAudio(const std::string& caminho);

// WAV PCM de 16 bits, com corte em ±1. Lança std::runtime_error.
void escreverWav16(const std::string& caminho, const std::vector<float>& l,
                   const std::vector<float>& r, double fs);

}  // namespace velmo::master
