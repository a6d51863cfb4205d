#pragma once
// A controladora MIDI no espaço de trabalho: liga as entradas, toca a faixa selecionada,
// grava no clipe no tempo do transporte (com o atraso da saída descontado), o modo de
// aprender e o mapa de knobs e teclas para deslizadores e botões da tela.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controle/mensagens.h"
#include "oficina/relogio.h"
#include "shell/entrada_midi.h"

namespace velmo::oficina {

class Oficina;

inline constexpr int PISCAR_MS = 90;
inline constexpr int REDESENHO_MAPA_MS = 90;
inline constexpr const char* CHAVE_MAPA_MIDI = "midi-mapa";
inline constexpr const char* MSG_SEM_MIDI = "Este navegador não tem MIDI. Use o Chrome, o Edge ou o app da Velmo DAW.";
inline constexpr const char* MSG_ESCOLHA_FAIXA = "Escolha uma faixa de bateria, synth ou sampler para tocar.";
inline constexpr const char* MSG_APRENDER =
    "Aprender: clique num controle da tela e depois mexa no knob ou aperte a tecla. Clique em Controladora de novo "
    "para sair.";
inline constexpr const char* MSG_APRENDIDO = "Pronto. Os botões aprendidos ficam guardados.";

struct EstadoControladora {
  // As entradas do sistema; nulas quando o programa não tem MIDI (nada liga sozinho).
  std::unique_ptr<shell::EntradasMidi> entradas;
  // Clica o botão de id `chave` sem o "#" (a janela instala); falso quando não existe.
  std::function<bool(const std::string& id)> clicar;
  std::string dica = "Ligar a controladora MIDI";
  bool piscando = false;  // a luz branca por 90 ms a cada mensagem
  bool tomadaAberta = false;  // a gravação desta passada do transporte já tem seu passo de desfazer
  bool mixPendente = false;   // um lote de cc mudou valores: um aplicarMix no fim do lote
  std::unique_ptr<Temporizador> tPiscar, tRedesenho;
  uint64_t redesenhosMapa = 0;  // redesenhos pedidos pelos mapeamentos (benchmarks)
  // Quem mais quer ver cada mensagem que chega (a linha de comando `midi-entradas --ouvir`).
  std::function<void(const std::string& porta, const uint8_t* dados, size_t n)> espiao;
};

// O início: o mapa guardado e, quando o programa tem MIDI, as entradas ligadas.
void iniciarControladora(Oficina& of);
// Abre todas as entradas (de novo) e informa: dica, luz e aviso.
void ligarControladora(Oficina& of);
// O botão "Controladora": liga enquanto não há entradas; depois entra e sai do aprender.
void cliqueControladora(Oficina& of);
void alternarAprender(Oficina& of);
// O controle da tela escolhido enquanto aprende (a janela calcula o alvo).
void escolherAlvo(Oficina& of, controladora::AlvoMapa alvo);

// Uma mensagem que chegou (bytes de uma mensagem completa); aplica a mixagem no fim.
void receberMidi(Oficina& of, const uint8_t* dados, size_t n);
// Entrega tudo o que as entradas receberam, como um lote (os cc juntam uma mixagem só).
size_t entregarMidi(Oficina& of);

// O alvo de um deslizador pelo endereço do valor (nome e faixa do `controle` do projeto).
std::optional<controladora::AlvoMapa> alvoDeEndereco(const Oficina& of, const std::string& endereco,
                                                 const std::string& nome = {});
controladora::AlvoMapa alvoDeBotao(const std::string& id, const std::string& nome);

// A posição que se ouve agora, em passos: a do motor menos o atraso da saída.
double posOuvida(const Oficina& of);
// Uma nova passada do transporte (o que se grava nela é um passo de desfazer).
void novaTomadaMidi(Oficina& of);

// Estado do botão para a barra de cima.
enum class LuzControladora { Cinza, Verde, Branca };
LuzControladora luzControladora(const Oficina& of);

}  // namespace velmo::oficina
