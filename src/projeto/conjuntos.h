#pragma once
// Os conjuntos fechados do projeto. No programa são enums; no arquivo continuam sendo
// os textos de sempre, traduzidos só na leitura e na escrita (e na linha de comando).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

enum class TipoFaixa { Bateria, Synth, Sampler, Audio };
enum class ModoEscala { Menor, Maior };
// "vinil" muda a altura com o andamento; os outros dois esticam sem mudá-la.
enum class ModoWarp { Batidas, Completo, Vinil };
enum class Forma { Tabela, Serra, Quadrada, Triangulo, Seno };
enum class ModoSampler { Nota, UmTiro };
enum class AlvoMaster { Pista, Streaming };
// Os formatos de áudio da pasta para DJ (o WAV vai sempre).
enum class FormatoAudio { Wav, Aiff, Flac, Mp3 };

template <class E>
struct NomesDe;
template <>
struct NomesDe<TipoFaixa> {
  static constexpr std::array<std::string_view, 4> lista{"bateria", "synth", "sampler", "audio"};
};
template <>
struct NomesDe<ModoEscala> {
  static constexpr std::array<std::string_view, 2> lista{"menor", "maior"};
};
template <>
struct NomesDe<ModoWarp> {
  static constexpr std::array<std::string_view, 3> lista{"batidas", "completo", "vinil"};
};
template <>
struct NomesDe<Forma> {
  static constexpr std::array<std::string_view, 5> lista{"tabela", "sawtooth", "square", "triangle", "sine"};
};
template <>
struct NomesDe<ModoSampler> {
  static constexpr std::array<std::string_view, 2> lista{"nota", "umTiro"};
};
template <>
struct NomesDe<AlvoMaster> {
  static constexpr std::array<std::string_view, 2> lista{"pista", "streaming"};
};
template <>
struct NomesDe<FormatoAudio> {
  static constexpr std::array<std::string_view, 4> lista{"wav", "aiff", "flac", "mp3"};
};

// O texto do arquivo para um valor.
template <class E>
constexpr std::string_view nomeDe(E e) {
  return NomesDe<E>::lista[size_t(e)];
}
template <class E>
std::string textoDe(E e) {
  return std::string(nomeDe(e));
}

// O valor de um texto do arquivo; nada quando o texto não é do conjunto.
template <class E>
constexpr std::optional<E> deNome(std::string_view t) {
  const auto& l = NomesDe<E>::lista;
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == t) return E(i);
  return std::nullopt;
}

// "a, b ou c": para as mensagens que listam os textos aceitos.
template <class E>
std::string nomesAceitos() {
  const auto& l = NomesDe<E>::lista;
  std::string s;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) s += i + 1 == l.size() ? " ou " : ", ";
    s += l[i];
  }
  return s;
}

}  // namespace velmo
