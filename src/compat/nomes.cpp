#include "compat/nomes.h"

#include <cstdio>

namespace velmo {
namespace {

// Corta em no máximo `n` bytes sem partir um caractere UTF-8.
std::string cortarUtf8(std::string s, size_t n) {
  if (s.size() <= n) return s;
  size_t k = n;
  while (k > 0 && (uint8_t(s[k]) & 0xC0) == 0x80) --k;
  s.resize(k);
  return s;
}

}  // namespace

std::string semProibidos(std::string_view nome) {
  std::string r;
  r.reserve(nome.size());
  for (char ch : nome) {
    const auto c = uint8_t(ch);
    switch (ch) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        r += '-';
        break;
      default:
        r += (c < 0x20 || c == 0x7F) ? '-' : ch;
    }
  }
  return cortarUtf8(std::move(r), LIMITE_NOME_ARQUIVO);
}

std::string limpo(std::string_view nome) {
  std::string s = semProibidos(nome);
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "som";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

std::string nomeStem(size_t posicao, std::string_view nome) {
  char num[24];
  std::snprintf(num, sizeof num, "%02zu", posicao);
  return std::string(num) + " " + semProibidos(nome) + ".wav";
}

std::string semCaixa(std::string_view s) {
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    auto c = uint8_t(r[i]);
    if (c >= 'A' && c <= 'Z') {
      r[i] = char(c + 32);
    } else if (c == 0xC3 && i + 1 < r.size()) {
      // Latin-1 em UTF-8: U+00C0..U+00DE (menos ×) têm a minúscula 0x20 acima.
      auto d = uint8_t(r[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = char(d + 0x20);
      ++i;
    }
  }
  return r;
}

}  // namespace velmo
