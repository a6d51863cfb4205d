#pragma once
// Laços em bloco do caminho quente, com a largura de vetor escolhida na hora
// pela CPU (AVX-512, AVX2 ou SSE2). Todas as larguras dão os mesmos bits.
#include <cstddef>

namespace velmo::master {

// Valor de pico real de cada um dos n quadros (o maior |y| das quatro fases
// nos dois canais, como DetectorPico::alimentar). Lê as 11 amostras antes de
// l[0] e r[0]: a história da janela.
void valoresPico(const double* l, const double* r, size_t n, double* valores);

// O maior desses valores (0 quando n = 0).
double maximoPico(const double* l, const double* r, size_t n);

// Saturação no lugar: x ← (1 − mistura)·x + mistura·tanh(k·x)/k.
void saturar(double* x, size_t n, double mistura, double k);

// A largura usada (2, 4 ou 8 doubles). `forcarLarguraVetor(w)` escolhe outra
// (para testes; 0 volta à escolha pela CPU); uma largura que a CPU não tem é ignorada.
int larguraVetor();
void forcarLarguraVetor(int w);

}  // namespace velmo::master
