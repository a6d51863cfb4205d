/*
 * Carries out the editor panel's actions for the selected track and clip: previews, the drum step
 * grid, the piano roll, instrument controls, audio clip settings and generated ideas. Selection is
 * kept as track and clip ids in `est.sel`, and every edit looks the clip up again by id inside the
 * callback instead of holding pointers. One-shot edits go through `mudar`, continuous controls
 * through `deslizar` and `terminarDeslize`, and piano-roll drags edit the project directly between
 * `fotoGesto` and `terminarGesto`; each passes a `Sujas` naming the parts to redraw. A clip may
 * live in the arrangement list or in a track's live slots.
 */
#include "oficina/editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "motor/warp.h"
#include "oficina/arranjo.h"
#include "oficina/oficina.h"
#include "projeto/enderecos.h"
#include "projeto/musica.h"
#include "projeto/sons.h"

namespace velmo::oficina {

using motor::fixo;

namespace {

// Linear search by id; null when no track matches.
Faixa* faixaEm(Projeto& p, const std::string& id) {
  for (auto& f : p.faixas)
    if (f.id == id) return &f;
  return nullptr;
}

// Arrangement clips are searched first, then the live slots, skipping empty ones.
Clipe* clipeEm(Faixa& f, const std::string& id) {
  for (auto& c : f.clipes)
    if (c.id == id) return &c;
  if (f.vivo)
    for (auto& s : *f.vivo)
      if (s && s->id == id) return &*s;
  return nullptr;
}

Clipe* clipeEm(Projeto& p, const std::string& fid, const std::string& cid) {
  Faixa* f = faixaEm(p, fid);
  return f ? clipeEm(*f, cid) : nullptr;
}

// Uma edição do clipe selecionado, com o clipe achado de novo dentro do `mudar`.
bool mudarClipe(Oficina& of, Sujas s, const std::function<void(Faixa&, Clipe&)>& fn) {
  // Returns false without editing when there is no selection or the selected clip no longer
  // exists; returns true even if the clip vanishes inside `mudar`, where `fn` is then simply not
  // called.
  if (!of.est.sel.f || !of.est.sel.c || !clipeDoEditor(of)) return false;
  const std::string fid = *of.est.sel.f, cid = *of.est.sel.c;
  of.mudar(
      [&](Projeto& p) {
        Faixa* f = faixaEm(p, fid);
        Clipe* c = f ? clipeEm(*f, cid) : nullptr;
        if (c) fn(*f, *c);
      },
      true, std::move(s));
  return true;
}

// Redraws the editor and that clip's thumbnail.
Sujas editorEMiniatura(const std::string& cid) { return std::move(Sujas::de(Parte::Editor).comMiniatura(cid)); }

// Número digitado; vazio quando não lê como número.
std::optional<double> numeroDigitado(std::string s) {
  // A comma is accepted as the decimal separator, so "1,5" reads as 1.5.
  std::replace(s.begin(), s.end(), ',', '.');
  const char* ini = s.c_str();
  while (*ini == ' ') ++ini;
  if (!*ini) return std::nullopt;
  char* fim = nullptr;
  const double v = std::strtod(ini, &fim);
  while (fim && *fim == ' ') ++fim;
  // Any leftover non-space text rejects the input ("12abc" gives empty), as do infinite or NaN
  // results.
  if (!fim || *fim || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

Faixa* faixaDoEditor(Oficina& of) { return of.est.sel.f ? of.faixa(*of.est.sel.f) : nullptr; }
Clipe* clipeDoEditor(Oficina& of) { return of.clipeSel(); }

// Returns the placeholder for the panel: no track, an audio clip whose sample is not in the bank,
// or, with no clip selected, a message per track type; a usable clip gives "".
std::string textoVazio(Oficina& of) {
  const Faixa* f = faixaDoEditor(of);
  if (!f) return MSG_SEM_FAIXA;
  if (const Clipe* c = clipeDoEditor(of))
    return f->tipo == TipoFaixa::Audio && !(c->amostra && of.est.amostras.tem(*c->amostra)) ? MSG_AUDIO_FORA : "";
  if (f->tipo == TipoFaixa::Bateria) return MSG_VAZIO_BATERIA;
  if (f->tipo == TipoFaixa::Audio) return MSG_VAZIO_AUDIO;
  if (f->tipo == TipoFaixa::Sampler && !(f->som && f->som->amostra && *f->som->amostra))
    return "Solte um WAV ou MP3 aqui na faixa, ou clique em \"Carregar som\". A IA acha a nota do som para ele tocar afinado.";
  return MSG_VAZIO_NOTAS;
}

// Bars are shown 1-based: ini 4, comp 2 gives "compassos 5 a 6 (2)".
std::string textoIntervalo(const Clipe& c) {
  return "compassos " + std::to_string(c.ini + 1) + " a " + std::to_string(c.ini + c.comp) + " (" +
         std::to_string(c.comp) + ")";
}

// --- prévia -------------------------------------------------------------------------

void ouvirVoz(Oficina& of, const std::string& idFaixa, const std::string& voz) {
  // Without an engine (null from `garantirAudio`) or with an unknown track, nothing sounds.
  MotorOficina* m = of.garantirAudio();
  const Faixa* f = of.faixa(idFaixa);
  if (m && f) m->ouvirVoz(of.est.p, *f, voz);
}

void ouvirNota(Oficina& of, const std::string& idFaixa, int midi) {
  MotorOficina* m = of.garantirAudio();
  const Faixa* f = of.faixa(idFaixa);
  if (m && f) m->ouvirNota(of.est.p, *f, midi);
}

int notaDoAcorde(const Projeto& p, const Faixa& f) {
  // The key's root pitch class at or above the sound's base: base 48, root 2 gives (2-48)%12 =
  // -10, +12 = 2, so note 50; the base defaults to 48.
  const int b = int(std::lround(f.som && f.som->base ? *f.som->base : 48));
  return b + (((p.tom.raiz - b) % 12) + 12) % 12;
}

void ouvirAcorde(Oficina& of, const std::string& idFaixa) {
  if (const Faixa* f = of.faixa(idFaixa)) ouvirNota(of, idFaixa, notaDoAcorde(of.est.p, *f));
}

// --- bateria -------------------------------------------------------------------------

int clicarPasso(Oficina& of, const std::string& voz, int casa) {
  // Cells outside the bar and clips without a drum pattern return 0 and change nothing.
  if (casa < 0 || casa >= PASSOS) return 0;
  const Clipe* c0 = clipeDoEditor(of);
  if (!c0 || !c0->padrao) return 0;
  int novo = 0;
  mudarClipe(of, editorEMiniatura(c0->id), [&](Faixa&, Clipe& c) {
    auto& passos = c.padrao->vozOuNova(voz);
    // The voice's row is padded with zeros to PASSOS steps before indexing.
    if (passos.size() < size_t(PASSOS)) passos.resize(PASSOS, 0);
    const int v = passos[size_t(casa)];
    // Each click cycles 0 → 1 → 2 → 0; any other stored value goes to 0.
    novo = v == 0 ? 1 : v == 1 ? 2 : 0;
    passos[size_t(casa)] = novo;
  });
  // Only switching a step on to 1 previews the voice.
  if (novo == 1) ouvirVoz(of, *of.est.sel.f, voz);
  return novo;
}

std::string rotuloSomDaVoz(const Oficina& of, const Faixa& f, const std::string& voz) {
  // Shows the first sample mapped to this voice, by bank name or raw id when the sample is
  // missing, cut to 12 characters.
  if (f.som && f.som->amostras)
    for (const auto& [v, id] : *f.som->amostras)
      if (v == voz) {
        AmostraPtr a = of.est.amostras.por(id);
        const std::string nome = a ? a->nome : id;
        return nome.substr(0, 12);
      }
  return "sintético";
}

bool clicarSomDaVoz(Oficina& of, const std::string& voz, bool alt) {
  Faixa* f = faixaDoEditor(of);
  if (!f) return false;
  const bool temSample = f->som && f->som->amostras &&
                         std::any_of(f->som->amostras->begin(), f->som->amostras->end(),
                                     [&](const auto& e) { return e.first == voz; });
  // Alt-click on a voice that has a sample removes all its mappings and returns true; otherwise
  // the track and voice are stored as `est.alvoAudio` and it returns false.
  if (alt && temSample) {
    const std::string fid = f->id;
    of.mudar(
        [&](Projeto& p) {
          auto& am = *faixaEm(p, fid)->som->amostras;
          am.erase(std::remove_if(am.begin(), am.end(), [&](const auto& e) { return e.first == voz; }), am.end());
        },
        true, Sujas::de(Parte::Editor));
    of.aviso(MSG_VOLTOU_SINTETICO);
    return true;
  }
  AlvoAudio alvo;
  alvo.bateria = f->id;
  alvo.voz = voz;
  of.est.alvoAudio = alvo;
  return false;
}

// --- piano roll ----------------------------------------------------------------------

int baseDoRoll(const Estado& est, const Faixa& f) {
  // A per-track override set by the octave buttons wins; otherwise the sound's base, rounded,
  // default 48.
  if (auto it = est.baseRoll.find(f.id); it != est.baseRoll.end()) return it->second;
  return int(std::lround(f.som && f.som->base ? *f.som->base : 48));
}

std::vector<int> linhasRoll(const Estado& est, const Projeto& p, const Faixa& f, const Clipe& c) {
  const int b = baseDoRoll(est, f);
  std::vector<int> r;
  r.reserve(ROLL_LINHAS);
  // Rows run from the highest pitch down over ROLL_LINHAS pitches; with `soTom` only scale notes
  // stay, plus any pitch a note already uses so off-key notes remain editable.
  for (int n = b + ROLL_LINHAS - 1; n >= b; --n) {
    bool fica = !est.soTom || naEscala(n, p.tom);
    if (!fica && c.notas)
      fica = std::any_of(c.notas->begin(), c.notas->end(), [n](const Nota& x) { return x.p == n; });
    if (fica) r.push_back(n);
  }
  return r;
}

bool temNotaForaDoTom(const Projeto& p, const Clipe& c) {
  if (!c.notas) return false;
  return std::any_of(c.notas->begin(), c.notas->end(), [&](const Nota& n) { return !naEscala(n.p, p.tom); });
}

// The clip length in bars, at least 1: len 2 gives 2 × PASSOS steps.
int passosDoPadrao(const Clipe& c) { return std::max(1, c.len.value_or(1)) * PASSOS; }

void aplicarTamanho(Clipe& c, int compassos) {
  const int len = std::max(1, c.len.value_or(1));
  auto& notas = c.notas ? *c.notas : c.notas.emplace();
  // Growing repeats the current notes in whole copies of the old length: len 2 to 8 bars adds
  // copies shifted by 2, 4 and 6 bars.
  if (compassos > len) {
    const std::vector<Nota> base = notas;
    for (int r = 1; r * len < compassos; ++r)
      for (Nota n : base) {
        n.t += r * len * PASSOS;
        notas.push_back(std::move(n));
      }
  } else {
    // Shrinking drops notes that start at or after the new end; notes crossing it keep their
    // duration.
    const double limite = compassos * PASSOS;
    notas.erase(std::remove_if(notas.begin(), notas.end(), [&](const Nota& n) { return n.t >= limite; }),
                notas.end());
  }
  c.len = compassos;
}

void mudarTamanho(Oficina& of, int compassos) {
  // Only 1, 2, 4 or 8 bars are accepted, and only for note clips.
  if (compassos != 1 && compassos != 2 && compassos != 4 && compassos != 8) return;
  const Clipe* c = clipeDoEditor(of);
  if (!c || !c->notas) return;
  mudarClipe(of, editorEMiniatura(c->id), [&](Faixa&, Clipe& cl) { aplicarTamanho(cl, compassos); });
}

void definirSoTom(Oficina& of, bool ligado) {
  of.est.soTom = ligado;
  of.redesenhar(Parte::Editor);
}

void mudarOitava(Oficina& of, int sentido) {
  const Faixa* f = faixaDoEditor(of);
  if (!f) return;
  // Shifts the roll's lowest row by one octave, remembered per track id.
  of.est.baseRoll[f->id] = baseDoRoll(of.est, *f) + (sentido < 0 ? -12 : 12);
  of.redesenhar(Parte::Editor);
}

Celula celulaDoRoll(double x, double y) {
  // Floor keeps negative coordinates negative; GestoRoll clamps them to the grid.
  return {int(std::floor(x / ROLL_PASSO_PX)), int(std::floor(y / ROLL_LINHA_PX))};
}

// Starts a piano-roll drag; it stays inactive without a note clip or with no visible rows, and the
// snapshot from `fotoGesto` is taken before any edit.
GestoRoll::GestoRoll(Oficina& of, int coluna, int linha) : of_(of) {
  const Faixa* f = faixaDoEditor(of);
  const Clipe* c = clipeDoEditor(of);
  if (!f || !c || !c->notas) return;
  linhas_ = linhasRoll(of.est, of.est.p, *f, *c);
  if (linhas_.empty()) return;
  faixa_ = f->id;
  clipe_ = c->id;
  passos_ = passosDoPadrao(*c);
  col0_ = colunaPresa(coluna);
  lin0_ = linhaPresa(linha);
  foto_ = of.fotoGesto();
  ativo_ = true;
  const int p = linhas_[size_t(lin0_)];
  // A nota de cima (a última desenhada) ganha quando duas se cobrem.
  const auto& notas = *c->notas;
  // Searching from the end picks the last note in the vector.
  for (size_t i = notas.size(); i-- > 0;)
    if (notas[i].p == p && notas[i].t <= col0_ && col0_ < notas[i].t + notas[i].d) {
      indice_ = i;
      t0_ = notas[i].t;
      return;
    }
  // An empty cell gets a new note at the clicked step with the last used duration, cut to the
  // clip's end, velocity 0.9, and it is previewed.
  criando_ = true;
  Clipe* cl = clipeEm(of.est.p, faixa_, clipe_);
  Nota n;
  n.p = p;
  n.t = col0_;
  n.d = std::min(of.est.durNota, passos_ - col0_);
  n.v = 0.9;
  cl->notas->push_back(n);
  indice_ = cl->notas->size() - 1;
  t0_ = n.t;
  ouvirNota(of, faixa_, p);
  of.redesenhar(Parte::Editor);
}

// The note is looked up again by index on each call because the notes vector may have been
// reallocated.
Nota* GestoRoll::nota() {
  Clipe* c = clipeEm(of_.est.p, faixa_, clipe_);
  if (!c || !c->notas || indice_ >= c->notas->size()) return nullptr;
  return &(*c->notas)[indice_];
}

int GestoRoll::colunaPresa(int c) const { return std::clamp(c, 0, passos_ - 1); }
int GestoRoll::linhaPresa(int l) const { return std::clamp(l, 0, int(linhas_.size()) - 1); }

void GestoRoll::mover(int coluna, int linha) {
  if (!ativo_) return;
  const int col = colunaPresa(coluna), lin = linhaPresa(linha);
  // Moves that stay in the starting cell are ignored until the pointer first leaves it, so a plain
  // click keeps `moveu_` false.
  if (!moveu_ && col == col0_ && lin == lin0_) return;
  moveu_ = true;
  Nota* n = nota();
  if (!n) return;
  if (criando_) {
    // A new note stretches to include the pointer's column, at least one step: start 4, column 7
    // gives duration 4.
    n->d = std::max(1.0, col - n->t + 1);
  } else {
    // An existing note moves by the column delta inside the clip: 32 steps and duration 4 keep the
    // start within 0..28; its pitch follows the row and is previewed on change.
    n->t = std::clamp(t0_ + col - col0_, 0.0, std::max(0.0, passos_ - n->d));
    const int p = linhas_[size_t(lin)];
    if (p != n->p) {
      n->p = p;
      ouvirNota(of_, faixa_, p);
    }
  }
  of_.redesenhar(Parte::Editor);
}

void GestoRoll::soltar() {
  if (!ativo_) return;
  ativo_ = false;
  Clipe* c = clipeEm(of_.est.p, faixa_, clipe_);
  if (c && c->notas && indice_ < c->notas->size()) {
    // A drawn note's length becomes the default for the next ones; clicking an existing note
    // without moving deletes it.
    if (criando_) of_.est.durNota = int((*c->notas)[indice_].d);
    else if (!moveu_) c->notas->erase(c->notas->begin() + long(indice_));
  }
  of_.terminarGesto(std::move(foto_), true, editorEMiniatura(clipe_));
}

// --- painel do instrumento -------------------------------------------------------------

bool deslizarControle(Oficina& of, const std::string& endereco, double v) {
  // An unreadable address returns false with no change; true means the write hit a sampler's start
  // or end point.
  auto e = lerEndereco(endereco);
  if (!e) return false;
  bool onda = false;
  of.deslizar([&](Projeto& p) {
    if (!escreverValor(p, endereco, v)) return;
    if (e->tipo != Endereco::Tipo::Som || (e->param != "ini" && e->param != "fim")) return;
    Faixa* f = faixaEm(p, e->faixa);
    if (!f || f->tipo != TipoFaixa::Sampler || !f->som) return;
    Som& s = *f->som;
    onda = true;
    const double ini = s.ini.value_or(0), fim = s.fim.value_or(1);
    // Start and end are kept at least 0.005 apart; when closer, the other end is pushed 0.01 away
    // within 0..1, e.g. start dragged to 0.6 with end 0.6 sets end 0.61.
    if (ini < fim - 0.005) return;
    if (e->param == "ini") s.fim = std::min(1.0, ini + 0.01);
    else s.ini = std::max(0.0, fim - 0.01);
  });
  return onda;
}

void terminarControle(Oficina& of, const std::string& endereco) {
  auto e = lerEndereco(endereco);
  // Mixer volume or duck changes also redraw the arrangement when the slide ends.
  const bool arranjo = e && e->tipo == Endereco::Tipo::Mixer && (e->param == "vol" || e->param == "duck");
  of.terminarDeslize(arranjo ? Sujas::de(Parte::Arranjo) : Sujas::nenhuma());
}

const char* nomeQuadro(double pos) {
  static const char* const nomes[] = {"seno", "quente", "serra", "quadrada", "oca", "digital", "vogal", "sino"};
  // The 0..1 position maps to eight names: 0.5 × 7 = 3.5 rounds to 4, "oca".
  const long i = std::lround(std::clamp(pos, 0.0, 1.0) * 7);
  return nomes[std::clamp(i, 0L, 7L)];
}

void trocarSom(Oficina& of, const std::string& preset) {
  const Faixa* f = faixaDoEditor(of);
  auto som = somDoPreset(preset);
  // Only synth tracks with a known preset are changed.
  if (!f || !som || f->tipo != TipoFaixa::Synth) return;
  const std::string fid = f->id;
  of.est.baseRoll.erase(fid);  // antes do redesenho: as linhas seguem o som novo
  of.mudar([&](Projeto& p) {
    Faixa* x = faixaEm(p, fid);
    x->som = *som;
    // The "baixo" preset raises the track's duck to at least 0.7.
    if (preset == "baixo") x->duck = std::max(x->duck, 0.7);
  });
  ouvirAcorde(of, fid);
}

void trocarOnda(Oficina& of, Forma forma) {
  const Faixa* f = faixaDoEditor(of);
  if (!f || !f->som) return;
  const std::string fid = f->id;
  of.mudar(
      [&](Projeto& p) {
        Som& s = *faixaEm(p, fid)->som;
        s.forma = forma;
        // Switching to the table shape sets position 0.5 when none is set.
        if (forma == Forma::Tabela && !s.pos) s.pos = 0.5;
      },
      true, Sujas::de(Parte::Editor));
}

void definirRaizSampler(Oficina& of, int midi) {
  const Faixa* f = faixaDoEditor(of);
  // The sampler root is limited to MIDI notes 24..96.
  if (!f || !f->som || midi < 24 || midi > 96) return;
  const std::string fid = f->id;
  of.mudar([&](Projeto& p) { faixaEm(p, fid)->som->raiz = midi; }, true, Sujas::nenhuma());
  ouvirNota(of, fid, midi);
}

void definirModoSampler(Oficina& of, ModoSampler modo) {
  const Faixa* f = faixaDoEditor(of);
  if (!f || !f->som) return;
  const std::string fid = f->id;
  of.mudar([&](Projeto& p) { faixaEm(p, fid)->som->modo = modo; }, true, Sujas::nenhuma());
}

void definirRepetirSampler(Oficina& of, bool ligado) {
  const Faixa* f = faixaDoEditor(of);
  if (!f || !f->som) return;
  const std::string fid = f->id;
  of.mudar([&](Projeto& p) { faixaEm(p, fid)->som->repetir = ligado; }, true, Sujas::nenhuma());
}

// --- clipe de áudio -----------------------------------------------------------------------

void definirWarp(Oficina& of, ModoWarp warp) {
  // The notice is shown only when the edit was actually applied.
  if (!mudarClipe(of, Sujas::todas(), [&](Faixa&, Clipe& c) { c.warp = warp; })) return;
  of.aviso(warp == ModoWarp::Vinil ? "Vinil: o tom acompanha o andamento." : "Warp " + textoDe(warp) + ": o tom não muda.");
}

void definirAjustar(Oficina& of, bool ligado) {
  mudarClipe(of, Sujas::todas(), [&](Faixa&, Clipe& c) { c.ajustar = ligado; });
}

void definirRepetirAudio(Oficina& of, bool ligado) {
  mudarClipe(of, Sujas::todas(), [&](Faixa&, Clipe& c) { c.repetir = ligado; });
}

void definirBpmOrig(Oficina& of, const std::string& digitado) {
  auto v = numeroDigitado(digitado);
  // Empty, unreadable or zero input falls back to the project tempo; other values are clamped, so
  // "300" becomes 240.
  const double bpm = (!v || *v == 0) ? of.est.p.bpm : std::clamp(*v, 40.0, 240.0);
  mudarClipe(of, Sujas::todas(), [&](Faixa&, Clipe& c) { c.bpmOrig = bpm; });
}

void definirOffset(Oficina& of, const std::string& digitado) {
  // Negative or unreadable input becomes 0.
  const double off = std::max(0.0, numeroDigitado(digitado).value_or(0));
  mudarClipe(of, Sujas::todas(), [&](Faixa&, Clipe& c) { c.offset = off; });
}

void deslizarGanho(Oficina& of, double v) {
  if (!of.est.sel.f || !of.est.sel.c || !clipeDoEditor(of) || !std::isfinite(v)) return;
  const std::string fid = *of.est.sel.f, cid = *of.est.sel.c;
  of.deslizar([&](Projeto& p) {
    // Gain is clamped to 0..2; `textoGanho` shows 1 as 0.0dB, 2 as 6.0dB and 0 as -80.0dB.
    if (Clipe* c = clipeEm(p, fid, cid)) c->ganho = std::clamp(v, 0.0, 2.0);
  });
}

std::string textoGanho(double v) { return fixo(20 * std::log10(v > 0 ? v : 1e-4), 1) + "dB"; }

void cortarSilencio(Oficina& of) {
  const Clipe* c = clipeDoEditor(of);
  if (!c || !c->amostra) return;
  AmostraPtr a = of.est.amostras.por(*c->amostra);
  if (!a || !a->buffer || a->buffer->numCanais() == 0 || a->buffer->taxa <= 0) return;
  const auto& canal = a->buffer->canais[0];
  size_t i = 0;
  while (i < canal.size() && std::fabs(canal[i]) < 0.02f) ++i;
  const double off = double(i) / a->buffer->taxa;
  mudarClipe(of, Sujas::todas(), [&](Faixa&, Clipe& cl) { cl.offset = off; });
  of.aviso("Começa em " + fixo(off, 3) + " s: a primeira batida cai no tempo 1.");
}

void clipeDoTamanhoDoAudio(Oficina& of) {
  const Clipe* c = clipeDoEditor(of);
  if (!c || !c->amostra) return;
  AmostraPtr a = of.est.amostras.por(*c->amostra);
  if (!a || !a->buffer) return;
  const double D = a->buffer->duracao();
  const double bpm = of.est.p.bpm;
  // With `ajustar`, r is project tempo over original: 120/100 = 1.2; a bar lasts 240/bpm s, 2 s at
  // 120, so 9 s with offset 1 gives 8/1.2/2 ≈ 3.3, i.e. 3 bars, clamped to 1..bars left in the
  // song.
  const double r = c->ajustar.value_or(false) ? bpm / c->bpmOrig.value_or(bpm) : 1;
  const int maximo = std::max(1, of.est.p.compassos - c->ini);
  const int comp = std::clamp(int(std::lround((D - c->offset.value_or(0)) / r / (240 / bpm))), 1, maximo);
  mudarClipe(of, Sujas::todas(), [&](Faixa& f, Clipe& cl) {
    cl.comp = comp;
    cl.repetir = false;
    // Overlap is resolved only for arrangement clips, not live slots.
    const bool noArranjo =
        std::any_of(f.clipes.begin(), f.clipes.end(), [&](const Clipe& x) { return &x == &cl; });
    if (noArranjo) resolverSobreposicao(f, cl.id, bpm);
  });
}

// --- ideias -------------------------------------------------------------------------------

void gerarBatidaNoClipe(Oficina& of, const ia::Aleatorio& rnd) {
  const Clipe* c = clipeDoEditor(of);
  if (!c || !c->padrao) return;
  std::string secao = "Groove";
  // The section containing the clip's start bar names the beat; outside every section it is
  // "Groove".
  for (const auto& s : of.est.p.secoes)
    if (s.ini <= c->ini && c->ini < s.ini + s.comp) {
      secao = s.nome;
      break;
    }
  Padrao novo = ia::gerarBatida(secao, rnd);
  mudarClipe(of, editorEMiniatura(c->id), [&](Faixa&, Clipe& cl) { cl.padrao = std::move(novo); });
  of.aviso("Batida nova para o " + secao + ". Clique de novo para outra.");
}

void gerarNotasNoClipe(Oficina& of, const ia::Aleatorio& rnd) {
  const Faixa* f = faixaDoEditor(of);
  const Clipe* c = clipeDoEditor(of);
  if (!f || !c || !c->notas) return;
  // Notes are generated for the clip's length in bars and a role taken from the track's sound.
  auto notas = ia::gerarNotas(papel(f->som ? &*f->som : nullptr), of.est.p.tom, std::max(1, c->len.value_or(1)), rnd);
  mudarClipe(of, editorEMiniatura(c->id), [&](Faixa&, Clipe& cl) { cl.notas = std::move(notas); });
  const Tom& tom = of.est.p.tom;
  // The root is wrapped into 0..11 to index the note names, so negatives work too.
  of.aviso(std::string("Notas novas em ") + NOMES_PT[size_t(((tom.raiz % 12) + 12) % 12)] + " " + textoDe(tom.modo) +
           ". Clique de novo para outra ideia.");
}

// Registers four editor actions; the generate actions are enabled only for clips of the matching
// kind, the octave ones whenever a clip is selected.
void registrarAcoesEditor(Oficina& of) {
  Oficina* o = &of;
  auto comClipe = [o] { return clipeDoEditor(*o) != nullptr; };
  of.acoes.registrar({"gerarBatida", "✨ Gerar batida", "", [o] { gerarBatidaNoClipe(*o, ia::aleatorioPadrao()); },
                      [o] {
                        const Clipe* c = clipeDoEditor(*o);
                        return c && c->padrao;
                      },
                      nullptr});
  of.acoes.registrar({"gerarNoTom", "✨ Gerar no tom", "", [o] { gerarNotasNoClipe(*o, ia::aleatorioPadrao()); },
                      [o] {
                        const Clipe* c = clipeDoEditor(*o);
                        return c && c->notas;
                      },
                      nullptr});
  of.acoes.registrar({"oitavaMenos", "Oitava −", "", [o] { mudarOitava(*o, -1); }, comClipe, nullptr});
  of.acoes.registrar({"oitavaMais", "Oitava +", "", [o] { mudarOitava(*o, +1); }, comClipe, nullptr});
}

}  // namespace velmo::oficina
