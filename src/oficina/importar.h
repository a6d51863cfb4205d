#pragma once
// Áudio entrando no projeto: como clipe numa faixa de áudio (com o andamento adivinhado
// para seguir o projeto), como o sample de uma voz da bateria ou como o som de um sampler
// afinado pela nota ouvida. Ler, decodificar, o envelope de picos e as detecções rodam
// numa thread de trabalho; o projeto muda num só `mudar`, na interface. Vários arquivos
// entram um depois do outro, na ordem.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "oficina/audio.h"
#include "oficina/estado.h"
#include "oficina/trabalhos.h"
#include "projeto/amostras.h"
#include "projeto/arquivo.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_NAO_LI_AUDIO = "Não consegui ler esse arquivo. Use WAV, MP3 ou AIFF.";
inline constexpr int AVISO_LENDO_MS = 8000;
inline constexpr int AVISO_IMPORTADO_MS = 7000;
inline constexpr int AVISO_VOZ_MS = 4000;
inline constexpr int AVISO_SAMPLER_MS = 5000;
// Abaixo disto (−80 dBFS) o arquivo é só silêncio: nada para tocar nem para analisar.
inline constexpr float PICO_SILENCIO = 1e-4f;

// O que a leitura precisa ouvir, conforme o destino.
struct OQueOuvir {
  bool andamento = false;  // e o tom, acima de 4 s
  bool nota = false;       // só nos primeiros 1,2 s
};
OQueOuvir ouvirParaClipe();

// O resultado da thread de trabalho: a amostra (sem id) e as detecções.
struct AudioLido {
  std::string arquivo;  // o nome do arquivo, com a extensão (o palpite do andamento lê os dois)
  AmostraPtr amostra;   // nula em falha
  double segundos = 0;
  std::optional<double> bpmOuvido;
  std::optional<TomDetectado> tom;
  std::optional<int> nota;
  std::string detalhe;  // por que falhou, para o registro (o usuário vê MSG_NAO_LI_AUDIO)
};

// O nome do arquivo sem pasta e sem a última extensão ("loop 124bpm.wav" → "loop 124bpm").
std::string nomeDoAudio(const std::string& caminho);
// Os primeiros n caracteres (não bytes) de um texto UTF-8.
std::string primeirosCaracteres(const std::string& s, size_t n);

// Um WAV ou AIFF cujo bloco de áudio promete mais bytes do que o arquivo tem.
bool audioCortado(const Bytes& b);

// Lê, decodifica e tira os picos; recusa arquivo cortado e silêncio puro. Roda em
// qualquer thread; não toca em `est`.
AudioLido lerAudio(const std::string& caminho, const Decodificador& decodificar, const CalcularPicos& picos);
// As detecções que o destino pede (thread de trabalho); o tom vai também para a amostra.
void ouvirAudio(AudioLido& lido, OQueOuvir ouvir);

// --- as regras, sobre o projeto (a janela e a linha de comando usam as mesmas) -----------

struct ClipeColocado {
  std::string faixa, clipe;
  PalpiteBpm palpite;
};
// A faixa, o nome, o tamanho, o crescimento da música e o clipe novo, já recortando o que
// cobre. `lido.amostra->id` precisa estar preenchido.
ClipeColocado colocarClipe(Projeto& p, const AudioLido& lido, const AlvoAudio& alvo);
// "{nome}: {bpm} BPM ({como}){tom}."
std::string mensagemClipe(const std::string& nome, const PalpiteBpm& g, const std::optional<TomDetectado>& tom,
                          const Tom& tomProjeto);
// O sample de uma voz da bateria; falso quando a faixa não existe.
bool carregarVoz(Projeto& p, const std::string& faixa, const std::string& voz, const std::string& idAmostra);
// O som de um sampler com a raiz (nula: sem nota, fica em 60).
bool carregarSampler(Projeto& p, const std::string& faixa, const std::string& idAmostra, const std::string& nome,
                     std::optional<int> raiz, double segundos);
std::string mensagemSampler(const std::string& nome, std::optional<int> raiz);
std::string mensagemVoz(const std::string& voz, const std::string& nome);

// --- na janela ----------------------------------------------------------------------------

struct EstadoImportar {
  struct Pedido {
    std::string caminho;
    AlvoAudio alvo;
  };
  std::deque<Pedido> fila;
  TrabalhoPtr atual;
  int lote = 0, noLote = 0;  // "(2 de 5)" quando vários arquivos entram juntos
  // Os detalhes técnicos das falhas (o aviso só diz que não deu).
  std::vector<std::string> registro;
  // O último aviso de um arquivo que entrou: o fim do esticar não o cobre.
  std::string avisoFinal;
};

// Um arquivo para o destino; um destino de bateria ou sampler vai para carregarEmInstrumento.
void importarAudio(Oficina& of, const std::string& caminho, const AlvoAudio& alvo = {});
// Vários, na ordem, cada um esperando o anterior, todos com o mesmo destino.
void importarVarios(Oficina& of, const std::vector<std::string>& caminhos, const AlvoAudio& alvo = {});
void carregarEmInstrumento(Oficina& of, const std::string& caminho, const AlvoAudio& alvo);
bool importando(const Oficina& of);

}  // namespace velmo::oficina
