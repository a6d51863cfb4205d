#pragma once
// Arquivo ZIP mínimo: entradas guardadas sem compressão (áudio WAV quase não
// comprime), nomes em UTF-8 com a flag 0x0800, sem extras, sem comentários,
// sem ZIP64. Passar de 4 GiB ou de 65 535 entradas lança ErroZip.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "projeto/amostras.h"

namespace velmo {

inline constexpr const char* TIPO_ZIP = "application/zip";

// CRC-32 do ZIP (polinômio refletido 0xEDB88320). `anterior` encadeia pedaços:
// crc32(b, crc32(a)) == crc32(a + b).
uint32_t crc32(const uint8_t* dados, size_t n, uint32_t anterior = 0);
inline uint32_t crc32(std::string_view s, uint32_t anterior = 0) {
  return crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size(), anterior);
}

// Arquivo além dos limites do formato (4 GiB, 65 535 entradas).
struct ErroZip : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EntradaZip {
  std::string nome;  // caminho dentro do arquivo; "/" separa pastas
  Bytes dados;
};

// Escreve o arquivo à medida que as entradas chegam: os dados de cada entrada
// são copiados uma vez para o arquivo e podem ser liberados em seguida (os
// stems de uma música longa não ficam duas vezes na memória).
class EscritorZip {
 public:
  void adicionar(std::string_view nome, const uint8_t* dados, size_t n);
  void adicionar(std::string_view nome, const Bytes& dados) { adicionar(nome, dados.data(), dados.size()); }
  // Fecha o arquivo (diretório central e registro final) e o entrega.
  Bytes terminar();
  size_t entradas() const { return centrais_.size(); }
  void reservar(size_t bytes) { saida_.reserve(bytes); }

 private:
  struct Central {
    std::string nome;
    uint32_t crc;
    uint32_t tamanho;
    uint32_t deslocamento;
  };
  Bytes saida_;
  std::vector<Central> centrais_;
};

Bytes zip(const std::vector<EntradaZip>& entradas);

}  // namespace velmo
