#pragma once
// O que um programa de DJ precisa saber da música para tocá-la na hora: andamento, tom
// (com o código Camelot), grade a partir de 0 ms, hot cues no começo das seções e a
// memory cue no Drop. Daqui saem as duas coleções que os programas de DJ de computador
// importam (XML no estilo do rekordbox e NML no estilo do Traktor).
#include <string>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

inline constexpr const char* ARTISTA_DJ = "Velmo DAW";
inline constexpr size_t MAX_HOT_CUES = 8;

struct CueDj {
  int hot = 0;  // 1, 2, …
  long ms = 0;
  std::string nome;
};

struct FaixaDj {
  std::string titulo;
  std::string artista = ARTISTA_DJ;
  double bpm = 124;
  std::string tom;  // "Am", "C"
  int tonica = 9;
  bool menor = true;
  std::string camelot;
  double duracao = 0;  // segundos
  std::vector<CueDj> hotCues;
  long memoriaMs = 0;
};

// round(b × 240 000 / bpm): o começo do compasso b em ms.
long msDoCompasso(double bpm, int compasso);
// "Am" para Lá menor, "C" para Dó maior.
std::string nomeDoTom(const Tom& tom);
FaixaDj faixaDj(const Projeto& p);
// "A Intro · B Groove": a letra de cada cue e o nome da seção.
std::string textoHotCues(const FaixaDj& f);

// Um arquivo de áudio escrito, como as coleções o listam.
struct ArquivoDj {
  std::string caminho;  // absoluto
  FormatoAudio formato = FormatoAudio::Wav;
  long long bytes = 0;
  int kbps = 1411;
};

// As coleções com uma faixa por arquivo, todas com os mesmos cues. `data` é "AAAA-MM-DD".
std::string colecaoRekordbox(const FaixaDj& f, const std::vector<ArquivoDj>& arquivos, const std::string& data);
std::string colecaoTraktor(const FaixaDj& f, const std::vector<ArquivoDj>& arquivos, const std::string& data);

// O endereço "file://localhost/…" com os bytes fora do conjunto seguro em %XX.
std::string enderecoArquivo(const std::string& caminho);

}  // namespace velmo
