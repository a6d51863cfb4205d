#pragma once
// As regras do editor de clipes, sem widgets: a grade de passos da bateria, o piano
// roll (linhas, gesto de criar/esticar/mover/apagar, tamanho do padrão, oitavas), o
// painel do instrumento (deslizadores por endereço, selects do som), os campos do
// clipe de áudio e os botões de gerar ideias. A vista (ui/editor_vista) só desenha e
// traduz o ponteiro para estas funções.
#include <optional>
#include <string>
#include <vector>

#include "ia/geracao.h"
#include "oficina/estado.h"
#include "oficina/vista.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

// Geometria do piano roll, em pixels.
inline constexpr int ROLL_PASSO_PX = 18;
inline constexpr int ROLL_LINHA_PX = 16;
inline constexpr int ROLL_TECLAS_PX = 46;
inline constexpr int ROLL_LINHAS = 25;  // duas oitavas, base incluída

inline constexpr const char* MSG_SEM_FAIXA = "Escolha uma faixa ou um clipe no arranjo.";
inline constexpr const char* MSG_SEM_FAIXA_2 = "Espaço toca. Arraste na régua para fazer loop. Alt arrastando copia o clipe.";
inline constexpr const char* MSG_VAZIO_BATERIA = "Clique duas vezes na faixa para criar uma batida.";
inline constexpr const char* MSG_VAZIO_NOTAS = "Clique duas vezes na faixa para criar um clipe de notas.";
inline constexpr const char* MSG_VAZIO_AUDIO = "Clique duas vezes na faixa ou solte um WAV ou MP3 aqui.";
inline constexpr const char* MSG_AUDIO_FORA = "O áudio deste clipe não está no projeto. Abra o arquivo .velmodaw que tem ele.";
inline constexpr const char* MSG_VOLTOU_SINTETICO = "Voltou ao som sintético.";

// A faixa e o clipe que o editor mostra (o clipe pode ser um slot do vivo).
Faixa* faixaDoEditor(Oficina& of);
Clipe* clipeDoEditor(Oficina& of);
// O texto vazio do corpo quando não há clipe; vazio quando há.
std::string textoVazio(Oficina& of);
// "compassos 3 a 6 (4)".
std::string textoIntervalo(const Clipe& c);

// --- prévia -------------------------------------------------------------------------
// Todas criam o motor no primeiro gesto; sem saída de áudio, ficam mudas.
void ouvirVoz(Oficina& of, const std::string& idFaixa, const std::string& voz);
void ouvirNota(Oficina& of, const std::string& idFaixa, int midi);
// A raiz do tom logo acima (ou em cima) do grave do som.
int notaDoAcorde(const Projeto& p, const Faixa& f);
void ouvirAcorde(Oficina& of, const std::string& idFaixa);

// --- bateria -------------------------------------------------------------------------
// Desligado → forte → fraco → desligado; só chegar a forte toca a voz. Devolve o valor novo.
int clicarPasso(Oficina& of, const std::string& voz, int casa);
// Rótulo do som da voz: "sintético" ou os 12 primeiros caracteres do nome do sample.
std::string rotuloSomDaVoz(const Oficina& of, const Faixa& f, const std::string& voz);
// Alt e clique com sample: volta ao sintético (true). Sem Alt (ou sem sample): marca o
// alvo do seletor de arquivo (false) — quem chama abre o diálogo.
bool clicarSomDaVoz(Oficina& of, const std::string& voz, bool alt);

// --- piano roll ----------------------------------------------------------------------
int baseDoRoll(const Estado& est, const Faixa& f);
// Notas MIDI das linhas, da mais aguda para a mais grave.
std::vector<int> linhasRoll(const Estado& est, const Projeto& p, const Faixa& f, const Clipe& c);
bool temNotaForaDoTom(const Projeto& p, const Clipe& c);
int passosDoPadrao(const Clipe& c);  // len × 16
// 1, 2, 4, 8: repete as notas para crescer, descarta as que sobram para encolher.
void aplicarTamanho(Clipe& c, int compassos);
void mudarTamanho(Oficina& of, int compassos);
void definirSoTom(Oficina& of, bool ligado);
void mudarOitava(Oficina& of, int sentido);  // −1 ou +1

// Um gesto do ponteiro na grade do roll: criar e esticar, mover, ou apagar com um
// clique. Tudo o gesto vira um passo de desfazer, empurrado ao soltar.
class GestoRoll {
 public:
  // Célula sob o ponteiro (coluna e linha da grade, ainda sem presilha).
  GestoRoll(Oficina& of, int coluna, int linha);
  void mover(int coluna, int linha);
  void soltar();
  bool ativo() const { return ativo_; }
  bool criando() const { return criando_; }

 private:
  Nota* nota();
  int colunaPresa(int c) const;
  int linhaPresa(int l) const;

  Oficina& of_;
  bool ativo_ = false;
  bool criando_ = false;
  bool moveu_ = false;
  std::string faixa_, clipe_, foto_;
  std::vector<int> linhas_;
  int passos_ = 16;
  int col0_ = 0, lin0_ = 0;
  size_t indice_ = 0;
  double t0_ = 0;
};

// A célula de um ponto da grade (x, y em pixels desde o canto da grade).
struct Celula {
  int coluna, linha;
};
Celula celulaDoRoll(double x, double y);

// --- painel do instrumento -------------------------------------------------------------
// Um arrasto de deslizador (endereço de `projeto/enderecos.h`). No sampler, "Início" e
// "Fim" empurram a outra ponta; devolve true quando a onda do sampler precisa redesenhar.
bool deslizarControle(Oficina& of, const std::string& endereco, double v);
// Fim do arrasto: depois de `vol` ou `duck` o arranjo mostra o valor novo.
void terminarControle(Oficina& of, const std::string& endereco);
// Nome do quadro da wavetable mais perto de `pos`.
const char* nomeQuadro(double pos);
void trocarSom(Oficina& of, const std::string& preset);
void trocarOnda(Oficina& of, Forma forma);
void definirRaizSampler(Oficina& of, int midi);
void definirModoSampler(Oficina& of, ModoSampler modo);
void definirRepetirSampler(Oficina& of, bool ligado);

// --- clipe de áudio -----------------------------------------------------------------------
void definirWarp(Oficina& of, ModoWarp warp);
void definirAjustar(Oficina& of, bool ligado);
void definirRepetirAudio(Oficina& of, bool ligado);
void definirBpmOrig(Oficina& of, const std::string& digitado);
void definirOffset(Oficina& of, const std::string& digitado);
void deslizarGanho(Oficina& of, double v);
std::string textoGanho(double v);  // "-6.0dB"
void cortarSilencio(Oficina& of);
void clipeDoTamanhoDoAudio(Oficina& of);

// --- ideias -------------------------------------------------------------------------------
// "✨ Gerar batida": um compasso para a seção onde o clipe começa ("Groove" fora delas).
void gerarBatidaNoClipe(Oficina& of, const ia::Aleatorio& rnd);
// "✨ Gerar no tom": notas para o papel do som, no tom do projeto, no tamanho do padrão.
void gerarNotasNoClipe(Oficina& of, const ia::Aleatorio& rnd);

// As ações com nome do editor ("gerarBatida", "gerarNoTom", "oitavaMenos", "oitavaMais").
void registrarAcoesEditor(Oficina& of);

}  // namespace velmo::oficina
