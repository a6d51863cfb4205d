#pragma once
// As entradas MIDI do sistema (`midi_ligar`): abre todas, separa cada pacote em mensagens
// com o filtro da ponte (sem System Exclusive, relógio, sensor ativo nem quarter frame) e
// entrega as mensagens à thread da interface, na ordem, por uma fila sem trava. A thread
// MIDI só copia para a fila e acorda a interface por um descritor (nunca espera por ela).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmo::shell {

inline constexpr const char* ERRO_MIDI_INICIAR = "MIDI support could not be initialized";

// Uma entrada aberta; destruí-la fecha a porta e, depois disso, nenhuma chamada começa.
class PortaMidi {
 public:
  virtual ~PortaMidi() = default;
};

// O serviço MIDI do sistema operacional (RtMidi, ou um falso nos testes).
class SistemaMidi {
 public:
  // Roda na thread MIDI do sistema, um pacote por vez por entrada.
  using AoPacote = std::function<void(const uint8_t* bytes, size_t n)>;
  enum class Falha { Nenhuma, Cliente, Porta };
  virtual ~SistemaMidi() = default;
  // Cria o cliente que lista as fontes; falso quando o sistema não tem MIDI.
  virtual bool listar() = 0;
  virtual int fontes() = 0;
  // Nada quando o nome não pode ser lido.
  virtual std::optional<std::string> nomeFonte(int i) = 0;
  virtual std::unique_ptr<PortaMidi> abrir(int i, AoPacote ao, Falha& falha) = 0;
};

// RtMidi: `api` vazia junta as fontes de todas as APIs compiladas (ALSA e JACK no Linux);
// "alsa" ou "jack" só uma.
std::unique_ptr<SistemaMidi> sistemaRtMidi(const std::string& api = "");

// Separa um pacote em mensagens como a ponte: `sysex` é o estado da entrada entre pacotes.
// `emitir` recebe cada mensagem completa que passa pelo filtro.
void separarPacote(bool& sysex, const uint8_t* p, size_t n,
                   const std::function<void(const uint8_t*, size_t)>& emitir);

// Uma mensagem na fila: tudo de tamanho fixo (a thread MIDI não aloca).
struct MensagemMidi {
  uint32_t geracao = 0;
  uint16_t porta = 0;  // índice no resultado do `ligar` da mesma geração
  uint8_t tamanho = 0;
  uint8_t dados[3] = {0, 0, 0};
  int64_t chegouNs = 0;  // relógio monotônico na thread MIDI
};

// Fila limitada de muitos produtores e um consumidor, sem trava (Vyukov).
class FilaMidi {
 public:
  explicit FilaMidi(size_t capacidadePotenciaDe2 = 8192);
  bool por(const MensagemMidi& m);
  bool tirar(MensagemMidi& m);

 private:
  struct Celula {
    std::atomic<size_t> seq;
    MensagemMidi m;
  };
  std::unique_ptr<Celula[]> celulas_;
  size_t mascara_;
  alignas(64) std::atomic<size_t> cauda_{0};
  alignas(64) std::atomic<size_t> cabeca_{0};
};

struct ResultadoLigar {
  std::optional<std::vector<std::string>> nomes;  // nada: `erro` diz por quê
  std::string erro;
};

class EntradasMidi {
 public:
  explicit EntradasMidi(std::unique_ptr<SistemaMidi> sistema);
  ~EntradasMidi();
  EntradasMidi(const EntradasMidi&) = delete;
  EntradasMidi& operator=(const EntradasMidi&) = delete;

  // Fecha as entradas abertas antes e abre todas as fontes, na ordem do sistema.
  ResultadoLigar ligar();
  // Na thread da interface: entrega o que chegou, na ordem; devolve quantas.
  using AoEvento = std::function<void(const std::string& porta, const uint8_t* dados, size_t n, int64_t chegouNs)>;
  size_t entregar(const AoEvento& ao);
  // Fica legível quando há mensagens esperando (QSocketNotifier, poll).
  int descritorAcordar() const { return tubo_[0]; }
  // Mensagens perdidas porque a fila estava cheia (uma enxurrada).
  uint64_t perdidas() const { return perdidas_.load(std::memory_order_relaxed); }
  const std::vector<std::string>& portas() const { return nomes_; }

  static int64_t agoraNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  struct Conexao;
  void chegou(Conexao& c, const uint8_t* p, size_t n);
  std::mutex trava_;  // duas chamadas de `ligar` nunca se cruzam
  std::unique_ptr<SistemaMidi> sistema_;
  std::vector<std::unique_ptr<Conexao>> conexoes_;
  std::vector<std::string> nomes_;
  std::atomic<uint32_t> geracao_{0};
  FilaMidi fila_;
  std::atomic<bool> acordada_{false};
  std::atomic<uint64_t> perdidas_{0};
  int tubo_[2] = {-1, -1};
};

}  // namespace velmo::shell
