#pragma once
// A aba "Mixer": uma tira por faixa (pan, envios, bombear, fader com medidor, M e S) e a
// tira do master. Só desenha e traduz o ponteiro para oficina/mixer.h. Cada tira é um
// widget só, pintado à mão (deslizadores, medidor e botões), e a tira de uma faixa que
// não mudou de forma é reaproveitada: 32 faixas se refazem bem dentro de um quadro.
#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oficina/oficina.h"

namespace velmo::ui {

class TiraMixer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int LARGURA = 104;
  static constexpr int ALTURA = 316;

  struct Deslizador {
    std::string endereco;
    QString rotulo;
    double min, max, passo;
    QRect trilho;  // o caminho do centro da alça
    bool vertical;
    double valor = 0;
  };

  explicit TiraMixer(QWidget* pai = nullptr);
  QColor cor;
  bool selecionada = false;
  QString titulo, subtitulo;                     // o nome inteiro (cortado ao pintar)
  std::vector<std::pair<QString, int>> rotulos;  // texto e y
  std::vector<Deslizador> deslizadores;
  bool temBotoes = false;
  bool mudo = false, solo = false;
  double medidor = 0;

  bool temRotulo(const QString& t) const;
  // Geometria, para os testes e o benchmark.
  QPoint alca(const std::string& endereco) const;
  QRect retanguloBotao(const QString& face) const;  // "M" ou "S"
  QRect retanguloMedidor() const;
  void definirMedidor(double fracao);
  bool arrastando() const { return arrasto_ >= 0; }
  // O valor do deslizador; falso quando não mudou (nada a repintar).
  bool definirValor(size_t i, double v);

  // O arrasto: cada movimento; e o fim (soltura).
  std::function<void(const std::string& endereco, double v)> aoDeslizar;
  std::function<void()> aoSoltar;
  std::function<void(const QString& face)> aoClicar;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  int deslizadorEm(QPoint p) const;
  double valorEm(const Deslizador& d, QPoint p) const;
  QPointF centroAlca(const Deslizador& d) const;
  int arrasto_ = -1;
  QPoint agarre_;  // distância do ponteiro ao centro da alça no começo do arrasto
};

class MixerVista : public QScrollArea {
  Q_OBJECT
 public:
  explicit MixerVista(oficina::Oficina& of, QWidget* pai = nullptr);
  // Refaz só as tiras das faixas que mudaram de forma; o resto só recebe os valores.
  void desenharMixer();
  // Todas as tiras de novo (benchmarks).
  void reconstruir();
  void desenharMedidores(const std::vector<std::pair<std::string, double>>& fracoes);

  TiraMixer* tira(const std::string& idFaixa) const;  // id da faixa ou "mestre-v"
  // A tira que tem o deslizador deste endereço.
  TiraMixer* tiraDe(const std::string& endereco) const;
  std::optional<double> nivel(const std::string& chave) const;  // fração mostrada no medidor
  int reconstrucoes() const { return reconstrucoes_; }

 protected:
  // Escondida, a aba só anota que está velha; redesenha ao aparecer.
  void showEvent(QShowEvent* e) override;

 private:
  struct Tira {
    std::string id, assinatura;
    TiraMixer* w = nullptr;
  };
  Tira novaTira(const Faixa* f);  // nula: o master
  void montar(bool tudo);
  void atualizarValores();

  oficina::Oficina& of_;
  QWidget* conteudo_ = nullptr;
  std::vector<Tira> tiras_;  // faixas na ordem, o master por último
  int reconstrucoes_ = 0;
  bool velha_ = false;
};

}  // namespace velmo::ui
