/*
 * Holds the arrangement's editing rules as plain functions over `Projeto`, `Faixa` and `Clipe`,
 * with no drawing code. Clip positions and lengths are whole bars (`ini`, `comp`), while note
 * times are steps, `PASSOS` per bar. `resolverSobreposicao` is the central rule: code that places
 * a clip pushes it first and then lets it crop its neighbours, and `cauda` produces the cropped
 * tail pieces. The two gesture classes store the press position and the loop as it was at the
 * press. Each move is recomputed from that origin rather than accumulated. The miniature functions
 * turn clip contents into `Bloco` rectangles for the view to paint.
 */
#include "oficina/arranjo.h"

#include <algorithm>
#include <cmath>

#include "projeto/sons.h"

namespace velmo::oficina {

// Arredondamento como o da interface: metades para cima.
static int arredondar(double v) { return int(std::floor(v + 0.5)); }

// --- recorte ----------------------------------------------------------------------

Clipe cauda(const Faixa& f, const Clipe& o, int ini, int comp, int desloc, double bpm) {
  // Every field of `o` is kept; only the id and the span change.
  Clipe c = o;
  c.id = novoId("c");
  c.ini = ini;
  c.comp = comp;
  if (temNotas(f) && c.notas) {
    int T = c.len.value_or(4) * PASSOS;
    if (T > 0) {
      // The tail starts `desloc` bars into the clip, so the note pattern rotates left by s steps
      // modulo the repeat length T. For example, with len 4 and desloc 6, s = 2*PASSOS, and a note
      // at 2*PASSOS moves to 0. The double modulo keeps every result in [0, T) even when n.t - s
      // is negative.
      int s = ((desloc * PASSOS) % T + T) % T;
      for (auto& n : *c.notas) n.t = std::fmod(std::fmod(n.t - s + T, T) + T, T);
    }
  } else if (f.tipo == TipoFaixa::Audio) {
    double r = (c.ajustar.value_or(false) && c.bpmOrig && *c.bpmOrig > 0) ? bpm / *c.bpmOrig : 1.0;
    // Audio tails skip the same amount of audio instead: 240/bpm seconds per 4-beat bar, scaled by
    // the tempo ratio when the clip follows tempo. For example, at bpm 120 with desloc 2 the skip
    // is 4 s; with `ajustar` and bpmOrig 100 it is 4.8 s.
    c.offset = c.offset.value_or(0) + desloc * (240.0 / bpm) * r;
  }
  return c;
}

void resolverSobreposicao(Faixa& f, const std::string& idClipe, double bpm) {
  auto it = std::find_if(f.clipes.begin(), f.clipes.end(), [&](const Clipe& c) { return c.id == idClipe; });
  // An unknown id leaves the track untouched.
  if (it == f.clipes.end()) return;
  const int ini = it->ini, e = it->ini + it->comp;
  std::vector<Clipe> nova;
  nova.reserve(f.clipes.size() + 1);
  for (auto& o : f.clipes) {
    if (o.id == idClipe) {
      nova.push_back(o);
      continue;
    }
    int fimO = o.ini + o.comp;
    // Each other clip is compared with [ini, e). A clip that does not overlap is kept as is. A
    // clip that starts before is cut to a head, plus a tail if it also runs past e. A clip that
    // starts inside and ends past e keeps only its tail. A clip fully inside matches no branch and
    // is dropped. For example, with the cutter at 4–8, a clip at 2–10 becomes 2–4 and 8–10, and
    // the tail has desloc 6.
    if (fimO <= ini || o.ini >= e) {
      nova.push_back(o);
    } else if (o.ini < ini) {
      Clipe antes = o;
      antes.comp = ini - o.ini;
      nova.push_back(antes);
      // The tail is pushed right after its head, so the original clip order is kept.
      if (fimO > e) nova.push_back(cauda(f, o, e, fimO - e, e - o.ini, bpm));
    } else if (fimO > e) {
      nova.push_back(cauda(f, o, e, fimO - e, e - o.ini, bpm));
    }
  }
  f.clipes = std::move(nova);
}

// --- clipes -----------------------------------------------------------------------

const Clipe* criarClipeNoDuploClique(Projeto& p, Faixa& f, int compasso) {
  // Snaps down to a multiple of 4 with a non-negative modulo: bar 6 gives 4, and bar -1 gives -4,
  // which the `ini < 0` check then rejects.
  int ini = compasso - ((compasso % 4) + 4) % 4;
  // Drum clips get 8 bars and others 4, shortened at the end of the song. For example, with 10
  // bars in the song and ini 8, a synth clip gets 2 bars.
  int comp = std::min(f.tipo == TipoFaixa::Bateria ? 8 : 4, p.compassos - ini);
  if (comp < 1 || ini < 0) return nullptr;
  Clipe c = clipeNovo(f, ini, comp);
  std::string id = c.id;
  f.clipes.push_back(std::move(c));
  resolverSobreposicao(f, id, p.bpm);
  // The clip is searched for again because `resolverSobreposicao` replaced the vector. The
  // returned pointer points into `f.clipes` and becomes invalid on any later change to that
  // vector.
  for (auto& x : f.clipes)
    if (x.id == id) return &x;
  return nullptr;
}

ClipeArrastado arrastarClipe(Arrasto modo, int ini0, int comp0, int d, int compassos) {
  // Resizing keeps the start and holds the length between 1 and the room left before the end.
  // Moving keeps the length and holds the start in [0, compassos - comp0]. For example, with 16
  // bars, comp 4, ini 10 and d +5, the new start is 12.
  if (modo == Arrasto::Redimensionar) return {ini0, std::clamp(comp0 + d, 1, std::max(1, compassos - ini0))};
  return {std::clamp(ini0 + d, 0, std::max(0, compassos - comp0)), comp0};
}

// A non-positive bar width gives 0. For example, dx 39 at px 26 is 1.5 bars, which rounds to 2.
int compassosDoArrasto(double dx, double px) { return px > 0 ? arredondar(dx / px) : 0; }

// --- faixas -----------------------------------------------------------------------

Faixa faixaAdicionada(const Projeto& p, const std::string& tipo) {
  // The new track's index is the current track count.
  Faixa f = faixaNova(tipo, int(p.faixas.size()));
  bool temSynth = std::any_of(p.faixas.begin(), p.faixas.end(), [](const Faixa& x) { return x.tipo == TipoFaixa::Synth; });
  // The "Stab" preset is used only when a synth track already exists; the first synth keeps the
  // default from `faixaNova`.
  if (f.tipo == TipoFaixa::Synth && temSynth) {
    f.nome = "Stab";
    f.som = somDoPreset("stab");
    f.duck = 0.5;
  }
  return f;
}

std::string mensagemFaixaApagada(const Faixa& f) { return "Faixa \"" + f.nome + "\" apagada. ⌘Z traz de volta."; }

std::string nomeDoCampo(const std::string& digitado, const std::string& antigo) {
  const char* espacos = " \t\n\r\f\v";
  auto a = digitado.find_first_not_of(espacos);
  // Empty or whitespace-only input keeps the old name.
  if (a == std::string::npos) return antigo;
  auto b = digitado.find_last_not_of(espacos);
  return digitado.substr(a, b - a + 1);
}

std::string dicaCabecalho(const Faixa& f) {
  std::string s = f.tipo == TipoFaixa::Audio ? "áudio" : nomeTipo(f.tipo);
  if (f.duck > 0) s += ", bombeia no kick";
  size_t n = f.efeitos ? f.efeitos->size() : 0;
  if (n > 0) s += ", " + std::to_string(n) + " efeito(s)";
  return s;
}

bool alternarArmada(Projeto& p, const std::string& idFaixa) {
  // After this call at most one track is armed. An id that matches no track disarms every track
  // and returns false.
  bool armada = false;
  for (auto& f : p.faixas) {
    if (f.id == idFaixa) {
      armada = !f.armada.value_or(false);
      f.armada = armada;
    } else if (f.armada) {
      f.armada = false;
    }
  }
  return armada;
}

std::string proximaSecao(const std::string& nome) {
  for (size_t i = 0; i < SECOES.size(); ++i)
    if (nome == SECOES[i].nome) return SECOES[(i + 1) % SECOES.size()].nome;
  return SECOES[0].nome;
}

const char* corDaSecao(const std::string& nome) {
  for (auto& s : SECOES)
    if (nome == s.nome) return s.cor;
  return "#888";
}

// --- tamanho e zoom -------------------------------------------------------------------

void mais8(Projeto& p) { p.compassos += 8; }

void crescerPara(Projeto& p, int fim, int teto) {
  // Rounds `fim` up to a multiple of 8, capped by `teto` but never below the current length. For
  // example, with 16 bars and fim 19 the song grows to 24; with teto 20 it grows to 20.
  if (fim > p.compassos) p.compassos = std::max(p.compassos, std::min(teto, (fim + 7) / 8 * 8));
}

bool menos8(Projeto& p) {
  if (p.compassos <= 8) return false;
  p.compassos -= 8;
  const int n = p.compassos;
  for (auto& f : p.faixas) {
    std::vector<Clipe> ficam;
    for (auto& c : f.clipes) {
      // Clips that start at or after the new end are dropped, and the rest are cut to fit.
      // Sections get the same treatment below.
      if (c.ini >= n) continue;
      Clipe x = c;
      x.comp = std::min(x.comp, n - x.ini);
      ficam.push_back(std::move(x));
    }
    f.clipes = std::move(ficam);
  }
  std::vector<Secao> secoes;
  for (auto& s : p.secoes) {
    if (s.ini >= n) continue;
    Secao x = s;
    x.comp = std::min(x.comp, n - x.ini);
    secoes.push_back(std::move(x));
  }
  p.secoes = std::move(secoes);
  p.loop.fim = std::min(p.loop.fim, n);
  // The loop start is kept at least one bar before the loop end.
  p.loop.ini = std::min(p.loop.ini, p.loop.fim - 1);
  return true;
}

// Each step scales the bar width by 1.3 within 8–80 px: 26 becomes 34 zooming in and 20 zooming
// out.
int zoomMais(int px) { return std::clamp(arredondar(px * 1.3), 8, 80); }
int zoomMenos(int px) { return std::clamp(arredondar(px / 1.3), 8, 80); }

// --- régua ----------------------------------------------------------------------------------

bool numeroNaRegua(int b, int px, int compassos) {
  // From 22 px per bar every bar gets a number. Narrower, only 0-based bars divisible by 4 do, so
  // the labels read 1, 5, 9 and so on.
  return b >= 0 && b < compassos && (b % 8 == 0 || px >= 22 || b % 4 == 0);
}

GestoRegua::GestoRegua(const Loop& loop, double x, int px, int compassos)
    : px_(std::max(1, px)), compassos_(compassos), ini0_(loop.ini), fim0_(loop.fim) {
  b0_ = compassoEm(x);
  double xi = loop.ini * double(px_), xf = loop.fim * double(px_);
  // Each loop edge has a 6 px grab margin, and the start edge is tested first. For example, at px
  // 26 a loop over 4–8 spans 104–208: x 100 picks Inicio, x 150 picks Mover, and x 220 creates a
  // new loop. An empty loop always leads to Criar.
  if (loop.fim > loop.ini && x >= xi - 6 && x <= xf + 6) {
    if (std::fabs(x - xi) <= 6)
      modo_ = Modo::Inicio;
    else if (std::fabs(x - xf) <= 6)
      modo_ = Modo::Fim;
    else
      modo_ = Modo::Mover;
  } else {
    modo_ = Modo::Criar;
  }
}

// Returns a fractional bar held within the song.
double GestoRegua::compassoEm(double x) const { return std::clamp(x / px_, 0.0, double(compassos_)); }

bool GestoRegua::mover(double x, Loop& loop) {
  double b = compassoEm(x);
  if (modo_ == Modo::Criar) {
    // Nothing happens until the pointer has moved half a bar. After that, every move counts, even
    // back near the press point.
    if (!moveu_ && std::fabs(b - b0_) < 0.5) return false;
    moveu_ = true;
    // Takes floor/ceil of both ends, so the loop covers the press and the pointer in either drag
    // direction, with at least one bar. For example, 2.3 and 5.6 give bars 2–6.
    int ini = int(std::floor(std::min(b0_, b)));
    int fim = std::max(ini + 1, int(std::ceil(std::max(b0_, b))));
    loop.ini = ini;
    loop.fim = fim;
    loop.ligado = true;
    return true;
  }
  // The delta is measured from the press and applied to the loop as it was at the press, so
  // repeated moves never add up.
  int d = arredondar(b - b0_);
  if (!moveu_ && d == 0) return false;
  moveu_ = true;
  if (modo_ == Modo::Inicio) {
    // Only the dragged edge changes: the start stays in [0, fim0-1] and the end in [ini0+1,
    // compassos]. Mover shifts both and keeps the length L.
    loop.ini = std::clamp(ini0_ + d, 0, std::max(0, fim0_ - 1));
  } else if (modo_ == Modo::Fim) {
    loop.fim = std::clamp(fim0_ + d, ini0_ + 1, std::max(ini0_ + 1, compassos_));
  } else {
    int L = fim0_ - ini0_;
    loop.ini = std::clamp(ini0_ + d, 0, std::max(0, compassos_ - L));
    loop.fim = loop.ini + L;
  }
  return true;
}

GestoSelecao::GestoSelecao(double x, int px, int compassos) : px_(std::max(1, px)), compassos_(compassos) {
  b0_ = std::clamp(x / px_, 0.0, double(compassos_));
}

std::optional<std::pair<int, int>> GestoSelecao::mover(double x) {
  double b = std::clamp(x / px_, 0.0, double(compassos_));
  // Below 0.4 bar of travel the previous selection is returned, which is empty before the first
  // real move.
  if (!moveu_ && std::fabs(b - b0_) < 0.4) return sel_;
  moveu_ = true;
  int ini = int(std::floor(std::min(b0_, b)));
  int fim = std::max(ini + 1, int(std::ceil(std::max(b0_, b))));
  sel_ = std::make_pair(ini, fim);
  return sel_;
}

std::string mensagemSelecao(int ini, int fim) {
  // `ini` is 0-based and `fim` exclusive, so both print as 1-based bars: 8 and 12 give "9 a 12".
  return "Selecionado: compassos " + std::to_string(ini + 1) + " a " + std::to_string(fim) + ". ⌘L toca em loop.";
}

std::string mensagemLoop(int ini, int fim) {
  return "Loop: compassos " + std::to_string(ini + 1) + " a " + std::to_string(fim);
}

std::string loopNaSelecao(Projeto& p, const std::optional<std::pair<int, int>>& selecao, const Clipe* clipeSel,
                          bool& mudou) {
  mudou = false;
  std::optional<std::pair<int, int>> alvo = selecao;
  // A time selection wins over the selected clip. The clip gives [ini, ini + comp).
  if (!alvo && clipeSel) alvo = std::make_pair(clipeSel->ini, clipeSel->ini + clipeSel->comp);
  // With neither, the loop is left alone and `mudou` stays false.
  if (!alvo) return "Arraste numa faixa para selecionar a área, ou escolha um clipe, e aperte ⌘L.";
  p.loop.ini = alvo->first;
  p.loop.fim = alvo->second;
  p.loop.ligado = true;
  mudou = true;
  return "Loop nos compassos " + std::to_string(alvo->first + 1) + " a " + std::to_string(alvo->second) +
         ". Espaço toca.";
}

// --- miniaturas --------------------------------------------------------------------------------

std::vector<Bloco> miniaturaBateria(const Clipe& c, double px) {
  std::vector<Bloco> r;
  if (!c.padrao) return r;
  // `k` is the width of one sixteenth of a bar, and each voice gets a lane one fifth of the height
  // tall.
  const double h = ALTURA_MINIATURA, k = px / 16, linha = h / 5;
  for (size_t v = 0; v < VOZES.size(); ++v) {
    const auto* passos = c.padrao->voz(VOZES[v].id);
    if (!passos || passos->empty()) continue;
    for (int i = 0; i < c.comp * PASSOS; ++i) {
      // Only the first PASSOS entries of a voice are used, repeated every bar. Entries past the
      // stored length, and zeros, draw nothing.
      size_t j = size_t(i % PASSOS);
      if (j >= passos->size() || (*passos)[j] == 0) continue;
      // A value of 1 draws at 0.95 opacity; any other non-zero value draws at 0.45.
      r.push_back({i * k, v * linha + 1, std::max(1.0, k - 0.5), linha - 2, (*passos)[j] == 1 ? 0.95 : 0.45});
    }
  }
  return r;
}

std::vector<Bloco> miniaturaNotas(const Clipe& c, double px) {
  std::vector<Bloco> r;
  if (!c.notas || c.notas->empty()) return r;
  const double h = ALTURA_MINIATURA, k = px / 16;
  int lo = 128, hi = -1;
  for (auto& n : *c.notas) lo = std::min(lo, n.p), hi = std::max(hi, n.p);
  // The pitch range is padded by one row on each side. For example, pitches 60–64 give 7 rows of
  // 34/7 px each.
  lo -= 1;
  hi += 1;
  const double alt = h / (hi - lo + 1);
  const int T = std::max(1, c.len.value_or(4)) * PASSOS, total = c.comp * PASSOS;
  // The pattern repeats every T steps across the clip. Notes that start past the clip end are
  // skipped, and durations are cut at the end.
  for (int rep = 0; rep * T < total; ++rep)
    for (auto& n : *c.notas) {
      double s = rep * T + n.t;
      if (s >= total) continue;
      r.push_back({s * k, (hi - n.p) * alt, std::max(1.0, std::min(n.d, total - s) * k - 0.5), std::max(1.5, alt - 0.5),
                   0.9});
    }
  return r;
}

std::vector<Bloco> miniaturaAudio(const Clipe& c, const Amostra* a, double px, double bpm) {
  std::vector<Bloco> r;
  if (!a || !a->picos || a->picos->empty() || !a->buffer || a->buffer->frames() == 0) return r;
  const double h = ALTURA_MINIATURA, barra = 240.0 / bpm;
  const double taxa = (c.ajustar.value_or(false) && c.bpmOrig && *c.bpmOrig > 0) ? bpm / *c.bpmOrig : 1.0;
  const double D = a->buffer->duracao();
  const auto& picos = *a->picos;
  const int w = std::max(1, int(c.comp * px));
  r.reserve(size_t(w));
  for (int x = 0; x < w; ++x) {
    // A pixel column maps to seconds as x/px bars times 240/bpm times the tempo ratio, plus the
    // clip offset. For example, at bpm 120 and px 26, column 13 is half a bar, which is 1 s.
    double s = c.offset.value_or(0) + (x / px) * barra * taxa;
    // A repeating clip wraps around the sample length. A non-repeating clip stops drawing at the
    // end of the audio.
    if (c.repetir.value_or(false))
      s = std::fmod(s, D);
    else if (s >= D)
      break;
    // The time is mapped in proportion to an index into the peak table and clamped to its last
    // entry.
    size_t idx = std::min(picos.size() - 1, size_t(std::max(0.0, std::floor(s / D * double(picos.size())))));
    double alt = std::max(0.5, picos[idx] * (h - 2));
    r.push_back({double(x), (h - alt) / 2, 1, alt, 0.85});
  }
  return r;
}

std::string rotuloClipe(const Faixa& f, const Clipe& c, const Amostras& am) {
  if (f.tipo == TipoFaixa::Audio) {
    // An audio clip with no sample id, or with an id that `am` doesn't know, is labelled as
    // missing audio.
    auto a = c.amostra ? am.por(*c.amostra) : nullptr;
    return a ? a->nome : "áudio faltando";
  }
  if (f.tipo == TipoFaixa::Bateria) return "batida";
  return f.nome;
}

}  // namespace velmo::oficina
