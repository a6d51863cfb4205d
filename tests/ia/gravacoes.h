#pragma once
// Gravações reais instaladas pelos pacotes Debian hydrogen-drumkits (baterias)
// e freepats (instrumentos afinados, no formato de patch da Gravis). Os testes
// que as usam pulam quando os pacotes não estão instalados.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "grafo/buffer_audio.h"

namespace velmo::teste {

inline const std::filesystem::path KITS = "/usr/share/hydrogen/data/drumkits";
inline const std::filesystem::path PATCHES = "/usr/share/midi/freepats/Tone_000";

// Uma amostra de um patch .pat: o áudio e a frequência da nota gravada.
struct AmostraPatch {
  grafo::BufferAudio audio;
  double raizHz = 0;
  bool laco = false;
  size_t lacoIni = 0, lacoFim = 0;  // em amostras
};

// Lê as amostras de um patch da Gravis (GF1PATCH110). Formato: cabeçalho de 129
// bytes, instrumento de 63, camada de 47; cada amostra com cabeçalho de 96 bytes
// seguido dos dados PCM.
inline std::vector<AmostraPatch> lerPatch(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<AmostraPatch> r;
  if (d.size() < 239 || std::memcmp(d.data(), "GF1PATCH1", 9) != 0) return r;
  auto u16 = [&](size_t o) { return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8; };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  const size_t n = d[129 + 63 + 6];  // amostras da primeira camada
  size_t o = 239;
  for (size_t s = 0; s < n && o + 96 <= d.size(); ++s) {
    const uint32_t tamanho = u32(o + 8), iniLaco = u32(o + 12), fimLaco = u32(o + 16);
    const uint32_t taxa = u16(o + 20), raiz = u32(o + 30);
    const uint8_t modos = d[o + 55];
    o += 96;
    if (o + tamanho > d.size()) break;
    const bool bits16 = modos & 1, semSinal = modos & 2;
    const size_t bytes = bits16 ? 2 : 1;
    AmostraPatch a;
    a.audio = grafo::BufferAudio(1, tamanho / bytes, double(taxa));
    for (size_t i = 0; i < tamanho / bytes; ++i) {
      double v;
      if (bits16) {
        int32_t x = int32_t(u16(o + 2 * i));
        if (semSinal) x -= 32768;
        else if (x >= 32768) x -= 65536;
        v = x / 32768.0;
      } else {
        int32_t x = d[o + i];
        if (semSinal) x -= 128;
        else if (x >= 128) x -= 256;
        v = x / 128.0;
      }
      a.audio.canais[0][i] = float(v);
    }
    a.raizHz = raiz / 1000.0;
    a.laco = (modos & 4) && fimLaco > iniLaco;
    a.lacoIni = iniLaco / bytes;
    a.lacoFim = std::min<size_t>(fimLaco / bytes, tamanho / bytes);
    r.push_back(std::move(a));
    o += tamanho;
  }
  return r;
}

// A nota tocada por `segundos`: a amostra e, quando tem laço, o laço repetido.
inline grafo::BufferAudio tocar(const AmostraPatch& a, double segundos) {
  const auto& x = a.audio.canais[0];
  const size_t total = size_t(segundos * a.audio.taxa);
  grafo::BufferAudio b(1, a.laco ? total : std::min(total, x.size()), a.audio.taxa);
  for (size_t i = 0, pos = 0; i < b.frames(); ++i) {
    b.canais[0][i] = x[pos];
    ++pos;
    if (a.laco && pos >= a.lacoFim) pos = a.lacoIni;
  }
  return b;
}

inline double midiDe(double hz) { return 69 + 12 * std::log2(hz / 440); }

}  // namespace velmo::teste
