#pragma once
// A barra de cima: marca, nome, transporte (centro), arquivos e exportação (direita).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <map>

#include "oficina/arquivos.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "ui/medidor.h"

namespace velmo::ui {

class DialogoMaster;
class DialogoPastaDj;

// Campo de andamento: as setas e a roda andam 0,5; o valor entra ao confirmar.
class CampoBpm : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
 signals:
  void passo(double delta);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
};

class BarraTopo : public QWidget {
  Q_OBJECT
 public:
  BarraTopo(oficina::Oficina& of, QWidget* pai = nullptr);

  // desenharTopo: tudo o que vem do projeto e do motor.
  void atualizar();
  void mostrarTocando(bool tocando);
  // O botão "Controladora": luz, dica e a cor do modo de aprender.
  void mostrarControladora();
  void mostrarPosicao(double casa);

  QPushButton* botao(const QString& id) const { return botoes_.at(id); }
  QLineEdit* nome() const { return nome_; }
  CampoBpm* bpm() const { return bpm_; }
  QComboBox* raiz() const { return raiz_; }
  QComboBox* modo() const { return modo_; }
  QLabel* pos() const { return pos_; }
  QLabel* camelot() const { return camelot_; }
  Medidor* medidor() const { return medidor_; }
  // Os controles na ordem da tela (para testes e acessibilidade).
  const std::vector<QWidget*>& ordem() const { return ordem_; }
  // "✨ Master" e a pasta para DJ (criados no primeiro clique; nulos antes).
  DialogoMaster* dialogoMaster() const { return dialogoMaster_; }
  DialogoPastaDj* dialogoPastaDj() const { return dialogoPastaDj_; }
  void abrirMaster();
  void abrirPastaDj();

 signals:
  void pedirAbrir();
  void pedirSalvar();
  void pedirExportarWav();

 private:
  QPushButton* novoBotao(const QString& id, const QString& face, const QString& dica);
  oficina::Oficina& of_;
  std::map<QString, QPushButton*> botoes_;
  std::vector<QWidget*> ordem_;
  QLineEdit* nome_;
  CampoBpm* bpm_;
  QComboBox* raiz_;
  QComboBox* modo_;
  QLabel* pos_;
  QLabel* camelot_;
  Medidor* medidor_;
  DialogoMaster* dialogoMaster_ = nullptr;
  DialogoPastaDj* dialogoPastaDj_ = nullptr;
};

}  // namespace velmo::ui
