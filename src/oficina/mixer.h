#pragma once
// As regras do mixer e do rack de efeitos, sem widgets: os valores das tiras (por
// endereço, com o deslize de um passo de desfazer), mudo e solo, os medidores do laço
// de quadros, e as instâncias de efeito da faixa selecionada (pôr, ligar, tirar,
// reordenar, parâmetros). A vista (ui/mixer_vista, ui/efeitos_vista) só desenha.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oficina/audio.h"
#include "projeto/efeitos_tabela.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* CHAVE_MEDIDOR_MESTRE = "mestre-v";
inline constexpr const char* MSG_SEM_FAIXA_EFEITOS = "Escolha uma faixa no arranjo para ver os efeitos dela.";
inline constexpr const char* MSG_SEM_EFEITOS = "Nenhum efeito ainda. Escolha um ao lado.";
inline constexpr const char* TEXTO_RACK = "O som passa pelos efeitos da esquerda para a direita, depois vai para o fader.";
inline constexpr const char* OPCAO_ESCOLHA = "escolha um efeito…";

// --- mixer --------------------------------------------------------------------------

// As tiras de uma faixa, na ordem da tira: "Pan", "Reverb", "Eco", "Bombear" (fora da
// bateria) e o fader. Cada uma com o endereço que escreve.
struct ControleTira {
  std::string rotulo;
  std::string endereco;
  double min, max, passo;
};
std::vector<ControleTira> controlesDaTira(const Faixa& f);
ControleTira faderMestre();  // "Volume do master", 0 a 1.2

// Um arrasto de deslizador da tira ou do fader do master: escreve pelo endereço e
// chama o motor; o primeiro movimento marca o passo de desfazer, nada redesenha.
void deslizarMix(Oficina& of, const std::string& endereco, double v);
// Fim do arrasto: o arranjo mostra o volume e o bombear nos cabeçalhos.
void terminarMix(Oficina& of);
void alternarMudo(Oficina& of, const std::string& idFaixa);
void alternarSolo(Oficina& of, const std::string& idFaixa);

// Um quadro dos medidores do mixer a partir dos níveis do motor: fração de cada faixa
// (na ordem de `faixas`) e do master por último, sob `CHAVE_MEDIDOR_MESTRE`, cada uma
// caindo no máximo 0.025 por quadro.
std::vector<std::pair<std::string, double>> medidoresMixer(Oficina& of, const FotoMotor& foto);

// --- efeitos --------------------------------------------------------------------------

// Rótulo do controle no cartão ("freq" → "Frequência"); o próprio nome fora da tabela.
const std::string& rotuloEfeito(const std::string& param);
// Texto do valor de um deslizador de efeito: "25%", "8.0k", "-18dB", "4:1", "2.2s".
std::string fmtFx(double v, const std::string& unidade);

// A faixa do painel de efeitos (a selecionada), ou nula.
Faixa* faixaDosEfeitos(Oficina& of);

// "Pôr": acrescenta uma instância nova do tipo à faixa selecionada. Falso sem faixa
// ou com tipo desconhecido.
bool porEfeito(Oficina& of, const std::string& tipo);
void alternarEfeito(Oficina& of, const std::string& idEfeito);
void tirarEfeito(Oficina& of, const std::string& idEfeito);
// −1 troca com o anterior, +1 com o seguinte; nada nas pontas.
void moverEfeito(Oficina& of, const std::string& idEfeito, int sentido);
// Deslizador numérico do cartão; devolve o texto novo do valor (vazio se não existe).
std::string deslizarParamEfeito(Oficina& of, const std::string& idEfeito, const std::string& param, double v);
void terminarParamEfeito(Oficina& of);
// Select de um parâmetro de escolha.
void escolherParamEfeito(Oficina& of, const std::string& idEfeito, const std::string& param,
                         const std::string& opcao);
// Valor atual de um parâmetro (o padrão quando falta no registro).
double valorNumerico(const Efeito& e, const ParamEfeito& pe);
std::string valorEscolha(const Efeito& e, const ParamEfeito& pe);

}  // namespace velmo::oficina
