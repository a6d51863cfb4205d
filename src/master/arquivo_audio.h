#pragma once
// Leitura de áudio para a linha de comando da masterização (libsndfile, qualquer
// taxa). A saída usa o escritor de WAV das exportações.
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

}  // namespace velmo::master
