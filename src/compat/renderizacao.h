#pragma once
// O que as exportações pedem ao motor: o render offline da música inteira
// (44 100 Hz, estéreo) e o WAV de 16 bits de um buffer. Chegam injetados,
// para que as exportações não dependam de como o motor é montado e para que
// os testes usem um render falso e rápido.
#include <functional>
#include <optional>

#include "grafo/buffer_audio.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo {

struct Renderizador {
  // Lança em falha; a exportação inteira falha junto.
  std::function<grafo::BufferPtr(const Projeto&, const Amostras&)> renderizar;
  // WAV do buffer cortado em `corteSeg` segundos (inteiro quando vazio).
  std::function<Bytes(const grafo::BufferAudio&, std::optional<double> corteSeg)> wav;
};

// compassos × 240 / bpm: o fim de toda exportação.
double duracaoMusica(const Projeto& p);

// Cópia profunda do projeto com só a faixa `k` em solo e nenhuma muda: o que
// um stem (e a faixa "(som Velmo)" do set do Ableton) renderiza.
Projeto copiaSolo(const Projeto& p, size_t k);

}  // namespace velmo
