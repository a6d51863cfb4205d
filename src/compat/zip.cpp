#include "compat/zip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace velmo {
namespace {

// Tabelas de "fatiar por 8": a primeira é a tabela de 256 entradas do CRC
// byte a byte; as outras deixam o laço consumir 8 bytes por volta.
struct TabelasCrc {
  std::array<std::array<uint32_t, 256>, 8> t{};
  TabelasCrc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const TabelasCrc& tabelas() {
  static const TabelasCrc tab;
  return tab;
}

void le16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

constexpr uint16_t VERSAO = 20;
constexpr uint16_t FLAG_UTF8 = 0x0800;

}  // namespace

uint32_t crc32(const uint8_t* p, size_t n, uint32_t anterior) {
  const auto& t = tabelas().t;
  uint32_t c = ~anterior;
  while (n >= 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      a = __builtin_bswap32(a);
      b = __builtin_bswap32(b);
    }
    a ^= c;
    c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
        t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

void EscritorZip::adicionar(std::string_view nome, const uint8_t* dados, size_t n) {
  // Sem ZIP64 os campos são de 16 e 32 bits: passar disso daria um arquivo
  // que os leitores recusam. Melhor falhar com uma mensagem.
  if (centrais_.size() >= 0xFFFF) throw ErroZip("O ZIP teria mais de 65 535 arquivos.");
  if (nome.size() > 0xFFFF) throw ErroZip("Nome longo demais para o ZIP.");
  if (uint64_t(saida_.size()) + 30 + nome.size() + n > 0xFFFFFFFFull)
    throw ErroZip("O ZIP passaria de 4 GiB, o limite do formato sem ZIP64.");
  Central c{std::string(nome), crc32(dados, n), uint32_t(n), uint32_t(saida_.size())};
  const size_t precisa = saida_.size() + 30 + nome.size() + n;
  if (precisa > saida_.capacity()) saida_.reserve(std::max(precisa, saida_.capacity() * 2));
  le32(saida_, 0x04034B50);
  le16(saida_, VERSAO);
  le16(saida_, FLAG_UTF8);
  le16(saida_, 0);  // guardado, sem compressão
  le16(saida_, 0);  // hora
  le16(saida_, 0);  // data
  le32(saida_, c.crc);
  le32(saida_, c.tamanho);
  le32(saida_, c.tamanho);
  le16(saida_, uint16_t(nome.size()));
  le16(saida_, 0);
  saida_.insert(saida_.end(), nome.begin(), nome.end());
  saida_.insert(saida_.end(), dados, dados + n);
  centrais_.push_back(std::move(c));
}

Bytes EscritorZip::terminar() {
  uint64_t central = 0;
  for (const Central& c : centrais_) central += 46 + c.nome.size();
  if (uint64_t(saida_.size()) + central + 22 > 0xFFFFFFFFull)
    throw ErroZip("O ZIP passaria de 4 GiB, o limite do formato sem ZIP64.");
  const uint32_t inicioCentral = uint32_t(saida_.size());
  for (const Central& c : centrais_) {
    le32(saida_, 0x02014B50);
    le16(saida_, VERSAO);  // feito por
    le16(saida_, VERSAO);  // necessário
    le16(saida_, FLAG_UTF8);
    le16(saida_, 0);
    le16(saida_, 0);
    le16(saida_, 0);
    le32(saida_, c.crc);
    le32(saida_, c.tamanho);
    le32(saida_, c.tamanho);
    le16(saida_, uint16_t(c.nome.size()));
    le16(saida_, 0);  // extra
    le16(saida_, 0);  // comentário
    le16(saida_, 0);  // disco
    le16(saida_, 0);  // atributos internos
    le32(saida_, 0);  // atributos externos
    le32(saida_, c.deslocamento);
    saida_.insert(saida_.end(), c.nome.begin(), c.nome.end());
  }
  const uint32_t tamCentral = uint32_t(saida_.size()) - inicioCentral;
  le32(saida_, 0x06054B50);
  le16(saida_, 0);
  le16(saida_, 0);
  le16(saida_, uint16_t(centrais_.size()));
  le16(saida_, uint16_t(centrais_.size()));
  le32(saida_, tamCentral);
  le32(saida_, inicioCentral);
  le16(saida_, 0);
  centrais_.clear();
  return std::move(saida_);
}

Bytes zip(const std::vector<EntradaZip>& entradas) {
  EscritorZip z;
  size_t total = 22;
  for (auto& e : entradas) total += 76 + 2 * e.nome.size() + e.dados.size();
  z.reservar(total);
  for (auto& e : entradas) z.adicionar(e.nome, e.dados);
  return z.terminar();
}

}  // namespace velmo
