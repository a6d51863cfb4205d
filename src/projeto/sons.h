#pragma once
// Predefinições de som: a tabela SONS do synth, o SAMPLER e o papel musical.
#include <string>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

struct PresetSom {
  std::string chave;
  Som som;  // sem `preset`; somDoPreset acrescenta
};

extern const std::vector<PresetSom> SONS;
extern const Som SAMPLER;

const PresetSom* presetSom(const std::string& chave);
// Cópia da linha com `preset` = chave; vazio quando a chave não existe.
std::optional<Som> somDoPreset(const std::string& chave);
// "baixo", "stab", "lead" ou "pad".
std::string papel(const Som* som);

}  // namespace velmo
