#include "projeto/musica.h"

namespace velmo {

const std::array<const char*, 12> NOMES = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const std::array<const char*, 12> NOMES_PT = {"Dó",   "Dó#", "Ré",   "Ré#", "Mi",   "Fá",
                                              "Fá#", "Sol", "Sol#", "Lá",  "Lá#", "Si"};

static int mod12(int v) { return ((v % 12) + 12) % 12; }

std::string nomeNota(int m) {
  int oitava = (m >= 0 ? m / 12 : (m - 11) / 12) - 1;
  return std::string(NOMES[mod12(m)]) + std::to_string(oitava);
}

const std::vector<int>& escala(ModoEscala modo) {
  static const std::vector<int> menor = {0, 2, 3, 5, 7, 8, 10};
  static const std::vector<int> maior = {0, 2, 4, 5, 7, 9, 11};
  return modo == ModoEscala::Maior ? maior : menor;
}

bool naEscala(int midi, const Tom& tom) {
  int g = mod12(midi - tom.raiz);
  for (int v : escala(tom.modo))
    if (v == g) return true;
  return false;
}

std::string camelot(const Tom& tom) {
  static const int menor[12] = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};
  static const int maior[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
  int r = mod12(tom.raiz);
  return tom.modo == ModoEscala::Maior ? std::to_string(maior[r]) + "B" : std::to_string(menor[r]) + "A";
}

}  // namespace velmo
