#pragma once
// A matemática do transporte, sem áudio: duração do passo, swing, qual clipe
// toca num passo, marcas e posição, a fila do modo ao vivo e o plano de um
// clipe de áudio. O Motor usa tudo isto; os testes também.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "projeto/projeto.h"

namespace velmo {

// Andamento usado pelo motor: o do projeto, preso a 60–200 (124 se não for número).
double bpmSeguro(double bpm);
// Duração de um passo (semicolcheia) em segundos.
inline double duracaoPasso(double bpm) { return 60.0 / bpmSeguro(bpm) / 4.0; }
// Atraso de swing do passo `s` da barra: meia fração de passo nos ímpares.
double atrasoSwing(double swing, int s, double d16);

struct EstadoVivo {
  struct Tocando {
    std::string id;
    int desde = 0;
  };
  struct Registro {
    std::string fid;
    std::optional<std::string> id;
    int n = 0;
    bool operator==(const Registro&) const = default;
  };
  std::map<std::string, Tocando> tocando;
  std::vector<std::pair<std::string, std::optional<std::string>>> fila;  // em ordem de inserção
  std::vector<Registro> log;

  // Uma entrada por faixa; a mais nova substitui a anterior no mesmo lugar da fila.
  void enfileirar(const std::string& fid, std::optional<std::string> id);
  // Na linha de compasso aplica a fila e devolve as faixas cujo áudio deve calar.
  std::vector<std::string> trocar(int n);
};

struct Onde {
  const Clipe* cl = nullptr;
  int local = 0;
};
// O clipe que toca na faixa no passo absoluto n, e o passo dentro dele.
std::optional<Onde> qual(const Faixa& f, int n, const EstadoVivo* vivo);

struct Marca {
  double t;
  int n;
};
double posicaoEm(const std::vector<Marca>& marcas, double agora, double d16);
// Descarta marcas antigas: ficam ao menos duas, e a segunda com até 1 s de idade.
void podarMarcas(std::vector<Marca>& marcas, double agora);

struct PlanoAudio {
  bool toca = false;
  double offset = 0;  // segundos dentro do buffer
  double resta = 0;   // segundos até o fim do clipe
  double taxa = 1;    // playbackRate
};
// Como tocar o clipe de áudio a partir do passo `desde` dele. `r` é a razão de
// andamento, `esticado` diz se o buffer já está na duração do projeto.
PlanoAudio planoAudio(const Clipe& cl, double d16, double r, bool esticado, double durBuffer, int desde);

}  // namespace velmo
