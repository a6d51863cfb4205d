// velmo nivel: pico, RMS e duração de um arquivo de áudio.
#include <iostream>

#include "comando.h"
#include "grafo/grafo.h"
#include "motor/wav.h"
#include "projeto/arquivo.h"

namespace velmo::app {
namespace {

int nivel(const Args& a) {
  auto pos = posicionais(a, {});
  if (pos.size() != 1) return falha("uso: velmo nivel AUDIO");
  std::string erro;
  auto dados = lerArquivo(pos[0], &erro);
  if (!dados) return falha("Não consegui abrir " + pos[0] + ": " + erro);
  auto d = grafo::decodificar(dados->data(), dados->size());
  if (!d.ok()) return falha("Não consegui ler o áudio de " + pos[0] + ": " + d.erro);
  Nivel n = analisar(*d.buffer);
  std::cout << Json{{"picoDb", n.picoDb}, {"rmsDb", n.rmsDb}, {"segundos", n.segundos}}.dump(2) << "\n";
  return 0;
}

Registro r("nivel", "nivel AUDIO                       pico, RMS e duração em JSON", &nivel);

}  // namespace
}  // namespace velmo::app
