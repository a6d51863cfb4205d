#pragma once
// Gravar áudio no arranjo: a faixa armada, o ● de cima ligado e o play. A entrada é
// capturada em silêncio (use fone) e, no parar, a tomada vira amostra e clipe no compasso
// em que o play começou, sem as latências de entrada e de saída nem o "Atraso extra".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controle/gravador.h"
#include "oficina/relogio.h"
#include "oficina/trabalhos.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* CHAVE_ENTRADA = "velmodaw-entrada";
inline constexpr const char* CHAVE_ATRASO = "velmodaw-atraso";
inline constexpr const char* MSG_NADA_GRAVADO = "Nada gravado.";
inline constexpr const char* MSG_SEM_PERMISSAO =
    "Sem permissão para o microfone. Libere nas configurações do navegador ou do sistema.";
inline constexpr const char* MSG_ENTRADA_SUMIU =
    "A entrada de áudio parou no meio da gravação. Fica o que foi gravado até ali.";
inline constexpr const char* TEXTO_FONE =
    "Sem retorno nos alto-falantes: use fone para ouvir a música enquanto grava.";
// A entrada que some: o relógio dela para enquanto o da saída anda este tanto.
inline constexpr double SEGUNDOS_SEM_ENTRADA = 0.5;

struct GravacaoAtiva {
  std::string f;  // a faixa armada
  int desde = 0;  // passo absoluto do play
  double t0 = 0;  // tempo do contexto em que esse passo soa
  std::optional<Loop> loop;
  int64_t quadroInicio = 0;  // relógio da saída quando a captura ligou
};

struct EstadoGravacao {
  std::unique_ptr<Gravador> gravador;
  std::optional<std::string> entradaAberta;  // nome do dispositivo; "" é o padrão
  std::optional<GravacaoAtiva> ativa;
  bool entradaSumiu = false;
  std::unique_ptr<Temporizador> tDrenar;
  std::vector<TrabalhoPtr> montando;  // tomadas virando amostra no fundo
};

// Ajustes da máquina (tabela local): a entrada escolhida e o atraso extra em ms.
std::string entradaEscolhida(Oficina& of);
void escolherEntrada(Oficina& of, const std::string& nome);
double atrasoExtraMs(Oficina& of);
void definirAtrasoExtra(Oficina& of, const std::string& digitado);
// Entradas do sistema ("Padrão do sistema" é o vazio, que a tela põe primeiro).
std::vector<std::string> entradasDoSistema(const Oficina& of);

// Abre a entrada escolhida (o motor nasce se preciso); avisa e devolve falso se não der.
bool abrirEntrada(Oficina& of);
// O ● de armar de uma faixa: arma (desarmando as outras) ou desarma; armando, abre a
// entrada e dá a dica.
void armarFaixa(Oficina& of, const std::string& idFaixa);
// Pelo play, antes de o motor começar: abre a entrada quando vai haver tomada (abrir pode
// refazer o stream, o que não pode acontecer com a música já andando).
void prepararGravacao(Oficina& of);
// Pelo play (fora do Ao vivo), logo depois de o motor começar.
void comecarGravacao(Oficina& of, int desde);
// Primeira coisa do parar.
void terminarGravacao(Oficina& of);
bool gravandoAudio(const Oficina& of);
// Pico da entrada aberta desde a última leitura (0 sem entrada).
double nivelEntrada(Oficina& of);
// Largura da barra de nível (0 a 1): (20 log10 pico + 48) / 48; pico 0 conta como 10⁻⁶.
double larguraNivelEntrada(double pico);
// A linha da faixa armada, no painel da faixa de áudio.
std::string linhaArmada(const Faixa& f);

// --- regras (também da linha de comando) ---
// "Gravação N": N = clipes do arranjo cuja amostra tem nome começando por "Gravação", + 1.
std::string nomeDaGravacao(const Projeto& p, const Amostras& am);
// Silêncio, em frames, do começo do compasso até o passo `desde`.
int64_t silencioAteOCompasso(int desde, double bpm, double taxa);
// A amostra da tomada: WAV de 16 bits (salva com o projeto), o buffer e os picos.
AmostraPtr amostraDaTomada(grafo::BufferPtr buf, const std::string& nome);
// Põe o clipe da amostra na faixa `f` no compasso `compasso` (a música cresce de 8 em 8 se
// preciso; o clipe corta o que cobre). O id do clipe, ou nada quando a faixa sumiu.
std::optional<std::string> colocarGravacao(Projeto& p, const std::string& f, const Amostra& am, int compasso);
// "{nome}: {duração} s no compasso {n}. ⌘Z desfaz."
std::string mensagemGravacao(const std::string& nome, double duracao, int compasso);

}  // namespace velmo::oficina
