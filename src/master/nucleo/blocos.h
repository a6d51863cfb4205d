#pragma once
// Laços em bloco do caminho quente, com a largura de vetor escolhida na hora
// pela CPU (AVX-512, AVX2 ou SSE2). Todas as larguras dão os mesmos bits.
#include <cstddef>

namespace velmo::master {

// Valor de pico real de cada um dos n quadros (o maior |y| das quatro fases
// nos dois canais, como DetectorPico::alimentar). Lê as DetectorPico::kTaps − 1 amostras antes de
// l[0] e r[0]: a história da janela.
void valoresPico(const double* l, const double* r, size_t n, double* valores);

// O maior entre `desde` e esses valores. Trechos que não podem passar do
// maior até ali (pela cota do detector) nem são interpolados.
double maximoPico(const double* l, const double* r, size_t n, double desde);

// O ganho que cada quadro pede ao limitador: limiar/p quando o valor de pico
// p passa de `limiar`, senão 1; trechos que não podem passar nem são interpolados.
void ganhosPedidos(const double* l, const double* r, size_t n, double limiar, double* q);

struct ParametrosCompressor;

// Redução estática em dB de cada quadro (a[j], b[j]) da faixa do compressor.
void reducoesCompressor(const double* a, const double* b, size_t n, const ParametrosCompressor& p,
                        double* reducao);

// Ganho linear de cada envelope (dB), no lugar.
void ganhosCompressor(double* envelope, size_t n, const ParametrosCompressor& p);

// Saturação no lugar: x ← (1 − mistura)·x + mistura·tanh(k·x)/k.
void saturar(double* x, size_t n, double mistura, double k);

// A largura usada (2, 4 ou 8 doubles). `forcarLarguraVetor(w)` escolhe outra
// (para testes; 0 volta à escolha pela CPU); uma largura que a CPU não tem é ignorada.
int larguraVetor();
void forcarLarguraVetor(int w);

}  // namespace velmo::master
