#pragma once
// Tudo o que o usuário move, por endereço: ler, escrever, faixa, passo e texto do valor.
// É a mesma tabela para o mixer, o painel do instrumento, os efeitos, as pistas de
// automação, o mapa da controladora e o assistente.
//
//   "mestre"                       volume do master
//   "m:{faixa}:{campo}"            vol, pan, rev, eco, duck da faixa
//   "som:{faixa}:{param}"          parâmetro do som da faixa (depende do tipo)
//   "fx:{faixa}:{efeito}:{param}"  parâmetro numérico de um efeito da faixa
#include <optional>
#include <string>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

// --- alvos de automação (chaves dentro de uma faixa: "vol", "som:corte", "fx:e1:freq") ---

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

// --- endereços ------------------------------------------------------------------

struct Endereco {
  enum class Tipo { Mestre, Mixer, Som, Efeito } tipo = Tipo::Mestre;
  std::string faixa, efeito, param;
};

std::optional<Endereco> lerEndereco(const std::string& texto);
std::string textoEndereco(const Endereco& e);
inline std::string enderecoMixer(const std::string& faixa, const std::string& campo) { return "m:" + faixa + ":" + campo; }
inline std::string enderecoSom(const std::string& faixa, const std::string& param) { return "som:" + faixa + ":" + param; }
inline std::string enderecoEfeito(const std::string& faixa, const std::string& efeito, const std::string& param) {
  return "fx:" + faixa + ":" + efeito + ":" + param;
}

struct Controle {
  std::string endereco;
  std::string nome;          // "Volume", "Filtro", "Eco: mistura"
  double min = 0, max = 1;
  double passo = 0.01;       // 0: contínuo
  double padrao = 0;         // o valor quando o campo falta no projeto
  std::optional<std::string> chaveAuto;  // a chave da pista de automação, quando automatizável
};

// O controle de um endereço neste projeto (faixa, efeito e parâmetro existentes).
std::optional<Controle> controle(const Projeto& p, const std::string& endereco);
// Todos os controles do projeto, na ordem da tela: mestre, depois cada faixa (mixer, som, efeitos).
std::vector<Controle> controles(const Projeto& p);
std::vector<Controle> controlesDaFaixa(const Faixa& f);

std::optional<double> lerValor(const Projeto& p, const std::string& endereco);
// Escreve preso à faixa do controle (sem arredondar ao passo); falso quando o endereço não
// existe no projeto ou o valor não é finito.
bool escreverValor(Projeto& p, const std::string& endereco, double v);
// O rótulo do valor como a tela mostra ("72", "E30", "1200Hz", "+3", "0.35").
std::string textoValor(const Projeto& p, const std::string& endereco, double v);

}  // namespace velmo
