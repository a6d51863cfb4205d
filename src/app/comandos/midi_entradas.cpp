// velmo midi-entradas: as entradas MIDI que a janela abriria e, com --ouvir, cada
// mensagem que chega ao espaço de trabalho (o que rodar quando uma controladora "não faz nada").
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "comando.h"
#include "controle/mensagens.h"
#include "sistema/midi_real.h"

namespace velmo::app {

namespace {

int midiEntradas(const Args& a) {
  if (!posicionais(a, {"--ouvir", "--api"}).empty()) return falha("uso: velmo midi-entradas [--ouvir SEGUNDOS]");
  double segundos = 0;
  if (temOpcao(a, "--ouvir") && (!numeroDe(opcao(a, "--ouvir"), segundos) || segundos < 0 || segundos > 86400))
    return falha("--ouvir precisa de um número de segundos (0 a 86400).");
  auto entradas = sistema::entradasMidiDoSistema(opcao(a, "--api"));
  auto r = entradas->ligar();
  if (!r.nomes) return falha(r.erro);
  std::printf("%s\n", nlohmann::json(*r.nomes).dump().c_str());
  std::fflush(stdout);
  if (!temOpcao(a, "--ouvir")) return 0;
  const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
  for (;;) {
    const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
    if (falta.count() <= 0) break;
    pollfd p{entradas->descritorAcordar(), POLLIN, 0};
    ::poll(&p, 1, int(std::min<long long>(falta.count(), 200)));
    entradas->entregar([](const std::string& porta, const uint8_t* d, size_t n, int64_t) {
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      j["porta"] = porta;
      j["dados"] = std::vector<int>(d, d + n);
      if (auto m = controladora::ler(d, n)) {
        j["tipo"] = nomeDe(m->tipo);
        j["n"] = m->n;
        j["v"] = m->v;
      } else {
        j["tipo"] = nullptr;
        j["n"] = nullptr;
        j["v"] = nullptr;
      }
      std::printf("%s\n", j.dump().c_str());
    });
    std::fflush(stdout);
  }
  return 0;
}

Registro registro("midi-entradas", "midi-entradas [--ouvir SEGUNDOS]: as entradas MIDI e o que chega delas (JSON)",
                  midiEntradas);

}  // namespace

}  // namespace velmo::app
