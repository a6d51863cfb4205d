#pragma once
// O painel "✨ Assistente": a conversa, as ideias quando ela está vazia, o pedido e a
// linha de estado da conta. Só desenha e chama `enviarPedido`.
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmo::oficina {
class Oficina;
struct EstadoServico;
}  // namespace velmo::oficina

namespace velmo::ui {

class AssistenteVista : public QWidget {
  Q_OBJECT
 public:
  AssistenteVista(oficina::Oficina& of, oficina::EstadoServico& s, QWidget* pai = nullptr);
  void desenhar();
  void enviar(const QString& texto);

 protected:
  bool eventFilter(QObject* alvo, QEvent* e) override;

 private:
  oficina::Oficina& of_;
  oficina::EstadoServico& s_;
  QScrollArea* rolo_;
  QWidget* conversa_ = nullptr;
  QPlainTextEdit* texto_;
  QPushButton* pedir_;
  QLabel* estado_;
};

}  // namespace velmo::ui
