#include "ia/musica.h"

#include <algorithm>
#include <cmath>

namespace velmo {

const std::array<const char*, 12> NOMES{"C", "C#", "D", "D#", "E", "F",
                                        "F#", "G", "G#", "A", "A#", "B"};
const std::array<const char*, 12> NOMES_PT{"Dó", "Dó#", "Ré", "Ré#", "Mi", "Fá",
                                           "Fá#", "Sol", "Sol#", "Lá", "Lá#", "Si"};

const std::array<int, 7>& escala(std::string_view modo) {
  return modo == "maior" ? ESCALA_MAIOR : ESCALA_MENOR;
}

std::string nomeNota(int midi) {
  // floor(m / 12) − 1, também abaixo de zero
  int oitava = int(std::floor(midi / 12.0)) - 1;
  return std::string(NOMES[size_t(classe(midi))]) + std::to_string(oitava);
}

bool naEscala(int midi, int raiz, std::string_view modo) {
  const auto& e = escala(modo);
  return std::find(e.begin(), e.end(), classe(midi - raiz)) != e.end();
}

std::string camelot(int raiz, std::string_view modo) {
  static const int MENOR[12] = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};
  static const int MAIOR[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
  const int r = classe(raiz);
  return modo == "maior" ? std::to_string(MAIOR[r]) + "B" : std::to_string(MENOR[r]) + "A";
}

}  // namespace velmo
