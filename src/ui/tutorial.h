#pragma once
// O tutorial do primeiro início: sete passos, cada um com um lugar da janela em destaque
// (o resto escurecido) e uma caixa com o texto, "Pular" e "Próximo" ("Começar" no último).
// Não bloqueia a janela: o destaque deixa o ponteiro passar.
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include "oficina/oficina.h"

namespace velmo::ui {

class Janela;

inline constexpr int PASSOS_NO_TUTORIAL = 7;
inline constexpr const char* CHAVE_TUTORIAL = "velmodaw-tutorial";

struct PassoTutorial {
  const char* alvo;  // "" sem alvo; senão o lugar da janela (ver `alvoDoPasso`)
  const char* titulo;
  const char* texto;
};
extern const PassoTutorial PASSOS_TUTORIAL[PASSOS_NO_TUTORIAL];

// Ainda não foi feito nem pulado (sem armazém, ou sem ler, conta como não feito).
bool tutorialPendente(Armazem* armazem);

// A caixa (340 px) ao lado do alvo, ou centrada quando não há alvo na tela.
QRect caixaDoTutorial(const QRect& alvo, QSize caixa, QSize janela);

class Tutorial : public QWidget {
  Q_OBJECT
 public:
  Tutorial(Janela& janela, oficina::Oficina& of);

  // Mostra o passo n (de 0); n ≥ 7 termina e guarda "feito".
  void mostrar(int n);
  int passo() const { return passo_; }  // -1 fechado
  // O alvo do passo atual na janela (vazio quando não há ou não está na tela).
  QRect alvo() const { return alvo_; }
  QRect destaque() const { return alvo_.isNull() ? QRect() : alvo_.adjusted(-6, -6, 6, 6); }
  QFrame* caixa() const { return caixa_; }
  QPushButton* pular() const { return pular_; }
  QPushButton* proximo() const { return proximo_; }
  QLabel* contagem() const { return contagem_; }
  QLabel* titulo() const { return titulo_; }
  QLabel* texto() const { return texto_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QRect alvoNaJanela(int n) const;
  void posicionar();
  Janela& janela_;
  oficina::Oficina& of_;
  Armazem* armazem_;
  int passo_ = -1;
  QRect alvo_;
  QFrame* caixa_;
  QLabel* contagem_;
  QLabel* titulo_;
  QLabel* texto_;
  QPushButton* pular_;
  QPushButton* proximo_;
};

}  // namespace velmo::ui
