#pragma once
// As regras de edição do arranjo, sem widgets: recorte de clipes sobrepostos,
// criação, movimento e tamanho de clipes, tamanho da música, zoom, chave do loop,
// seleção de tempo e a geometria das miniaturas. A vista (ui/) só desenha e
// traduz o ponteiro para estas funções.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

// --- recorte --------------------------------------------------------------------

// Pedaço final de `o` a partir de `desloc` compassos dele, com id novo.
Clipe cauda(const Faixa& f, const Clipe& o, int ini, int comp, int desloc, double bpm);
// O clipe `idClipe` de `f` corta o que cobre; nunca move o clipe nem mexe em outras faixas.
void resolverSobreposicao(Faixa& f, const std::string& idClipe, double bpm);

// --- clipes ---------------------------------------------------------------------

// Duplo clique numa raia vazia (não de áudio): o clipe novo em blocos de 4
// compassos, já recortando os vizinhos. Nulo quando não cabe.
const Clipe* criarClipeNoDuploClique(Projeto& p, Faixa& f, int compasso);

enum class Arrasto { Mover, Redimensionar };
struct ClipeArrastado {
  int ini;
  int comp;
};
// Posição/tamanho do clipe depois de arrastar d compassos, presos na música.
ClipeArrastado arrastarClipe(Arrasto modo, int ini0, int comp0, int d, int compassos);
// Deslocamento em compassos inteiros de um arrasto de dx pixels.
int compassosDoArrasto(double dx, double px);

// --- faixas ---------------------------------------------------------------------

// "+ Bateria", "+ Synth", "+ Sampler": a faixa nova (um segundo synth vira "Stab").
Faixa faixaAdicionada(const Projeto& p, const std::string& tipo);
// Texto da mensagem ao apagar: Faixa "Baixo" apagada. ⌘Z traz de volta.
std::string mensagemFaixaApagada(const Faixa& f);
// Nome digitado no campo do cabeçalho: aparado, ou o antigo quando em branco.
std::string nomeDoCampo(const std::string& digitado, const std::string& antigo);
// Dica do cabeçalho: "synth, bombeia no kick, 2 efeito(s)".
std::string dicaCabecalho(const Faixa& f);
// ● de armar: desarma as outras e alterna esta; devolve se ficou armada.
bool alternarArmada(Projeto& p, const std::string& idFaixa);
// Próximo nome do ciclo das seções (nome fora da tabela vira "Intro").
std::string proximaSecao(const std::string& nome);
const char* corDaSecao(const std::string& nome);  // "#888" fora da tabela

// --- tamanho da música e zoom ------------------------------------------------------

void mais8(Projeto& p);
// O que passa do fim cresce a música até o menor múltiplo de 8 compassos que cabe `fim`
// (sem passar de `teto`; nunca encolhe).
void crescerPara(Projeto& p, int fim, int teto = std::numeric_limits<int>::max());
// Nada muda com 8 compassos ou menos.
bool menos8(Projeto& p);
int zoomMais(int px);
int zoomMenos(int px);
constexpr int PX_INICIAL = 26;

// --- régua ------------------------------------------------------------------------

// O número b + 1 aparece no compasso b?
bool numeroNaRegua(int b, int px, int compassos);

// Gesto na chave do loop (ou fora dela, criando um loop novo).
class GestoRegua {
 public:
  enum class Modo { Inicio, Fim, Mover, Criar };
  // x em pixels desde a borda esquerda da régua.
  GestoRegua(const Loop& loop, double x, int px, int compassos);
  // Devolve true quando o loop mudou neste movimento.
  bool mover(double x, Loop& loop);
  Modo modo() const { return modo_; }
  bool moveu() const { return moveu_; }
  double b0() const { return b0_; }
  double compassoEm(double x) const;

 private:
  Modo modo_;
  int px_, compassos_;
  int ini0_, fim0_;
  double b0_;
  bool moveu_ = false;
};

// Seleção de tempo arrastada numa raia.
class GestoSelecao {
 public:
  GestoSelecao(double x, int px, int compassos);
  // A seleção atual depois do movimento (vazia enquanto for só um clique).
  std::optional<std::pair<int, int>> mover(double x);
  bool moveu() const { return moveu_; }
  double b0() const { return b0_; }

 private:
  int px_, compassos_;
  double b0_;
  bool moveu_ = false;
  std::optional<std::pair<int, int>> sel_;
};

std::string mensagemSelecao(int ini, int fim);  // "Selecionado: compassos 9 a 12. ⌘L toca em loop."
std::string mensagemLoop(int ini, int fim);      // "Loop: compassos 9 a 12"

// ⌘L: o loop vira a seleção de tempo ou o clipe selecionado. Devolve a mensagem;
// `mudou` diz se o loop foi trocado.
std::string loopNaSelecao(Projeto& p, const std::optional<std::pair<int, int>>& selecao, const Clipe* clipeSel,
                          bool& mudou);

// --- miniaturas ------------------------------------------------------------------------

struct Bloco {
  double x, y, w, h, opacidade;
};
constexpr double ALTURA_MINIATURA = 34;
std::vector<Bloco> miniaturaBateria(const Clipe& c, double px);
std::vector<Bloco> miniaturaNotas(const Clipe& c, double px);
// Uma coluna por pixel (x, altura centrada); para antes do fim do áudio sem `repetir`.
std::vector<Bloco> miniaturaAudio(const Clipe& c, const Amostra* a, double px, double bpm);
// Rótulo do clipe: nome da amostra, "áudio faltando", "batida" ou o nome da faixa.
std::string rotuloClipe(const Faixa& f, const Clipe& c, const Amostras& am);

}  // namespace velmo::oficina
