#pragma once
// Arquivos de áudio para a linha de comando e os testes: o arquivo inteiro vai
// para o decodificador do grafo (o mesmo da importação).
#include <cstddef>
#include <string>

#include "grafo/buffer_audio.h"

namespace velmo::ia {

// Decodifica (WAV, AIFF, FLAC, Ogg, MP3) e reamostra para 44 100 Hz.
// Lança std::runtime_error com mensagem em português.
grafo::BufferAudio lerArquivoAudio(const std::string& caminho);


// WAV em float de 32 bits, sem perda (para depurar e para os testes).
// Lança std::runtime_error em falha.
void gravarWavFloat(const std::string& caminho, const grafo::BufferAudio& b);

}  // namespace velmo::ia
