#pragma once
// As pistas de automação sob as faixas do arranjo, sem widgets: o alvo mostrado, o
// valor atual, a geometria da pista, o select de alvos, "limpar", abrir e fechar a
// linha, e o gesto de desenhar, mover e apagar pontos (um passo de desfazer por gesto).
// A vista (ui/arranjo_vista) só desenha e traduz o ponteiro.
#include <optional>
#include <string>
#include <vector>

#include "projeto/enderecos.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

inline constexpr int ALT_PISTA = 64;
inline constexpr double RAIO_PONTO = 4.5;
inline constexpr int AVISO_PISTA_MS = 1400;
inline constexpr const char* MSG_AUTOMACAO_APAGADA = "Automação apagada. ⌘Z traz de volta.";

// O alvo que a pista mostra: `autoVer` quando é alvo da faixa; senão a primeira pista
// com pontos que tem alvo; senão "vol". Grava a escolha em `autoVer` (sem desfazer).
Alvo alvoVisto(Faixa& f);
// O mesmo alvo, sem gravar (para quem só desenha).
Alvo alvoMostrado(const Faixa& f);
// O valor real do alvo no registro (o mínimo quando o efeito não existe mais).
double valorAtual(const Projeto& p, const Faixa& f, const Alvo& a);

// Geometria dentro da pista (h = 64).
double xDoPasso(double passo, int px);
double yDoValor(double v);
int passoEm(double x, int px, int compassos);
double valorEm(double y);

// Opções do select "O que automatizar": nome com "● " quando a faixa tem pontos.
struct OpcaoAlvo {
  std::string chave, rotulo;
};
std::vector<OpcaoAlvo> opcoesAlvo(const Faixa& f);
std::string dicaPista(const Alvo& a);  // "Clique para criar pontos de ..."

void escolherAlvo(Oficina& of, const std::string& idFaixa, const std::string& chave);
void limparPista(Oficina& of, const std::string& idFaixa);
void alternarLinhaAuto(Oficina& of, const std::string& idFaixa);

// O ponto da pista mostrada sob (x, y) da pista, ou -1.
int pontoEm(const Faixa& f, const std::string& chave, double x, double y, int px);

// O gesto do ponteiro numa pista (x, y desde o canto da pista). Mostra o valor do ponto
// enquanto arrasta; no fim, um passo de desfazer. Não toca na mixagem nem no arranjo:
// o motor lê os pontos a cada passo e a vista redesenha só a pista.
class GestoPista {
 public:
  GestoPista(Oficina& of, const std::string& idFaixa, double x, double y, bool alt);
  void mover(double x, double y);
  void soltar();
  bool ativo() const { return ativo_; }
  int indice() const { return indice_; }

 private:
  std::vector<Ponto>* pontos();
  void avisar();
  void terminar();

  Oficina& of_;
  std::string faixa_, chave_, foto_;
  bool ativo_ = false;
  int indice_ = -1;
};

}  // namespace velmo::oficina
