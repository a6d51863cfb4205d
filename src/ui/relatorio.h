#pragma once
// O diálogo de relatório, modal, dividido pela exportação, masterização, nuvem e conta.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace velmo::ui {

class Relatorio : public QDialog {
  Q_OBJECT
 public:
  explicit Relatorio(QWidget* pai);
  void abrir(const QString& titulo, const QString& texto, bool comProgresso);
  void definirTexto(const QString& texto) { texto_->setText(texto); }
  void definirProgresso(double fracao);
  void concluir(const QString& texto);  // troca "Cancelar" por "Fechar"
  QProgressBar* barra() const { return barra_; }
  QPushButton* botao() const { return botao_; }

 signals:
  void cancelado();

 private:
  QLabel* titulo_;
  QLabel* texto_;
  QProgressBar* barra_;
  QPushButton* botao_;
  bool emAndamento_ = false;
};

}  // namespace velmo::ui
