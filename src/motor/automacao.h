#pragma once
// Alvos de automação de uma faixa, mapeamento normalizado ↔ real, leitura das
// pistas e texto de exibição.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

struct Alvo {
  std::string chave;
  std::string nome;
  double min = 0, max = 1;
  bool log = false;
  std::string un;  // "%", "pan", "Hz", "" ou a unidade do efeito
};

// Rótulos dos parâmetros de efeito na automação ("freq" → "frequência").
const std::string& rotuloParam(const std::string& nome);

std::vector<Alvo> alvos(const Faixa& f);
std::optional<Alvo> alvo(const Faixa& f, const std::string& chave);
double real(const Alvo& a, double x);
double norm(const Alvo& a, double v);
std::string texto(const Alvo& a, double v);
std::optional<double> emCasa(const std::vector<Ponto>& pts, double n);

struct ValoresAuto {
  std::map<std::string, std::map<std::string, double>> fx;  // instância → parâmetro → valor
  std::map<std::string, double> som;                        // campo do som → valor
};
std::optional<ValoresAuto> valoresEm(const Faixa& f, int n);

// O som com os valores automatizados por cima (só os campos que a automação conhece).
Som somComAuto(const Som& som, const std::map<std::string, double>& valores);

}  // namespace velmo
