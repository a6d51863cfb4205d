#pragma once
// As exportações: MIDI, WAV, stems e o set do Ableton. Render e ZIP rodam no fundo, com
// progresso e cancelamento; o arquivo é salvo na thread da interface.
#include <string>

#include "oficina/trabalhos.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_GERANDO_WAV = "Gerando o WAV…";
inline constexpr const char* MSG_WAV_NAO_SALVO = "WAV não salvo.";
inline constexpr const char* MSG_STEMS_PRONTOS = "Stems prontos: um WAV por faixa, todos começando no compasso 1.";
inline constexpr const char* MSG_STEMS_NAO_SALVOS = "Stems não salvos.";
inline constexpr const char* MSG_ALS_PRONTO =
    "Pronto: abra o zip e dê dois cliques no .als dentro da pasta. Precisa do Ableton Live 12.";

struct EstadoExportacao {
  TrabalhoPtr atual;
  double segundos = 0;  // duração da música exportada (a linha do relatório)
};

std::string nomeDoWav(const Projeto& p);   // "{nome} {bpm}BPM {camelot}.wav", limpo
std::string nomeDoMidi(const Projeto& p);  // "{nome} {bpm}BPM.mid"

void exportarMidi(Oficina& of);
void exportarWav(Oficina& of);
void exportarStems(Oficina& of);
void exportarAbleton(Oficina& of);
void cancelarExportacao(Oficina& of);
bool exportando(const Oficina& of);
bool podeExportarAudio(const Oficina& of);
bool podeExportarWav(const Oficina& of);

}  // namespace velmo::oficina
