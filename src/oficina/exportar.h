#pragma once
// As exportações: MIDI, WAV, stems e o set do Ableton. Render e ZIP rodam no fundo, com
// progresso e cancelamento; o arquivo é salvo na thread da interface.
#include <optional>
#include <string>
#include <vector>

#include "oficina/master.h"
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
  Projeto projeto;      // o projeto exportado (a lista do DJ)
};

// Uma linha da lista do DJ no relatório do WAV.
struct ItemChecklist {
  bool ok = true;
  std::string titulo, obs;
};
// Seis itens; sete quando o WAV saiu masterizado (`info`). `picoDb` é o do buffer inteiro.
std::vector<ItemChecklist> checklistDj(const Projeto& p, double picoDb, const std::optional<InfoMaster>& info);
// "{arquivo} · {m}:{ss} · 44,1 kHz, 16 bits, lê em qualquer CDJ" (vazia sem áudio).
std::string linhaDoWav(const std::string& arquivo, double segundos, bool temAudio);
// O corpo do relatório "WAV pronto" (rich text): a linha e a lista.
std::string relatorioWav(const std::string& linha, const std::vector<ItemChecklist>& itens);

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
