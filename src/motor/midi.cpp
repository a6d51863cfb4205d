#include "motor/midi.h"

#include <algorithm>
#include <cmath>

namespace velmo {

int compassosDoPadrao(const Clipe& cl) {
  if (cl.len && *cl.len > 0) return *cl.len;
  return std::max(1, cl.comp);
}

namespace {

struct Evento {
  int64_t tick;
  bool desliga;
  uint8_t status, tecla, vel;
  size_t ordem;
};

void vlq(Bytes& b, uint64_t v) {
  uint8_t tmp[10];
  int n = 0;
  tmp[n++] = uint8_t(v & 0x7f);
  while (v >>= 7) tmp[n++] = uint8_t(0x80 | (v & 0x7f));
  while (n) b.push_back(tmp[--n]);
}

void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

void chunk(Bytes& saida, const char* tipo, const Bytes& corpo) {
  saida.insert(saida.end(), tipo, tipo + 4);
  be32(saida, uint32_t(corpo.size()));
  saida.insert(saida.end(), corpo.begin(), corpo.end());
}

uint8_t byte7(double v) { return uint8_t(std::clamp<long>(std::isfinite(v) ? std::lround(v) : 0, 0, 127)); }

Bytes trilha(const Faixa& f) {
  Bytes b;
  b.insert(b.end(), {0x00, 0xff, 0x03});
  vlq(b, f.nome.size());
  b.insert(b.end(), f.nome.begin(), f.nome.end());

  const bool bateria = f.tipo == TipoFaixa::Bateria;
  const uint8_t canal = bateria ? 9 : 0;
  std::vector<Evento> ev;
  auto nota = [&](int64_t tick, int64_t dur, uint8_t tecla, uint8_t vel) {
    ev.push_back({tick, false, uint8_t(0x90 | canal), tecla, vel, ev.size()});
    ev.push_back({tick + dur, true, uint8_t(0x80 | canal), tecla, 0, ev.size()});
  };
  for (const Clipe& cl : f.clipes) {
    const int passos = std::max(0, cl.comp) * PASSOS;
    if (bateria) {
      if (!cl.padrao) continue;
      for (int k = 0; k < passos; ++k) {
        const int64_t n = int64_t(cl.ini) * PASSOS + k;
        const int s = int(((n % PASSOS) + PASSOS) % PASSOS);
        for (const Voz& v : VOZES) {
          const auto* linha = cl.padrao->voz(v.id);
          if (!linha || size_t(s) >= linha->size() || (*linha)[size_t(s)] == 0) continue;
          nota(n * 24, 12, uint8_t(v.gm), (*linha)[size_t(s)] == 1 ? 110 : 60);
        }
      }
    } else {
      if (!cl.notas) continue;
      const int ciclo = compassosDoPadrao(cl) * PASSOS;
      for (int k = 0; k < passos; ++k) {
        const int64_t n = int64_t(cl.ini) * PASSOS + k;
        const int s = k % ciclo;
        for (const Nota& nt : *cl.notas) {
          if (nt.t != s) continue;
          double d = std::isfinite(nt.d) ? nt.d : 1;
          int64_t len = int64_t(std::max(1.0, std::min(d, double(passos - k))) * 24) - 2;
          nota(n * 24, std::max<int64_t>(len, 0), byte7(nt.p), byte7(nt.vel() * 120));
        }
      }
    }
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Evento& a, const Evento& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.desliga && !b.desliga;
  });
  int64_t antes = 0;
  for (const Evento& e : ev) {
    vlq(b, uint64_t(e.tick - antes));
    antes = e.tick;
    b.insert(b.end(), {e.status, e.tecla, e.vel});
  }
  b.insert(b.end(), {0x00, 0xff, 0x2f, 0x00});
  return b;
}

}  // namespace

Bytes midi(const Projeto& p) {
  std::vector<const Faixa*> faixas;
  for (const Faixa& f : p.faixas)
    if (f.tipo != TipoFaixa::Audio) faixas.push_back(&f);

  Bytes out;
  Bytes cab = {0x00, 0x01};
  const uint16_t nTrilhas = uint16_t(1 + faixas.size());
  cab.push_back(uint8_t(nTrilhas >> 8));
  cab.push_back(uint8_t(nTrilhas));
  cab.push_back(0x00);
  cab.push_back(0x60);
  chunk(out, "MThd", cab);

  double bpm = std::isfinite(p.bpm) && p.bpm > 0 ? p.bpm : 120;
  uint32_t us = uint32_t(std::clamp(std::round(60000000.0 / bpm), 1.0, double(0xffffff)));
  Bytes cond = {0x00, 0xff, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us),
                0x00, 0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xff, 0x2f, 0x00};
  chunk(out, "MTrk", cond);
  for (const Faixa* f : faixas) chunk(out, "MTrk", trilha(*f));
  return out;
}

}  // namespace velmo
