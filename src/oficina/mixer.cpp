/*
 * Implements the mixer and effect-rack rules as free functions over the workspace core. Strip and
 * master sliders write by address through `Oficina::deslizar`, so a whole drag is one undo step
 * that only the engine and autosave follow until `terminarMix` redraws the arrangement. Mute and
 * solo go through `mudar` without history. Each effect operation first finds the effect by id in
 * the selected track, then edits it inside `mudar`, looking the track up again by its id inside
 * the lambda.
 */
#include "oficina/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "oficina/oficina.h"
#include "oficina/transporte.h"
#include "projeto/enderecos.h"

namespace velmo::oficina {

namespace {

// Null when the track has no effects list or no effect has this id. The pointer points into the
// list, so adding or erasing effects invalidates it.
Efeito* acharEfeito(Faixa& f, const std::string& id) {
  if (!f.efeitos) return nullptr;
  for (auto& e : *f.efeitos)
    if (e.id == id) return &e;
  return nullptr;
}

// A faixa selecionada e o índice do efeito nela, pelo id (o painel só mostra essa faixa).
std::optional<std::pair<std::string, size_t>> ondeEfeito(Oficina& of, const std::string& idEfeito) {
  Faixa* f = faixaDosEfeitos(of);
  if (!f || !f->efeitos) return std::nullopt;
  for (size_t i = 0; i < f->efeitos->size(); ++i)
    if ((*f->efeitos)[i].id == idEfeito) return std::make_pair(f->id, i);
  return std::nullopt;
}

}  // namespace

// --- mixer --------------------------------------------------------------------------

std::vector<ControleTira> controlesDaTira(const Faixa& f) {
  // The ranges differ: pan runs from -1 to 1 and the sends from 0 to 1. Every control steps by
  // 0.01.
  std::vector<ControleTira> r = {{"Pan", enderecoMixer(f.id, "pan"), -1, 1, 0.01},
                                 {"Reverb", enderecoMixer(f.id, "rev"), 0, 1, 0.01},
                                 {"Eco", enderecoMixer(f.id, "eco"), 0, 1, 0.01}};
  // Drum tracks get no "Bombear" control, so a drum strip has four controls and any other track
  // has five.
  if (f.tipo != TipoFaixa::Bateria) r.push_back({"Bombear", enderecoMixer(f.id, "duck"), 0, 1, 0.01});
  r.push_back({"Volume", enderecoMixer(f.id, "vol"), 0, 1, 0.01});
  return r;
}

ControleTira faderMestre() { return {"Volume do master", "mestre", 0, 1.2, 0.01}; }

void deslizarMix(Oficina& of, const std::string& endereco, double v) {
  // Only the first call of a drag marks history. Every call re-applies the engine mix, and none of
  // them redraws.
  of.deslizar([&](Projeto& p) { escreverValor(p, endereco, v); });
}

// Ending the drag redraws only the arrangement part, where the headers show volume and ducking.
void terminarMix(Oficina& of) { of.terminarDeslize(Sujas::de(Parte::Arranjo)); }

void alternarMudo(Oficina& of, const std::string& idFaixa) {
  // `false` means the toggle is not an undo step. An unknown id changes nothing but still triggers
  // a full redraw and an autosave.
  of.mudar([&](Projeto&) {
    if (Faixa* f = of.faixa(idFaixa)) f->mudo = !f->mudo;
  }, false);
}

void alternarSolo(Oficina& of, const std::string& idFaixa) {
  of.mudar([&](Projeto&) {
    if (Faixa* f = of.faixa(idFaixa)) f->solo = !f->solo;
  }, false);
}

std::vector<std::pair<std::string, double>> medidoresMixer(Oficina& of, const FotoMotor& foto) {
  std::vector<std::pair<std::string, double>> r;
  r.reserve(of.est.p.faixas.size() + 1);
  for (const auto& f : of.est.p.faixas) {
    double nivel = 0;
    // A linear scan where the last matching id wins; a track missing from the engine snapshot
    // reads as level 0.
    for (const auto& [id, n] : foto.niveis)
      if (id == f.id) nivel = n;
    r.emplace_back(f.id, barraNivel(of, nivel, f.id));
  }
  r.emplace_back(CHAVE_MEDIDOR_MESTRE, barraNivel(of, foto.nivelMestre, CHAVE_MEDIDOR_MESTRE));
  return r;
}

// --- efeitos --------------------------------------------------------------------------

const std::string& rotuloEfeito(const std::string& param) {
  // Built once on first use and shared by all later calls.
  static const std::map<std::string, std::string> R = {
      {"corte", "Corte grave"}, {"grave", "Grave"},       {"medioHz", "Médio em"}, {"medio", "Médio"},
      {"agudo", "Agudo"},       {"limiar", "Limiar"},     {"razao", "Razão"},      {"ataque", "Ataque"},
      {"soltura", "Soltura"},   {"ganho", "Ganho"},       {"tipo", "Tipo"},        {"freq", "Frequência"},
      {"pan", "Pan"},           {"reso", "Ressonância"},  {"lfo", "Movimento"},    {"ritmo", "Volta (tempos)"},
      {"drive", "Drive"},       {"mix", "Mistura"},       {"saida", "Saída"},      {"tempo", "Tempo"},
      {"volta", "Repetições"},  {"cor", "Cor"},           {"tamanho", "Tamanho"},  {"brilho", "Brilho"},
      {"largura", "Largura"},   {"teto", "Teto"}};
  auto it = R.find(param);
  // For an unknown name this returns a reference to the caller's own string, which is valid only
  // as long as that string lives.
  return it == R.end() ? param : it->second;
}

std::string fmtFx(double v, const std::string& unidade) {
  char b[64];
  if (unidade.empty()) {
    // No unit means a fraction shown as a percentage, rounded half up. For example, 0.255 gives
    // floor(25.5 + 0.5) = 26, which prints as "26%".
    std::snprintf(b, sizeof b, "%.0f", std::floor(v * 100 + 0.5));
    std::string s = b;
    if (s == "-0") s = "0";
    return s + "%";
  }
  // Frequencies of 1000 Hz or more are shown in kilohertz with the trailing zero kept: 8000 gives
  // "8.0k".
  if (unidade == "Hz" && v >= 1000) {
    std::snprintf(b, sizeof b, "%.1f", v / 1000);
    return std::string(b) + "k";
  }
  // Other units get one decimal, then trailing zeros and a bare point are stripped. For example,
  // 2.20 gives "2.2s" and -18.0 gives "-18dB".
  std::snprintf(b, sizeof b, "%.1f", v);
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s + unidade;
}

Faixa* faixaDosEfeitos(Oficina& of) { return of.est.sel.f ? of.faixa(*of.est.sel.f) : nullptr; }

double valorNumerico(const Efeito& e, const ParamEfeito& pe) {
  // Falls back to the default when the parameter is missing or is stored as text instead of a
  // number.
  if (const ValorParam* v = param(e.p, pe.nome))
    if (const double* d = std::get_if<double>(v)) return *d;
  return pe.padrao;
}

std::string valorEscolha(const Efeito& e, const ParamEfeito& pe) {
  if (const ValorParam* v = param(e.p, pe.nome))
    if (const std::string* s = std::get_if<std::string>(v)) return *s;
  return pe.padraoTexto;
}

// Returns false, changing nothing, when no track is selected or `tipoEfeito` does not know the
// type. The effects list is created on the first insertion.
bool porEfeito(Oficina& of, const std::string& tipo) {
  Faixa* f = faixaDosEfeitos(of);
  if (!f || !tipoEfeito(tipo)) return false;
  const std::string fid = f->id;
  of.mudar([&](Projeto&) {
    Faixa* x = of.faixa(fid);
    if (!x->efeitos) x->efeitos.emplace();
    x->efeitos->push_back(efeitoNovo(tipo));
  });
  return true;
}

void alternarEfeito(Oficina& of, const std::string& idEfeito) {
  auto onde = ondeEfeito(of, idEfeito);
  if (!onde) return;
  of.mudar([&](Projeto&) {
    Efeito& e = (*of.faixa(onde->first)->efeitos)[onde->second];
    e.liga = !e.liga;
  });
}

void tirarEfeito(Oficina& of, const std::string& idEfeito) {
  auto onde = ondeEfeito(of, idEfeito);
  if (!onde) return;
  // As pistas do efeito ficam em `autos`: sem alvo, não tocam nem aparecem, e um desfazer
  // as traz de volta com ele.
  of.mudar([&](Projeto&) {
    auto& l = *of.faixa(onde->first)->efeitos;
    l.erase(l.begin() + long(onde->second));
  });
}

// Only the sign of `sentido` counts: negative moves one slot back, and zero or positive moves one
// forward. At index 0 with -1, j becomes -1 and the call returns; at the last index with +1, j
// equals n and the call also returns.
void moverEfeito(Oficina& of, const std::string& idEfeito, int sentido) {
  auto onde = ondeEfeito(of, idEfeito);
  if (!onde) return;
  const size_t n = of.faixa(onde->first)->efeitos->size();
  const long j = long(onde->second) + (sentido < 0 ? -1 : 1);
  if (j < 0 || size_t(j) >= n) return;
  of.mudar([&](Projeto&) {
    auto& l = *of.faixa(onde->first)->efeitos;
    std::swap(l[onde->second], l[size_t(j)]);
  });
}

// Returns empty when there is no selected track, no such effect, an unknown parameter, or a choice
// parameter. After the write, the track and effect are looked up again, and the text comes from
// the stored value rather than from `v`.
std::string deslizarParamEfeito(Oficina& of, const std::string& idEfeito, const std::string& param,
                                double v) {
  Faixa* f = faixaDosEfeitos(of);
  if (!f) return {};
  Efeito* e = acharEfeito(*f, idEfeito);
  const ParamEfeito* pe = e ? paramEfeito(e->tipo, param) : nullptr;
  if (!pe || pe->escolha) return {};
  const std::string end = enderecoEfeito(f->id, idEfeito, param);
  of.deslizar([&](Projeto& p) { escreverValor(p, end, v); });
  f = faixaDosEfeitos(of);
  e = acharEfeito(*f, idEfeito);
  return fmtFx(valorNumerico(*e, *pe), pe->unidade);
}

// Ends the drag with no parts to redraw.
void terminarParamEfeito(Oficina& of) { of.terminarDeslize(); }

void escolherParamEfeito(Oficina& of, const std::string& idEfeito, const std::string& param,
                         const std::string& opcao) {
  Faixa* f = faixaDosEfeitos(of);
  if (!f) return;
  Efeito* e = acharEfeito(*f, idEfeito);
  const ParamEfeito* pe = e ? paramEfeito(e->tipo, param) : nullptr;
  // An option that is not listed in `pe->opcoes` is ignored.
  if (!pe || !pe->escolha || std::find(pe->opcoes.begin(), pe->opcoes.end(), opcao) == pe->opcoes.end()) return;
  const std::string fid = f->id;
  of.mudar([&](Projeto&) {
    if (Efeito* x = acharEfeito(*of.faixa(fid), idEfeito)) definirParam(x->p, param, opcao);
  }, true, Sujas::de(Parte::Efeitos));
}

}  // namespace velmo::oficina
