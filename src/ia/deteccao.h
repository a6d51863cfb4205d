#pragma once
// Andamento, tom e altura de um áudio decodificado, calculados aqui mesmo, sem
// serviço externo. Funções puras; cada uma lê só um trecho limitado do áudio,
// então o custo não cresce com o tamanho do arquivo.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "grafo/buffer_audio.h"
#include "projeto/amostras.h"

namespace velmo::ia {

// Perfis de Krumhansl–Kessler, índice 0 = tônica.
extern const double MAIOR[12];
extern const double MENOR[12];

// Média dos canais dos primeiros `maxSegundos`. Amostras não finitas contam como 0.
std::vector<float> mono(const grafo::BufferAudio& b, double maxSegundos);

// FFT radix-2 in-place, direta (núcleo e^(−2πi/n)), sem normalização.
// O tamanho precisa ser potência de dois; outros tamanhos ficam intocados.
void fft(std::span<double> re, std::span<double> im);

// Correlação de Pearson de duas listas de 12 valores.
double pearson(std::span<const double> a, std::span<const double> b);

// BPM inteiro ou com duas casas; nada quando curto demais ou sem ataques.
std::optional<double> detectarBpm(const grafo::BufferAudio& b);
// Tom com a correlação do vencedor em `certeza`; nada para silêncio ou ≤ 8192 amostras.
std::optional<TomDetectado> detectarTom(const grafo::BufferAudio& b);
// Nota MIDI mais próxima (lá 440 Hz = 69); nada quando não há altura clara.
std::optional<int> detectarNota(const grafo::BufferAudio& b);

// "igual", "vizinho" ou "briga" na roda Camelot.
const char* combina(int raizA, ModoEscala modoA, int raizB, ModoEscala modoB);
template <class A, class B>
const char* combina(const A& a, const B& b) {
  return combina(a.raiz, a.modo, b.raiz, b.modo);
}

}  // namespace velmo::ia
