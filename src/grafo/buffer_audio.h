#pragma once
// Áudio decodificado, planar, em float de 32 bits (o AudioBuffer do grafo).
// Compartilhado como imutável entre o espaço de trabalho, o motor e os renders.
#include <cstddef>
#include <memory>
#include <vector>

namespace velmo::grafo {

struct BufferAudio {
  double taxa = 44100.0;
  std::vector<std::vector<float>> canais;

  BufferAudio() = default;
  BufferAudio(size_t numCanais, size_t frames, double taxa_)
      : taxa(taxa_), canais(numCanais, std::vector<float>(frames, 0.0f)) {}

  size_t numCanais() const { return canais.size(); }
  size_t frames() const { return canais.empty() ? 0 : canais[0].size(); }
  double duracao() const { return taxa > 0 ? double(frames()) / taxa : 0.0; }
};

using BufferPtr = std::shared_ptr<const BufferAudio>;

}  // namespace velmo::grafo
