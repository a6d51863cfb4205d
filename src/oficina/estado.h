#pragma once
// O estado da janela inteira (`est`).
#include <map>
#include <optional>
#include <string>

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

struct EstadoMidi {
  bool aprendendo = false;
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
