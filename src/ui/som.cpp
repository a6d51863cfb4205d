#include "ui/som.h"

namespace velmo::ui {

// Sem motor ainda: o programa edita, salva e abre; tocar avisa que não há saída.
oficina::Audio audioDoSistema() {
  oficina::Audio a;
  a.criarMotor = [](const Amostras&, std::string& erro) -> std::unique_ptr<oficina::MotorOficina> {
    erro = "o motor de áudio ainda não está neste programa";
    return nullptr;
  };
  return a;
}

}  // namespace velmo::ui
