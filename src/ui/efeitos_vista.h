#pragma once
// A aba "Efeitos": o cartão do rack (nome da faixa, "Pôr") e um cartão por efeito da faixa
// selecionada, na ordem do sinal, com todos os controles. Só desenha e traduz os
// controles para oficina/mixer.h.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <string>
#include <vector>

#include "oficina/oficina.h"

namespace velmo::ui {

class CartaoEfeito : public QWidget {
  Q_OBJECT
 public:
  CartaoEfeito(int largura, QWidget* pai = nullptr);
  QColor cor;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class EfeitosVista : public QScrollArea {
  Q_OBJECT
 public:
  explicit EfeitosVista(oficina::Oficina& of, QWidget* pai = nullptr);
  void desenharEfeitos();

  QComboBox* por() const { return por_; }
  QLabel* vazio() const { return vazio_; }
  // O cartão de um efeito e os seus controles.
  CartaoEfeito* cartao(const std::string& idEfeito) const;
  QPushButton* botao(const std::string& idEfeito, const QString& face) const;  // "●"/"○", "‹", "›", "×"
  QSlider* deslizador(const std::string& idEfeito, const std::string& param) const;
  QLabel* rotuloValor(const std::string& idEfeito, const std::string& param) const;
  QComboBox* escolha(const std::string& idEfeito, const std::string& param) const;
  std::vector<std::string> ordem() const;  // ids dos cartões, da esquerda para a direita
  int reconstrucoes() const { return reconstrucoes_; }

 protected:
  // Escondida, a aba só anota que está velha; redesenha ao aparecer.
  void showEvent(QShowEvent* e) override;

 private:
  std::string assinatura() const;
  void reconstruir();
  void atualizarValores();

  oficina::Oficina& of_;
  QComboBox* por_ = nullptr;
  QLabel* vazio_ = nullptr;
  struct Numerico {
    std::string efeito, param;
    QSlider* s;
    QLabel* valor;
    double min, passo;
  };
  std::vector<Numerico> numericos_;
  struct Cartao {
    std::string id;
    CartaoEfeito* w;
  };
  std::vector<Cartao> cartoes_;
  std::string assinatura_;
  int reconstrucoes_ = 0;
  bool velha_ = false;
};

}  // namespace velmo::ui
