#pragma once
// O arranjo: linha das seções, régua com a chave do loop, uma linha por faixa
// (cabeçalho + raia de clipes) e a linha de adicionar faixas, numa só superfície
// rolada com a coluna de cabeçalhos e as linhas de cima fixas. As regras de edição
// ficam em oficina/arranjo.h; aqui só se desenha e se traduz o ponteiro.
#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oficina/arranjo.h"
#include "oficina/pistas.h"
#include "oficina/arquivos.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "ui/miniaturas.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QLabel;

namespace velmo::ui {

class CabecalhoFaixa;
class CabecalhoAuto;

class ArranjoVista : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int CAB = 196;           // a coluna dos cabeçalhos
  static constexpr int CAB_ESTREITO = 150;  // com a janela abaixo de 900 px
  static constexpr int ALT_SECOES = 24;
  static constexpr int ALT_REGUA = 24;
  static constexpr int TOPO = ALT_SECOES + ALT_REGUA;
  static constexpr int ALT_FAIXA = 54;
  static constexpr int ALT_AUTO = 64;
  static constexpr int ALT_ADD = 60;
  static constexpr int BORDA = 7;

  ArranjoVista(oficina::Oficina& of, oficina::Vista& vista, QWidget* pai = nullptr);
  ~ArranjoVista() override;

  // Reconstrói a partir do projeto, mantendo a rolagem.
  void desenharArranjo();
  // Só as marcas de seleção (faixa e clipe).
  void marcarSelecao();
  // A sobreposição da seleção de tempo.
  void desenharSelecao();
  // A miniatura de um clipe só (editor, gravação).
  void redesenharClipe(const std::string& idClipe);
  void posicionarAgulha(double casa, bool seguir);

  // O seletor de arquivo de áudio; `alvoAudio` já foi marcado.
  std::function<void()> abrirSeletorAudio;
  // Abre a entrada de áudio ao armar uma faixa; verdadeiro quando deu certo.
  std::function<bool()> abrirEntrada;

  // --- geometria (coordenadas do viewport), para os testes e o benchmark ---
  int cab() const { return cab_; }  // a largura da coluna dos cabeçalhos agora
  int xDoCompasso(double b) const;
  int yDaFaixa(int i) const;  // topo da linha da faixa i
  QRect retanguloClipe(int faixa, int clipe) const;
  QRect retanguloSecao(int i) const;
  double agulhaX() const { return agulhaX_; }
  CabecalhoFaixa* cabecalho(int i) const;
  // A linha de automação aberta sob a faixa i: cabeçalho e retângulo da pista (viewport).
  CabecalhoAuto* cabecalhoAuto(int i) const;
  QRect retanguloPista(int i) const;
  // Só a pista da faixa i.
  void redesenharPista(int i);
  QPushButton* botao(const QString& nome) const;  // "−8", "+8", "−", "+", "+ Bateria", ...
  QLabel* rotuloCompassos() const { return rotuloComp_; }
  Miniaturas& miniaturas() { return mini_; }
  int alturaConteudo() const { return altura_; }
  // Quanto a vista precisa para mostrar todas as linhas sem rolar (com a barra de baixo).
  int alturaParaTudo() const;
  bool arrastando() const { return bool(gesto_); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  struct Linha {
    bool automacao;
    int faixa;
    int y;  // no conteúdo, abaixo das linhas de cima
  };

 public:
  struct Gesto;

 private:
  oficina::Oficina& of_;
  oficina::Vista& vista_;
  Miniaturas mini_;
  std::vector<Linha> linhas_;
  int yAdd_ = 0;
  int altura_ = 0;
  std::vector<std::string> idsCab_;
  std::vector<CabecalhoFaixa*> cabs_;
  std::vector<CabecalhoAuto*> cabsAuto_;
  std::pair<int, int> sobPonto_{-1, -1};  // faixa e ponto sob o ponteiro
  QWidget* colunaCab_ = nullptr;   // recorta os cabeçalhos abaixo das linhas de cima
  QWidget* interno_ = nullptr;     // rola dentro dela
  QWidget* cantoRegua_ = nullptr;
  QLabel* rotuloComp_ = nullptr;
  std::vector<QPushButton*> botoes_;
  double agulhaX_ = 0;
  std::unique_ptr<Gesto> gesto_;
  bool sincronizando_ = false;
  int cab_ = CAB;

  void construirCanto();
  void posicionarCanto();
  void ajustarColuna();
  void construirAdd(QWidget* pai);
  void sincronizarCabecalhos();
  void mostrarFaixaNova(const std::vector<std::string>& antes);
  void posicionarFilhos();
  void atualizarBarras();
  int rolX() const;
  int rolY() const;
  int larguraRaias() const;

  // o que está sob o ponto
  int linhaEm(int y) const;  // índice em linhas_, -1 fora
  std::optional<std::pair<int, int>> clipeEm(QPoint p, bool* naBorda = nullptr) const;

  void pintarSecoes(QPainter& g, const QRect& r);
  void pintarRegua(QPainter& g, const QRect& r);
  void pintarRaias(QPainter& g, const QRect& r);
  void pintarPista(QPainter& g, const Faixa& f, int fi, int y);
  int yDaPista(int i) const;  // topo da linha de automação da faixa i, -1 fechada
  void pintarClipe(QPainter& g, const Faixa& f, const Clipe& c, int yLinha, bool sel, double opac,
                   const std::string& chave);

  void selecionarFaixa(int i);
  void adicionarFaixa(const std::string& tipo);
  void pedirAudio(std::optional<std::string> faixa, int ini);
  void apagarFaixa(const std::string& id);
  void atualizarAgulhaRegiao(double xAntigo);
};

// O cabeçalho de uma faixa: faixa de cor, nome, M, S, A, ●, × e volume.
class CabecalhoFaixa : public QWidget {
  Q_OBJECT
 public:
  CabecalhoFaixa(QWidget* pai);
  QLineEdit* nome;
  QPushButton *mudo, *solo, *automacao, *armar, *apagar;
  QSlider* volume;
  QColor cor;
  bool selecionada = false;
  std::function<void()> aoClicar;
  void definirCor(const QColor& c);
  void definirLargura(int w);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
};

// O cabeçalho da linha de automação: "O que automatizar" e "limpar".
class CabecalhoAuto : public QWidget {
  Q_OBJECT
 public:
  CabecalhoAuto(QWidget* pai);
  void definirLargura(int w);
  QComboBox* alvo;
  QPushButton* limpar;
  std::string faixa;
  std::string opcoes;  // as opções que o select tem agora
};

}  // namespace velmo::ui
