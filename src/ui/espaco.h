#pragma once
// O espaço de trabalho montado: armazém, relógio, janela e oficina, na ordem certa.
#include <memory>

#include "oficina/arquivos.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "ui/janela.h"

class QSocketNotifier;

namespace velmo::ui {

struct OpcoesEspaco {
  oficina::Audio audio;
  bool armazenar = true;         // falso: sem armazenamento local (nada salvo nem lido)
  std::string caminhoArmazem;    // vazio: a pasta de dados do usuário (ou VELMO_DADOS)
  std::unique_ptr<oficina::Relogio> relogio;  // nulo: QTimer
  // Nulo: o pool de threads do Qt com o fim enfileirado no laço de eventos; com um relógio
  // dado (testes), threads comuns entregues por ele.
  std::unique_ptr<oficina::Trabalhos> trabalhos;
  bool tutorial = true;  // falso: o tutorial do primeiro início não aparece sozinho
  // As entradas MIDI (nulas: o programa sem controladora).
  std::unique_ptr<shell::EntradasMidi> midi;
};

class Espaco {
 public:
  explicit Espaco(OpcoesEspaco op = {});
  ~Espaco();
  // Início: lê o salvamento automático (ou a demo) e desenha tudo.
  void iniciar();
  void ligarMidi(std::unique_ptr<shell::EntradasMidi> midi);

  Janela& janela() { return *janela_; }
  oficina::Oficina& oficina() { return *oficina_; }
  Armazem* armazem() { return armazem_.get(); }

 private:
  std::unique_ptr<Armazem> armazem_;
  std::unique_ptr<oficina::Relogio> relogio_;
  std::unique_ptr<oficina::Trabalhos> trabalhos_;
  std::unique_ptr<Janela> janela_;
  std::unique_ptr<oficina::Oficina> oficina_;
  bool tutorial_ = true;
  std::unique_ptr<oficina::Temporizador> tTutorial_;
  QSocketNotifier* avisoMidi_ = nullptr;
};


}  // namespace velmo::ui
