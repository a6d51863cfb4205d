#pragma once
// Os arquivos de áudio da pasta para DJ, montados inteiros na memória (o disco só vê o
// arquivo pronto): WAV do escritor das exportações, AIFF e FLAC de 16 bits com as mesmas
// amostras, MP3 de 320 kbps constantes; todos com título, artista, BPM e tom inicial.
#include <atomic>
#include <string>
#include <vector>

#include "compat/dj.h"
#include "projeto/amostras.h"

namespace velmo {

struct Pcm16 {
  int taxa = 44100;
  int canais = 2;
  std::vector<int16_t> amostras;  // intercaladas
};

// As amostras de um WAV PCM de 16 bits (o do escritor das exportações). Lança
// std::runtime_error quando não é um.
Pcm16 pcmDoWav(const Bytes& wav);

// O arquivo no formato, com as etiquetas. Lança std::runtime_error com mensagem em
// português (o codificador falhou).
Bytes codificarFaixa(FormatoAudio formato, const Pcm16& pcm, const FaixaDj& f);
// Põe as etiquetas num WAV já pronto.
Bytes etiquetarWav(const Bytes& wav, const FaixaDj& f);

// "wav", "aiff", "flac", "mp3".
std::string extensao(FormatoAudio f);
// A taxa de bits nominal em kbps (a que as coleções mostram).
int kbpsDe(FormatoAudio f, long long bytes, double segundos);

}  // namespace velmo
