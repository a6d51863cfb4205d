#pragma once
// Leitura das pistas de automação no tocar (os alvos e o mapeamento ficam em
// projeto/enderecos.h, junto dos endereços de tudo o que o usuário move).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "projeto/enderecos.h"
#include "projeto/projeto.h"

namespace velmo {

std::optional<double> emCasa(const std::vector<Ponto>& pts, double n);

struct ValoresAuto {
  std::map<std::string, std::map<std::string, double>> fx;  // instância → parâmetro → valor
  std::map<std::string, double> som;                        // campo do som → valor
};
std::optional<ValoresAuto> valoresEm(const Faixa& f, int n);

// O som com os valores automatizados por cima (só os campos que a automação conhece).
Som somComAuto(const Som& som, const std::map<std::string, double>& valores);

}  // namespace velmo
