// velmo medir AUDIO: loudness integrada, faixa dinâmica e pico real do arquivo inteiro.
#include <cstdio>
#include <iostream>
#include <vector>

#include "comando.h"
#include "master/arquivo_audio.h"
#include "master/nucleo/medidor.h"

namespace {

using namespace velmo::app;

int medir(const Args& args) {
  const Args pos = posicionais(args, {});
  if (pos.size() != 1) return falha("uso: velmo medir AUDIO");
  const velmo::master::AudioEstereo a = velmo::master::lerAudio(pos[0]);
  if (a.fs < 4000 || a.fs > 768000)
    return falha("Taxa de amostragem não suportada: " + std::to_string(int(a.fs)) +
                 " Hz (use de 4000 a 768000 Hz).");
  velmo::master::Medidor m;
  m.preparar(a.fs);
  velmo::master::DetectorPico d;
  std::vector<double> l(a.l.begin(), a.l.end()), r(a.r.begin(), a.r.end());
  velmo::master::alimentarMedidores(m, d, l.data(), r.data(), l.size());
  std::printf("{\"lufs\":%.2f,\"lra\":%.2f,\"picoReal\":%.2f}\n", m.integrado(), m.faixaDinamica(),
              d.picoDb());
  return 0;
}

Registro r("medir", "medir AUDIO  (loudness integrada, LRA e pico real em JSON)", &medir);

}  // namespace
