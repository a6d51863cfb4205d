#pragma once
// Tabelas musicais: nomes das notas, escalas, roda de Camelot.
#include <array>
#include <string>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

extern const std::array<const char*, 12> NOMES;
extern const std::array<const char*, 12> NOMES_PT;

// 60 → "C4", 33 → "A1".
std::string nomeNota(int midi);
// Graus da escala (menor natural ou maior).
const std::vector<int>& escala(ModoEscala modo);
bool naEscala(int midi, const Tom& tom);
// "8A" para Lá menor, "8B" para Dó maior.
std::string camelot(const Tom& tom);

}  // namespace velmo
