#pragma once
// Entrada em C do núcleo de masterização, para qualquer hospedeiro.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Masteriza no lugar os dois canais de n quadros e devolve o relatório em
// JSON (UTF-8, terminado em NUL). O texto pertence ao núcleo e vale até a
// próxima chamada: copie-o logo. Não é reentrante (um texto compartilhado).
// Devolve NULL, sem tocar nos canais, quando falta memória.
const char* velmom_masterizar(float* esquerda, float* direita, int32_t n, double fs, double alvo,
                              double teto);

// Memória crua do núcleo, para um hospedeiro que põe os canais no espaço dele.
void* velmom_alocar(size_t bytes);
void velmom_liberar(void* p);

#ifdef __cplusplus
}
#endif
