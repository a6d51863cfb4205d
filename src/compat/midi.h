#pragma once
// Importação de arquivos MIDI padrão (SMF): só o que vira projeto — notas,
// o primeiro andamento e os nomes das trilhas. O resto é pulado.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "projeto/amostras.h"
#include "projeto/historia.h"
#include "projeto/projeto.h"

namespace velmo {

inline constexpr const char* MSG_NAO_E_MIDI = "Este arquivo não é MIDI.";
inline constexpr const char* MSG_MIDI_ILEGIVEL = "Não consegui ler esse MIDI.";
inline constexpr const char* MSG_MIDI_SEM_NOTAS = "Esse MIDI não tem notas.";

// Falha de leitura com texto para o usuário.
struct ErroMidi : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct NotaMidi {
  int64_t tick = 0;  // início
  int nota = 0;
  int vel = 0;
  int canal = 0;     // 0..15
  int64_t dur = 0;   // ticks do note-on ao note-off
  bool operator==(const NotaMidi&) const = default;
};

struct TrilhaMidi {
  std::string nome;
  std::vector<NotaMidi> notas;  // na ordem em que terminam
  bool bateria = false;         // todas as notas no canal 10
};

struct LeituraMidi {
  int ppq = 0;
  std::optional<double> bpm;    // do primeiro Set Tempo, em duas casas
  std::vector<TrilhaMidi> trilhas;
};

// Lança ErroMidi: MSG_NAO_E_MIDI sem "MThd"; um texto de leitura truncada
// quando o arquivo acaba no meio de um evento.
LeituraMidi lerMidi(const uint8_t* dados, size_t n);
inline LeituraMidi lerMidi(const Bytes& b) { return lerMidi(b.data(), b.size()); }

// Voz de bateria de uma tecla General MIDI na importação.
const char* vozDaTecla(int tecla);

using GeradorId = std::function<std::string(const std::string&)>;
std::vector<Clipe> trilhaParaClipe(const TrilhaMidi& tr, int ppq, const GeradorId& novoId = velmo::novoId);

struct ResultadoImportacao {
  bool ok = false;
  std::string mensagem;       // o aviso a mostrar (5 s) ou o erro
  std::string faixaSelecionada;
  std::string clipeSelecionado;
};

// Lê o arquivo e acrescenta suas trilhas ao projeto como um só passo de
// desfazer (marca `historia` antes). Em falha, nada muda.
ResultadoImportacao importarMidi(Projeto& p, Historia& historia, const Bytes& arquivo);

}  // namespace velmo
