// velmo analisar: andamento, tom e altura de um arquivo de áudio.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "comando.h"
#include "ia/arquivo_audio.h"
#include "ia/deteccao.h"
#include "projeto/arquivo.h"
#include "projeto/musica.h"

namespace velmo::app {
namespace {

int analisar(const Args& a) {
  const auto pos = posicionais(a, {"--bpm-projeto"});
  if (pos.size() != 1) return falha("uso: velmo analisar AUDIO [--bpm-projeto B]");
  double bpmProjeto = 124;
  if (temOpcao(a, "--bpm-projeto") && !numeroDe(opcao(a, "--bpm-projeto"), bpmProjeto))
    return falha("--bpm-projeto precisa de um número.");

  grafo::BufferAudio b;
  try {
    b = ia::lerArquivoAudio(pos[0]);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
  std::cerr << "Analisando " << pos[0] << "…\n";
  Json j = Json::object();
  j["segundos"] = numero(b.duracao());
  const auto bpm = ia::detectarBpm(b);
  j["bpm"] = bpm ? numero(*bpm) : Json();
  if (const auto tom = ia::detectarTom(b)) {
    j["tom"] = {{"raiz", tom->raiz},
                {"modo", textoDe(tom->modo)},
                {"certeza", tom->certeza},
                {"camelot", camelot(Tom{tom->raiz, tom->modo})}};
  } else {
    j["tom"] = nullptr;
  }
  const auto nota = ia::detectarNota(b);
  j["nota"] = nota ? Json(*nota) : Json();
  const auto palpite =
      adivinharBpm(std::filesystem::path(pos[0]).filename().string(), b.duracao(), bpmProjeto);
  j["palpite"] = {{"bpm", numero(palpite.bpm)}, {"certeza", palpite.certeza}};
  std::cout << j.dump(2) << "\n";
  return 0;
}

Registro r("analisar", "analisar AUDIO [--bpm-projeto B]   andamento, tom e nota do áudio em JSON",
           &analisar);

}  // namespace
}  // namespace velmo::app
