#pragma once
// A aba "Mixer": uma tira por faixa (pan, envios, bombear, fader com medidor, M e S) e a
// tira do master. Só desenha e traduz os controles para oficina/mixer.h. Títulos e
// rótulos são pintados pela tira; só os controles são widgets, e a tira de uma faixa
// que não mudou de forma é reaproveitada.
#include <QAbstractButton>
#include <QScrollArea>
#include <QSlider>
#include <string>
#include <utility>
#include <vector>

#include "oficina/oficina.h"

namespace velmo::ui {

class Medidor;

// "M" e "S": âmbar e azul quando ligados.
class BotaoTira : public QAbstractButton {
  Q_OBJECT
 public:
  BotaoTira(const QString& face, QColor ligado, QWidget* pai);
  bool ligado = false;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor corLigado_;
};

// Uma tira; a selecionada tem a borda na cor da faixa.
class TiraMixer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int LARGURA = 104;
  static constexpr int ALTURA = 316;
  explicit TiraMixer(QWidget* pai = nullptr);
  QColor cor;
  bool selecionada = false;
  QString titulo, subtitulo;                 // o nome inteiro (cortado ao pintar)
  std::vector<std::pair<QString, int>> rotulos;  // texto e y
  bool temRotulo(const QString& t) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent*) override;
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

  QSlider* deslizador(const std::string& endereco) const;
  QAbstractButton* botao(const std::string& idFaixa, const QString& face) const;  // "M" ou "S"
  Medidor* medidor(const std::string& chave) const;                               // id ou "mestre-v"
  TiraMixer* tira(const std::string& idFaixa) const;
  int reconstrucoes() const { return reconstrucoes_; }

 protected:
  // Escondida, a aba só anota que está velha; redesenha ao aparecer.
  void showEvent(QShowEvent* e) override;

 private:
  struct Controle {
    std::string endereco;
    QSlider* s;
    double min, passo;
  };
  struct Tira {
    std::string id, assinatura;
    TiraMixer* w = nullptr;
    std::vector<Controle> controles;
    BotaoTira *mudo = nullptr, *solo = nullptr;
    Medidor* medidor = nullptr;
  };
  Tira novaTira(const Faixa* f);  // nula: o master
  QSlider* novoDeslizador(Tira& t, Qt::Orientation o, const std::string& endereco, double min, double max,
                          double passo, const QString& rotulo, QRect onde);
  void montar(bool tudo);
  void atualizarValores();

  oficina::Oficina& of_;
  QWidget* conteudo_ = nullptr;
  std::vector<Tira> tiras_;  // faixas na ordem, o master por último
  int reconstrucoes_ = 0;
  bool velha_ = false;
};

}  // namespace velmo::ui
