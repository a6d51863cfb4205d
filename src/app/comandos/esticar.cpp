// velmo esticar: muda o andamento de um arquivo de áudio sem mudar a altura.
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "comando.h"
#include "ia/arquivo_audio.h"
#include "motor/warp.h"
#include "motor/wav.h"
#include "projeto/arquivo.h"
#include "projeto/projeto.h"

namespace velmo::app {
namespace {

constexpr const char* USO =
    "uso: velmo esticar AUDIO -o SAIDA.wav --modo batidas|completo --bpm-orig B --bpm T [--origem S]";

int esticar(const Args& a) {
  const auto pos = posicionais(a, {"--modo", "--bpm-orig", "--bpm", "--origem"});
  const std::string saida = opcao(a, "-o");
  const std::string modo = opcao(a, "--modo");
  if (pos.size() != 1 || saida.empty() || modo.empty()) return falha(USO);
  if (modo != "batidas" && modo != "completo") return falha("--modo precisa ser batidas ou completo.");
  double bpmOrig = 0, bpm = 0, origem = 0;
  if (!numeroDe(opcao(a, "--bpm-orig"), bpmOrig) || bpmOrig <= 0)
    return falha("--bpm-orig precisa ser um andamento maior que zero.");
  if (!numeroDe(opcao(a, "--bpm"), bpm) || bpm <= 0)
    return falha("--bpm precisa ser um andamento maior que zero.");
  if (temOpcao(a, "--origem") && (!numeroDe(opcao(a, "--origem"), origem) || origem < 0))
    return falha("--origem precisa ser um número de segundos (0 ou mais).");
  const double r = bpm / bpmOrig;
  if (r < motor::RAZAO_MIN || r > motor::RAZAO_MAX)
    return falha("A razão entre os andamentos precisa ficar entre 1/8 e 8.");

  grafo::BufferAudio b;
  try {
    b = ia::lerArquivoAudio(pos[0]);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
  std::cerr << "Esticando " << pos[0] << " (" << modo << ", razão " << r << ")…\n";
  const auto t0 = std::chrono::steady_clock::now();
  const auto out = modo == "batidas" ? motor::esticarBatidas(b, r, bpmOrig, origem)
                                     : motor::esticarCompleto(b, r);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const Bytes arquivo = wav(out);
  const std::string erro =
      escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(arquivo.data()), arquivo.size()));
  if (!erro.empty()) return falha("Não consegui gravar " + saida + ": " + erro);
  Json j = {{"saida", saida},
            {"modo", modo},
            {"razao", r},
            {"segundosAntes", numero(b.duracao())},
            {"segundos", numero(out.duracao())},
            {"canais", out.numCanais()},
            {"ms", std::round(ms)}};
  std::cout << j.dump(2) << "\n";
  return 0;
}

Registro r("esticar",
           "esticar AUDIO -o SAIDA.wav --modo batidas|completo --bpm-orig B --bpm T [--origem S]",
           &esticar);

}  // namespace
}  // namespace velmo::app
