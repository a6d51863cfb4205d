#pragma once
// Um espaço de trabalho de verdade (widgets reais, plataforma offscreen) com motor
// falso, relógio falso para o salvamento automático e diálogos respondidos pelo teste.
#include <QApplication>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "../oficina/apoio.h"
#include "ui/espaco.h"

namespace velmo::ui::teste {

// Onde a alça do deslizador está agora (coordenadas dele), como o estilo a desenha.
inline QRect alcaDo(QSlider* s) {
  QStyleOptionSlider op;
  op.initFrom(s);
  op.orientation = s->orientation();
  op.minimum = s->minimum();
  op.maximum = s->maximum();
  op.sliderPosition = s->sliderPosition();
  op.sliderValue = s->value();
  op.upsideDown = s->orientation() == Qt::Vertical;  // o vertical do QSlider cresce para cima
  return s->style()->subControlRect(QStyle::CC_Slider, &op, QStyle::SC_SliderHandle, s);
}

struct EspacoDeTeste {
  // `tutorial`: o tutorial do primeiro início aparece sozinho (desligado nos outros testes).
  explicit EspacoDeTeste(bool comMotor = true, oficina::PrepararRender render = nullptr, bool tutorial = false) {
    pasta = oficina::teste::pastaTemporaria();
    OpcoesEspaco op;
    op.tutorial = tutorial;
    op.caminhoArmazem = pasta + "/velmo-daw.sqlite";
    auto r = std::make_unique<oficina::RelogioFalso>();
    relogio = r.get();
    op.relogio = std::move(r);
    op.audio.decodificar = oficina::teste::decodificarFalso;
    op.audio.prepararRender = std::move(render);
    op.audio.entradas = [this] { return entradas; };
    op.audio.criarMotor = [this, comMotor](const Amostras&, std::string& erro) -> std::unique_ptr<oficina::MotorOficina> {
      if (!comMotor) {
        erro = "nenhum dispositivo encontrado";
        return nullptr;
      }
      auto m = std::make_unique<oficina::MotorFalso>();
      motor = m.get();
      return m;
    };
    e = std::make_unique<Espaco>(std::move(op));
    e->janela().dialogoSalvar = [this](const QString& proposto) -> std::optional<std::string> {
      propostos.push_back(proposto.toStdString());
      return destino;
    };
    e->janela().dialogoAbrir = [this]() -> std::optional<std::string> { return aAbrir; };
    e->janela().dialogoAudio = [this]() -> std::optional<std::string> {
      ++dialogosAudio;
      return std::nullopt;
    };
    e->iniciar();
    e->janela().resize(1440, 900);
    e->janela().show();
    e->janela().activateWindow();
    e->janela().setFocus();
    QApplication::processEvents();
  }
  ~EspacoDeTeste() {
    e.reset();
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }
  Janela& j() { return e->janela(); }
  oficina::Oficina& of() { return e->oficina(); }
  BarraTopo& barra() { return *j().barra(); }
  QString aviso() { return j().aviso()->isVisible() ? j().aviso()->text() : QString(); }

  std::string pasta;
  oficina::RelogioFalso* relogio = nullptr;
  oficina::MotorFalso* motor = nullptr;
  std::unique_ptr<Espaco> e;
  std::vector<std::string> propostos;
  std::optional<std::string> destino, aAbrir;
  int dialogosAudio = 0;  // o seletor de áudio aberto (e cancelado)
  std::vector<std::string> entradas;  // as entradas de áudio do "sistema"
};

}  // namespace velmo::ui::teste

// Qt Test precisa de um QApplication; offscreen quando ninguém disse outra coisa.
#define VELMO_MAIN_QT                                              \
  int main(int argc, char** argv) {                                \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))            \
      qputenv("QT_QPA_PLATFORM", "offscreen");                     \
    QApplication app(argc, argv);                                  \
    ::testing::InitGoogleTest(&argc, argv);                        \
    return RUN_ALL_TESTS();                                        \
  }
