#pragma once
// A aba "Mixer": uma tira por faixa (pan, envios, bombear, fader com medidor, M e S) e a
// tira do master. Só desenha e traduz os controles para oficina/mixer.h.
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <string>
#include <utility>
#include <vector>

#include "oficina/oficina.h"

namespace velmo::ui {

class Medidor;

// Uma tira; a selecionada tem a borda na cor da faixa.
class TiraMixer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int LARGURA = 104;
  explicit TiraMixer(QWidget* pai = nullptr);
  QColor cor;
  bool selecionada = false;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class MixerVista : public QScrollArea {
  Q_OBJECT
 public:
  explicit MixerVista(oficina::Oficina& of, QWidget* pai = nullptr);
  // Refaz as tiras quando as faixas mudaram de forma; senão só põe os valores.
  void desenharMixer();
  // Tudo de novo (benchmarks).
  void reconstruir();
  void desenharMedidores(const std::vector<std::pair<std::string, double>>& fracoes);

  QSlider* deslizador(const std::string& endereco) const;
  QPushButton* botao(const std::string& idFaixa, const QString& face) const;  // "M" ou "S"
  Medidor* medidor(const std::string& chave) const;                           // id ou "mestre-v"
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
  QSlider* novoDeslizador(QWidget* pai, Qt::Orientation o, const std::string& endereco, double min, double max,
                          double passo, const QString& rotulo);
  std::string assinatura() const;
  void atualizarValores();

  oficina::Oficina& of_;
  QWidget* conteudo_ = nullptr;
  std::vector<Controle> controles_;
  std::vector<std::pair<std::string, TiraMixer*>> tiras_;
  std::vector<std::pair<std::string, Medidor*>> medidores_;
  std::vector<std::pair<std::string, std::pair<QPushButton*, QPushButton*>>> botoes_;
  std::string assinatura_;
  int reconstrucoes_ = 0;
  bool velha_ = false;
};

}  // namespace velmo::ui
