#include "motor/agenda.h"

#include <algorithm>
#include <cmath>

namespace velmo {

double bpmSeguro(double bpm) {
  if (!std::isfinite(bpm)) return 124;
  return std::clamp(bpm, 60.0, 200.0);
}

double atrasoSwing(double swing, int s, double d16) {
  if (!std::isfinite(swing) || s % 2 == 0) return 0;
  return (std::clamp(swing, 0.0, 100.0) / 100.0) * d16 * 0.5;
}

void EstadoVivo::enfileirar(const std::string& fid, std::optional<std::string> id) {
  for (auto& e : fila)
    if (e.first == fid) {
      e.second = std::move(id);
      return;
    }
  fila.emplace_back(fid, std::move(id));
}

std::vector<std::string> EstadoVivo::trocar(int n) {
  std::vector<std::string> calar;
  if (fila.empty() || n % PASSOS != 0) return calar;
  for (auto& [fid, id] : fila) {
    calar.push_back(fid);
    if (id) tocando[fid] = Tocando{*id, n};
    else tocando.erase(fid);
    log.push_back({fid, id, n});
  }
  fila.clear();
  return calar;
}

std::optional<Onde> qual(const Faixa& f, int n, const EstadoVivo* vivo) {
  if (vivo) {
    auto it = vivo->tocando.find(f.id);
    if (it == vivo->tocando.end() || !f.vivo) return std::nullopt;
    for (const auto& slot : *f.vivo) {
      if (!slot || slot->id != it->second.id) continue;
      const int ciclo = std::max(1, slot->comp) * PASSOS;
      int local = (n - it->second.desde) % ciclo;
      if (local < 0) local += ciclo;
      return Onde{&*slot, local};
    }
    return std::nullopt;
  }
  const Clipe* cl = clipeEm(f, n);
  if (!cl) return std::nullopt;
  return Onde{cl, n - cl->ini * PASSOS};
}

double posicaoEm(const std::vector<Marca>& marcas, double agora, double d16) {
  if (marcas.empty()) return 0;
  const Marca* m = nullptr;
  for (const Marca& x : marcas)
    if (x.t <= agora) m = &x;
  if (!m) return marcas.front().n;
  return m->n + std::min(1.0, (agora - m->t) / d16);
}

void podarMarcas(std::vector<Marca>& marcas, double agora) {
  size_t tirar = 0;
  while (marcas.size() - tirar > 2 && marcas[tirar + 1].t < agora - 1.0) ++tirar;
  if (tirar) marcas.erase(marcas.begin(), marcas.begin() + long(tirar));
}

PlanoAudio planoAudio(const Clipe& cl, double d16, double r, bool esticado, double durBuffer, int desde) {
  PlanoAudio pl;
  if (!(durBuffer > 0) || !(r > 0) || !std::isfinite(r)) return pl;
  double off = cl.offset.value_or(0);
  if (!std::isfinite(off) || off < 0) off = 0;
  double ini = off + desde * d16 * r;
  if (esticado) ini /= r;
  if (cl.repetir.value_or(false)) {
    ini = std::fmod(ini, durBuffer);
  } else if (ini >= durBuffer) {
    return pl;
  }
  pl.resta = (std::max(0, cl.comp) * PASSOS - desde) * d16;
  if (pl.resta <= 0) return pl;
  pl.toca = true;
  pl.offset = ini;
  pl.taxa = esticado ? 1 : r;
  return pl;
}

}  // namespace velmo
