#pragma once
// O estado da janela inteira (`est`).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controle/mensagens.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

struct Selecao {
  std::optional<std::string> f;  // faixa
  std::optional<std::string> c;  // clipe do arranjo ou slot do vivo
};

struct SelecaoTempo {
  int ini = 0;
  int fim = 0;  // exclusivo
};

struct AlvoAudio {
  std::optional<std::string> f;
  int ini = 0;
  std::optional<std::string> bateria, voz;
  bool sampler = false;
  bool umaVez = false;      // um efeito que toca uma vez: não vira loop de 8 compassos
  std::optional<int> nota;  // a raiz já conhecida do som do sampler (sem ouvir)
};

// Uma nota segura na controladora (synth ou sampler), até soltar a tecla.
struct NotaSegura {
  int h = -1;        // a nota viva no motor
  int casa = 0;      // onde começou a soar, em passos (0 fora da gravação)
  double v = 0;
  std::string f;     // a faixa que toca
  bool grava = false;
};

struct EstadoMidi {
  std::optional<std::vector<std::string>> portas;  // nada: nunca ligada ou falhou
  bool aprendendo = false;
  std::optional<controladora::AlvoMapa> alvo;
  controladora::MapaMidi mapa;
  std::map<int, NotaSegura> vivas;
  bool gravando = false;  // o ● de cima
};

struct Estado {
  Projeto p;
  bool temProjeto = false;  // nenhum até o início
  Amostras amostras;
  Selecao sel;
  int px = 26;
  int pos = 0;
  std::optional<int> inicioPlay;
  std::string aba = "editor";
  bool soTom = true;
  int durNota = 2;
  std::map<std::string, int> baseRoll;
  std::optional<std::string> rollDe;
  std::optional<SelecaoTempo> selecao;
  bool aoVivo = false;  // o modo Ao vivo está aberto (os slots são `Faixa::vivo`)
  bool deslizando = false;
  std::optional<AlvoAudio> alvoAudio;
  EstadoMidi midi;
};

inline const char* const ABAS[] = {"editor", "mixer", "efeitos", "sons", "assist"};

}  // namespace velmo::oficina
