#pragma once
// Leitura de JSON vindo de fora (arquivos de projeto, casos, o registro salvo): antes
// do analisador, uma passada que recusa aninhamento fundo (a cópia e a escrita do JSON
// são recursivas: 80 000 colchetes estouram a pilha) e números que não cabem num double.
// Todo erro sai como uma frase em português com linha e coluna.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmo {

// Muito acima do que um projeto ou um caso usa (menos de 10 níveis).
inline constexpr int MAX_ANINHAMENTO_JSON = 200;

struct ErroJson : std::runtime_error {
  explicit ErroJson(const std::string& msg, int linha = 0) : std::runtime_error(msg), linha(linha) {}
  int linha;  // onde o texto deixou de ser JSON (de 1); 0 quando não se sabe
};

namespace detalhe_json {

inline int linhaEm(std::string_view t, size_t byte) {
  int linha = 1;
  for (size_t i = 0; i < byte && i < t.size(); ++i) linha += t[i] == '\n';
  return linha;
}

inline std::string posicao(std::string_view t, size_t byte) {
  size_t linha = 1, coluna = 1;
  for (size_t i = 0; i < byte && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++linha;
      coluna = 1;
    } else if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      ++coluna;
    }
  }
  return "linha " + std::to_string(linha) + ", coluna " + std::to_string(coluna);
}

// Aninhamento e números grandes demais, fora das strings.
inline void verificar(std::string_view t) {
  int nivel = 0;
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = t[i];
    if (c == '"') {
      for (++i; i < n && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++nivel > MAX_ANINHAMENTO_JSON)
        throw ErroJson("JSON inválido: listas e objetos aninhados em mais de " + std::to_string(MAX_ANINHAMENTO_JSON) +
                       " níveis (" + posicao(t, i) + ").",
                       linhaEm(t, i));
    } else if (c == ']' || c == '}') {
      --nivel;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t j = i;
      bool temExpoente = false;
      while (j < n && (std::strchr("+-.0123456789eE", t[j]) != nullptr && t[j] != '\0')) {
        temExpoente = temExpoente || t[j] == 'e' || t[j] == 'E';
        ++j;
      }
      // Só um expoente ou muitos dígitos passam do double.
      if (temExpoente || j - i > 300) {
        const std::string numero(t.substr(i, j - i));
        if (std::isinf(std::strtod(numero.c_str(), nullptr)))
          throw ErroJson("JSON inválido: o número " + numero.substr(0, 40) + " é grande demais (" + posicao(t, i) + ").",
                         linhaEm(t, i));
      }
      i = j - 1;
    }
  }
}

}  // namespace detalhe_json

// Lança ErroJson. `J`: nlohmann::json ou ordered_json.
template <class J = nlohmann::json>
J lerJson(std::string_view texto) {
  detalhe_json::verificar(texto);
  try {
    return J::parse(texto);
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte > texto.size())
      throw ErroJson("JSON inválido: o texto acaba no meio (" + detalhe_json::posicao(texto, texto.size()) + ").",
                     detalhe_json::linhaEm(texto, texto.size()));
    const size_t onde = e.byte > 0 ? e.byte - 1 : 0;
    throw ErroJson("JSON inválido na " + detalhe_json::posicao(texto, onde) + ".", detalhe_json::linhaEm(texto, onde));
  } catch (const nlohmann::json::exception&) {
    throw ErroJson("JSON inválido: um valor fora do alcance.");
  }
}

}  // namespace velmo
