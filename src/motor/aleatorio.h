#pragma once
// Fonte de números aleatórios do motor (ruído, impulso de reverb, dither).
// Injetável: testes fixam a semente e dois renders dão o mesmo áudio.
#include <cstdint>
#include <random>

namespace velmo {

class Aleatorio {
 public:
  explicit Aleatorio(uint64_t semente) : s_(semente) {}
  // Semente do sistema: o uso normal, em que ruído e impulso mudam a cada motor.
  static Aleatorio doSistema() {
    std::random_device rd;
    return Aleatorio((uint64_t(rd()) << 32) ^ rd());
  }

  // splitmix64: rápido, sem estado além de 64 bits, bom o bastante para ruído.
  uint64_t proximo() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniforme em [0, 1).
  double uniforme() { return double(proximo() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniforme em [−1, 1).
  double bipolar() { return uniforme() * 2.0 - 1.0; }

 private:
  uint64_t s_;
};

}  // namespace velmo
