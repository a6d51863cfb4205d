#pragma once
// A controladora MIDI sem som nem tela: o que os bytes dizem (`ler`), a voz de bateria de
// uma nota (General MIDI), a chave de uma mensagem no mapa e o mapa guardado.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "projeto/conjuntos.h"

namespace velmo {

// A controladora: o que uma mensagem MIDI diz e o que um mapeamento move.
enum class TipoMensagemMidi { Liga, Solta, Cc };
enum class TipoAlvoMidi { Botao, Faixa };
template <>
struct NomesDe<TipoMensagemMidi> {
  static constexpr std::array<std::string_view, 3> lista{"liga", "solta", "cc"};
};
template <>
struct NomesDe<TipoAlvoMidi> {
  static constexpr std::array<std::string_view, 2> lista{"botao", "faixa"};
};

}  // namespace velmo

namespace velmo::controladora {

struct Mensagem {
  TipoMensagemMidi tipo = TipoMensagemMidi::Liga;
  int n = 0;     // nota ou controlador
  double v = 0;  // velocidade ou valor / 127; 0 em "solta"
};

// Liga, solta ou cc; nada para qualquer outra mensagem (o canal não importa).
std::optional<Mensagem> ler(const uint8_t* dados, size_t tamanho);
inline std::optional<Mensagem> ler(const std::vector<uint8_t>& d) { return ler(d.data(), d.size()); }

// "kick", "clap", "hat", "aberto" ou "perc".
const char* vozDaNota(int n);
// "cc:21", "n:36": nota ligada e solta dividem a chave.
std::string chaveMensagem(const Mensagem& m);
// "C4" para 60, "F#2" para 42.
std::string nomeNota(int n);

// O alvo de um mapeamento: um botão ("#" + id do elemento) ou um deslizador (endereço).
struct AlvoMapa {
  TipoAlvoMidi tipo = TipoAlvoMidi::Botao;
  std::string chave;
  std::string nome;
  double min = 0, max = 1;
  double passo = 0;  // 0: contínuo
  bool operator==(const AlvoMapa&) const = default;
};
using MapaMidi = std::map<std::string, AlvoMapa>;

// O valor de um deslizador para v de 0 a 1, preso ao passo.
double valorNaFaixa(const AlvoMapa& a, double v);

// O mapa inteiro, como o armazém guarda; um texto ilegível dá o mapa vazio.
std::string textoMapa(const MapaMidi& m);
MapaMidi lerMapa(const std::string& texto);

}  // namespace velmo::controladora
