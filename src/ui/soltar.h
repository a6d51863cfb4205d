#pragma once
// Arquivos soltos na janela: a contagem de entradas do arrasto, a sobreposição
// "Solte o áudio aqui" e as regras, na ordem: projeto ou MIDI abre; uma linha de voz
// da grade carrega na voz; a raia de um sampler (ou o editor de um sampler) carrega no
// sampler; o resto vira clipes de áudio na raia e no compasso do ponto (vários arquivos,
// na ordem).
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace velmo::oficina {
class Oficina;
}

namespace velmo::ui {

class Janela;

// O que está sob um ponto da janela, para decidir um soltar.
struct LugarSolto {
  std::optional<std::string> faixaRaia;  // a raia do arranjo sob o ponto
  std::optional<int> compassoRaia;       // floor((x − começo da raia) / px)
  std::optional<std::string> voz;        // a linha de voz da grade de passos
  bool noEditor = false;                 // em qualquer lugar da aba Editor
};

// A faixa azul com borda tracejada; deixa o ponteiro passar.
class SobreposicaoSoltar : public QWidget {
  Q_OBJECT
 public:
  explicit SobreposicaoSoltar(QWidget* pai);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class Soltar : public QObject {
  Q_OBJECT
 public:
  Soltar(Janela& janela, oficina::Oficina& of);
  ~Soltar() override;

  int contador() const { return contador_; }
  SobreposicaoSoltar* sobreposicao() const { return sobre_; }

  LugarSolto lugarEm(QPoint naJanela) const;
  // As regras de um soltar com arquivos (caminhos locais) num ponto da janela.
  void soltarArquivos(const std::vector<std::string>& caminhos, QPoint naJanela);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void entrou();
  void saiu();
  Janela& janela_;
  oficina::Oficina& of_;
  SobreposicaoSoltar* sobre_ = nullptr;
  int contador_ = 0;
};

// Os caminhos locais de um arrasto, na ordem.
std::vector<std::string> arquivosDoArrasto(const QMimeData* m);

}  // namespace velmo::ui
