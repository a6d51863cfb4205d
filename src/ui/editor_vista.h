#pragma once
// A aba "Editor": o painel do instrumento à esquerda (rola quando não cabe) e, à
// direita, a grade de passos da bateria, o piano roll ou a onda do clipe de áudio. Só
// desenha e traduz o ponteiro para as regras de oficina/editor.h.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oficina/editor.h"
#include "oficina/oficina.h"

namespace velmo::ui {

// A grade de 16 passos por voz, pintada à mão.
class GradePassos : public QWidget {
  Q_OBJECT
 public:
  static constexpr int NOME_PX = 92;
  static constexpr int CONTA_PX = 18;
  static constexpr int CASA_ALT = 28;
  static constexpr int CASA_MIN = 22;

  explicit GradePassos(oficina::Oficina& of, QWidget* pai = nullptr);
  QRect retanguloPasso(int voz, int casa) const;
  QRect retanguloNome(int voz) const;     // metade de cima: ouvir
  QRect retanguloSomVoz(int voz) const;   // metade de baixo: trocar o som
  // A dica de um ponto: "Ouvir" no nome, o sample (ou "sintético") no rótulo do som.
  QString dicaEm(QPoint p) const;
  std::function<void()> abrirSeletorAudio;
  int pinturas() const { return pinturas_; }
  // A coluna do passo que está tocando (contorno); −1 apaga.
  void definirAgora(int casa);
  int agora() const { return agora_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool event(QEvent*) override;
  QSize sizeHint() const override;

 private:
  int largCasa() const;
  QRect retanguloColuna(int casa) const;
  oficina::Oficina& of_;
  int pinturas_ = 0;
  int agora_ = -1;
};

// O piano roll: a coluna de teclas fica parada enquanto a grade rola.
class PianoRoll : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit PianoRoll(oficina::Oficina& of, QWidget* pai = nullptr);
  // Recalcula as linhas e o tamanho; `mesmoClipe` guarda a rolagem.
  void atualizar(bool mesmoClipe);
  // Centro da célula (coluna, linha) em coordenadas do viewport, com a rolagem atual.
  QPoint pontoDaCelula(int coluna, int linha) const;
  QPoint pontoDaTecla(int linha) const;
  const std::vector<int>& linhas() const { return linhas_; }
  int pinturas() const { return pinturas_; }
  // O nome da nota sob um ponto do viewport; vazio fora das notas.
  QString dicaEm(QPoint p) const;
  // A agulha em pixels desde o começo da grade; vazia esconde.
  void definirAgulha(std::optional<double> x);
  std::optional<double> agulha() const { return agulha_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  void ajustarBarras();
  oficina::Celula celula(QPoint p) const;
  oficina::Oficina& of_;
  std::vector<int> linhas_;
  int passos_ = 64;
  std::unique_ptr<oficina::GestoRoll> gesto_;
  int pinturas_ = 0;
  std::optional<double> agulha_;
};

// A onda do clipe de áudio: linhas de batida desde o `offset`, o envelope de picos e o
// marcador do começo.
class OndaAudio : public QWidget {
  Q_OBJECT
 public:
  static constexpr int ALTURA = 150;
  explicit OndaAudio(oficina::Oficina& of, QWidget* pai = nullptr);
  // x de um tempo (segundos) do áudio.
  double xDoTempo(double t) const;
  int pinturas() const { return pinturas_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  oficina::Oficina& of_;
  int pinturas_ = 0;
};

// A onda do som do sampler, com o trecho fora de Início–Fim escurecido.
class OndaSampler : public QWidget {
  Q_OBJECT
 public:
  static constexpr int ALTURA = 70;
  explicit OndaSampler(oficina::Oficina& of, QWidget* pai = nullptr);
  int pinturas() const { return pinturas_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  oficina::Oficina& of_;
  int pinturas_ = 0;
};

class EditorVista : public QWidget {
  Q_OBJECT
 public:
  explicit EditorVista(oficina::Oficina& of, QWidget* pai = nullptr);
  // Redesenho pedido pela oficina: só reconstrói o que mudou de forma (outra faixa, outro
  // clipe, outra onda); um passo ou uma nota só repinta o corpo.
  void desenharEditor();
  // Tudo de novo, como numa troca de faixa (benchmarks e troca de projeto).
  void reconstruir();
  int reconstrucoes() const { return reconstrucoes_; }
  // Do laço de quadros: a coluna do passo na grade e a agulha do roll, sem reconstruir.
  void posicionarAgulha(double casa, bool tocando);

  GradePassos* grade() const { return grade_; }
  PianoRoll* roll() const { return roll_; }
  QLabel* textoVazio() const { return vazio_; }
  QWidget* painelInstrumento() const { return painel_; }
  QScrollArea* rolagemPainel() const { return rolagem_; }
  OndaAudio* ondaAudio() const { return ondaAudio_; }
  OndaSampler* ondaSampler() const { return ondaSampler_; }
  QWidget* corpoAudio() const { return audio_; }
  QLabel* avisoForaDoTom() const { return foraDoTom_; }
  QWidget* corpo() const { return corpo_; }
  QPushButton* botao(const QString& texto) const;
  QSlider* deslizador(const std::string& endereco) const;
  QLabel* rotuloValor(const std::string& endereco) const;
  std::function<void()> abrirSeletorAudio;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void montarPainel(const Faixa& f);
  void montarSampler(const Faixa& f, QVBoxLayout* v);
  void montarEntrada(const Faixa& f, QVBoxLayout* v);
  void montarBarra(const Faixa& f, const Clipe& c);
  void montarAudio(const Faixa& f, const Clipe& c);
  void atualizarAudio();
  void atualizarValores();
  std::string chavePainel() const;
  std::string chaveCorpo() const;

  oficina::Oficina& of_;
  QScrollArea* rolagem_ = nullptr;
  QWidget* painel_ = nullptr;
  OndaSampler* ondaSampler_ = nullptr;
  QWidget* corpo_ = nullptr;
  QWidget* audio_ = nullptr;
  OndaAudio* ondaAudio_ = nullptr;
  struct CamposAudio {
    QLabel* bpmTexto = nullptr;
    QLineEdit* bpm = nullptr;
    QCheckBox* ajustar = nullptr;
    QWidget* linhaWarp = nullptr;
    QComboBox* warp = nullptr;
    QLabel* dicaWarp = nullptr;
    QCheckBox* repetir = nullptr;
    QSlider* ganho = nullptr;
    QLabel* ganhoTexto = nullptr;
    QLineEdit* offset = nullptr;
  } campos_;
  QWidget* barra_ = nullptr;
  QLabel* foraDoTom_ = nullptr;
  QLabel* vazio_ = nullptr;
  GradePassos* grade_ = nullptr;
  PianoRoll* roll_ = nullptr;
  struct Controle {
    std::string endereco;
    QSlider* s;
    QLabel* valor;
    double min, passo;
  };
  std::vector<Controle> controles_;
  std::string chavePainel_, chaveCorpo_;
  int reconstrucoes_ = 0;
};

}  // namespace velmo::ui
