/*
 * Drives playback through the engine and keeps the view in step. tocar picks a start casa and
 * wraps the engine start with the recording calls. parar stops, can turn live playing into
 * arrangement clips, and returns the needle to where playing began. The frame loop is pedirQuadro
 * and quadro: a flag keeps one request outstanding, and quadro asks again while playing, while an
 * end time is pending or while any level bar still falls.
 */
#include "oficina/transporte.h"

#include <algorithm>
#include <cmath>

#include "oficina/esticar.h"
#include "oficina/mixer.h"
#include "oficina/oficina.h"
#include "oficina/vivo.h"

namespace velmo::oficina {

bool tocando(const Oficina& of) { return of.motor() && of.motor()->foto().tocando; }

void tocar(Oficina& of, std::optional<int> desde) {
  MotorOficina* m = of.garantirAudio();
  if (!m) {
    of.avisoSemSaida();
    return;
  }
  auto& est = of.est;
  // In Ao vivo the engine always starts at casa 0, whatever desde says.
  int d = est.aoVivo ? 0 : desde.value_or(est.pos);
  const Loop& l = est.p.loop;
  // With the loop on, a start outside [ini·16, fim·16) jumps to the loop start. With a bar 4–8
  // loop and the cursor at casa 10, playback starts at casa 64.
  if (!est.aoVivo && l.ligado && (d < l.ini * 16 || d >= l.fim * 16)) d = l.ini * 16;
  // A start at or past the song's end wraps to 0.
  if (d >= est.p.compassos * 16) d = 0;
  aquecerWarps(of);  // o que faltar fica pronto no fundo; até lá o clipe toca na razão do andamento
  // In Ao vivo the cursor is kept here while the engine starts at 0, so parar returns the needle
  // to the cursor.
  est.inicioPlay = est.aoVivo ? est.pos : d;
  novaTomadaMidi(of);
  terminarGravacao(of);  // tocar de novo encerra a tomada em andamento
  if (!est.aoVivo) prepararGravacao(of);
  // prepararGravacao runs before the engine starts and comecarGravacao after it, with the same
  // start casa.
  m->tocar(est.p, est.amostras, d);
  if (!est.aoVivo) comecarGravacao(of, d);
  of.vista().mostrarTocando(true);
  pedirQuadro(of);
}

void parar(Oficina& of) {
  terminarGravacao(of);
  MotorOficina* m = of.motor();
  // Antes de o motor parar: com o ● ligado, o que se tocou ao vivo vira clipes no arranjo.
  if (m && of.est.aoVivo && of.est.midi.gravando && m->foto().tocando)
    if (auto v = m->vivo(); v && !v->log.empty()) vivoParaArranjo(of, v->log, int(std::floor(m->foto().posicao)));
  if (m) m->parar();
  of.vista().mostrarTocando(false);
  // The needle returns to where play started, not to where it stopped.
  if (of.est.inicioPlay) of.est.pos = *of.est.inicioPlay;
  of.vista().posicionarAgulha(of.est.pos, false);
}

void alternar(Oficina& of) {
  if (tocando(of)) parar(of);
  else tocar(of);
}

void irPara(Oficina& of, double casa) {
  auto& est = of.est;
  // The casa is floored and kept at 0 or more, with NaN or infinity giving 0. inicioPlay is reset
  // too, so a later stop lands here.
  est.pos = std::isfinite(casa) ? std::max(0, int(std::floor(casa))) : 0;
  est.inicioPlay = est.pos;
  if (tocando(of)) tocar(of, est.pos);
  else of.vista().posicionarAgulha(est.pos, false);
}

void voltarAoComeco(Oficina& of) { irPara(of, of.est.p.loop.ligado ? of.est.p.loop.ini * 16 : 0); }

// --- laço de quadros ------------------------------------------------------------

void pedirQuadro(Oficina& of) {
  // The flag is cleared at the start of quadro, so at most one request is pending at a time.
  if (of.transporte.quadroPedido) return;
  of.transporte.quadroPedido = true;
  of.vista().pedirQuadro();
}

bool quadro(Oficina& of) {
  of.transporte.quadroPedido = false;
  MotorOficina* m = of.motor();
  if (!m) return false;
  const bool mixer = of.est.aba == "mixer";
  FotoMotor f = m->foto(mixer);
  if (f.tocando) {
    of.vista().posicionarAgulha(f.posicao, true);
    if (of.est.aoVivo) atualizarVivo(of, f.posicao);
  } else if (f.fimEm && f.agora >= *f.fimEm) {
    m->limparFimEm();
    parar(of);
    f = m->foto();
  }
  of.vista().desenharMedidor(barraNivel(of, f.nivelMestre, "mestre"));
  if (mixer) of.vista().desenharMedidoresMixer(medidoresMixer(of, f));
  bool mexe = f.tocando || f.fimEm.has_value();
  // Animation continues while any meter's stored decay is above 0.
  for (auto& [_, v] : of.transporte.quedas) mexe = mexe || v > 0;
  if (mexe) pedirQuadro(of);
  return mexe;
}

double barraNivel(Oficina& of, double nivel, const std::string& chave) {
  // Zero, negative or NaN levels become 1e-6, about −120 dB, which clamps to 0.
  if (!(nivel > 0) || !std::isfinite(nivel)) nivel = 1e-6;
  // The range −48 dB to 0 dB maps onto 0 to 1: a level of 0.1 is −20 dB, giving 28/48 ≈ 0.58.
  double x = std::clamp((20 * std::log10(nivel) + 48) / 48, 0.0, 1.0);
  auto& q = of.transporte.quedas[chave];
  // A bar falls at most 0.025 per frame, so dropping from full to silent takes 40 frames.
  x = std::max(x, q - 0.025);
  q = std::max(0.0, x);
  return q;
}

}  // namespace velmo::oficina
