#pragma once
// Tabelas musicais compartilhadas: nomes das notas, escalas e a roda Camelot.
#include <array>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr int PASSOS = 16;

extern const std::array<const char*, 12> NOMES;
extern const std::array<const char*, 12> NOMES_PT;

// Graus da escala a partir da tônica. Qualquer modo que não seja "maior" é menor.
const std::array<int, 7>& escala(std::string_view modo);
inline const std::array<int, 7> ESCALA_MENOR{0, 2, 3, 5, 7, 8, 10};
inline const std::array<int, 7> ESCALA_MAIOR{0, 2, 4, 5, 7, 9, 11};

// Classe de altura em 0..11 (também para negativos).
inline int classe(int n) { return ((n % 12) + 12) % 12; }

std::string nomeNota(int midi);
bool naEscala(int midi, int raiz, std::string_view modo);

// Código da roda Camelot ("8A" = lá menor, "8B" = dó maior).
std::string camelot(int raiz, std::string_view modo);

}  // namespace velmo
