#pragma once
// A grade do Ao vivo: coluna de cenas, uma coluna por faixa com os slots, a linha de
// paradas e a dica. Desenhada numa superfície só (64 faixas × 12 linhas seriam 768
// widgets); o ponteiro vira chamadas de oficina/vivo.h.
#include <QScrollArea>
#include <optional>
#include <string>

#include "oficina/oficina.h"

namespace velmo::ui {

class GradeVivo;

class VivoVista : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int COL_CENAS = 74;
  static constexpr int COL_MIN = 120;
  static constexpr int ALT_CAB = 34;
  static constexpr int ALT_SLOT = 54;
  static constexpr int ALT_PARAR = 30;
  static constexpr int ALT_DICA = 26;
  static constexpr int BOTAO = 22;  // o "▶" de um slot

  explicit VivoVista(oficina::Oficina& of, QWidget* pai = nullptr);

  // Reconstrói a partir do projeto (linhas, colunas, estados).
  void desenharVivo();
  // Por quadro: progresso dos slots que tocam e o pulso da batida, sem reconstruir.
  void animar(double casa);

  // --- geometria (coordenadas da grade), para os testes ---
  QWidget* grade() const;
  int linhas() const;
  QRect retanguloSlot(int coluna, int linha) const;     // coluna = índice da faixa
  QRect retanguloLancar(int coluna, int linha) const;   // o "▶" de um slot cheio
  QRect retanguloCena(int linha) const;
  QRect retanguloParar(std::optional<int> coluna) const;  // nulo: "■ tudo"
  int reconstrucoes() const { return reconstrucoes_; }

 private:
  friend class GradeVivo;
  oficina::Oficina& of_;
  GradeVivo* grade_;
  int reconstrucoes_ = 0;
};

}  // namespace velmo::ui
