#pragma once
// "Pasta para DJ": a música (masterizada quando a chave do projeto está ligada) em WAV e,
// se pedidos, AIFF, FLAC e MP3 de 320 kbps, etiquetados, mais as coleções que os programas
// de DJ de computador importam com andamento, grade do zero, hot cues nas seções e a memory
// cue no Drop. Tudo é montado na memória; o disco só recebe arquivos inteiros, cada um no
// lugar do antigo de uma vez (cancelar antes do fim não deixa nada).
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "compat/dj.h"
#include "oficina/audio.h"
#include "oficina/master.h"
#include "oficina/trabalhos.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_GERANDO_PASTA = "Gerando a pasta para DJ…";
inline constexpr const char* MSG_PASTA_CANCELADA = "Pasta para DJ cancelada: nada foi gravado.";
inline constexpr const char* MSG_PASTA_FALHOU = "Não consegui gravar a pasta para DJ: ";

struct OpcoesPastaDj {
  std::string pasta;
  std::vector<FormatoAudio> formatos;  // o WAV vai sempre, pedido ou não
  std::string data;                    // "AAAA-MM-DD" das coleções; vazio = hoje
};

struct ResultadoPastaDj {
  FaixaDj faixa;
  std::vector<std::string> audios;     // caminhos, na ordem wav, aiff, flac, mp3
  std::string rekordbox, traktor;      // caminhos das coleções
  std::optional<InfoMaster> info;      // quando masterizou
};

// "Velmo DAW - {nome} {bpm}BPM {camelot}", com os caracteres proibidos trocados por "-".
std::string nomeBaseDj(const Projeto& p);
// Os formatos pedidos em ordem fixa, sem repetição, com o WAV.
std::vector<FormatoAudio> formatosDaPasta(std::vector<FormatoAudio> pedidos);

// Roda numa thread de trabalho. Lança std::runtime_error com a mensagem; RenderCancelado
// (ou "cancelado") quando o sinal chega antes da gravação.
// `pronto`: o render final já feito (o do diálogo do master); sem ele, `render` roda.
ResultadoPastaDj escreverPastaDj(const Projeto& p, const TrabalhoRender& render, const OpcoesPastaDj& o,
                                 const Progresso& progresso, const std::atomic<bool>& cancelar,
                                 const std::optional<Final>& pronto = std::nullopt);

// O relatório da pasta pronta (rich text).
std::string relatorioPastaDj(const ResultadoPastaDj& r);

struct EstadoPastaDj {
  std::vector<FormatoAudio> formatos{FormatoAudio::Wav};  // a última escolha do diálogo
  std::string pasta;                                        // a última pasta escolhida
};

// Da janela: uma exportação como as outras (a mesma vez, o mesmo "Cancelar" do relatório),
// com progresso no relatório; no fim, o relatório da pasta.
void exportarPastaDj(Oficina& of, const std::string& pasta, std::vector<FormatoAudio> formatos);
// "→ Velmo DJ" no computador: a explicação de como levar a faixa (6 s).
void mandarParaDJ(Oficina& of);

}  // namespace velmo::oficina
