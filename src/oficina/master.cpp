/*
 * Renders the song, sends it to the master worker and turns the worker's JSON report into
 * before/after measures and reasons shown as rich text. A dialog result is stored in
 * `of.masterizacao` together with a copy of the project it was made from, and `resultadoValido`
 * compares that copy with the current project. This keeps stale audio out of the A/B comparison
 * and out of `finalGuardado`. `escolherAlvo` drops the result, while `usarMaster` re-keys it so
 * that toggling the switch does not invalidate it.
 */
#include "oficina/master.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "master/executor_master.h"
#include "oficina/oficina.h"
#include "oficina/transporte.h"

namespace velmo::oficina {

const std::array<PerfilAlvo, 2> ALVOS = {{
    {AlvoMaster::Pista, "Pista", -8.0, -1.0, "Pista · -8 LUFS"},
    {AlvoMaster::Streaming, "Streaming", -14.0, -1.0, "Streaming · -14 LUFS"},
}};

// Any value other than Streaming resolves to the first profile, Pista.
const PerfilAlvo& alvoDe(AlvoMaster a) { return a == AlvoMaster::Streaming ? ALVOS[1] : ALVOS[0]; }

Master masterDe(const Projeto& p) { return p.master.value_or(Master{}); }

namespace {

// `at` throws a Json exception for a missing or wrongly typed key; `lerRelatorio` turns that into
// a runtime_error.
Medida medida(const Json& j) {
  Medida m;
  m.lufs = j.at("lufs").get<double>();
  m.picoReal = j.at("picoReal").get<double>();
  m.lra = j.at("lra").get<double>();
  return m;
}

// -8.04 → "-8,0".
std::string umaCasa(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  std::string s = b;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// The reasons come from the report and are placed inside rich-text markup, so markup characters
// must become entities before the decimal rewrite.
std::string escaparHtml(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

// Ponto entre dois dígitos vira vírgula: "+1.5 dB" → "+1,5 dB"; "Hz." fica.
std::string decimaisComVirgula(std::string s) {
  // The loop starts at 1 and stops before the last character so both neighbours exist; "1.2.3"
  // becomes "1,2,3", while a leading or trailing dot is never touched.
  for (size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] == '.' && std::isdigit((unsigned char)s[i - 1]) && std::isdigit((unsigned char)s[i + 1])) s[i] = ',';
  return s;
}

}  // namespace

InfoMaster lerRelatorio(const std::string& json) {
  try {
    const Json j = Json::parse(json);
    InfoMaster i;
    i.antes = medida(j.at("antes"));
    i.depois = medida(j.at("depois"));
    for (const auto& m : j.at("motivos")) i.motivos.push_back(m.get<std::string>());
    return i;
  } catch (const Json::exception& e) {
    // Parse errors and missing keys alike surface as one runtime_error carrying the library's
    // message.
    throw std::runtime_error(std::string("relatório ilegível (") + e.what() + ")");
  }
}

std::string resultadoMaster(const InfoMaster& info) {
  auto lado = [](const char* nome, const Medida& m) {
    return std::string(nome) + " <b>" + umaCasa(m.lufs) + " LUFS</b> <small>pico " + umaCasa(m.picoReal) +
           " dB</small>";
  };
  // Example: antes at -14.23 LUFS with a -0.5 peak gives "Antes <b>-14,2 LUFS</b> <small>pico -0,5
  // dB</small>"; the reasons paragraph is omitted when there are none.
  std::string r = "<p>" + lado("Antes", info.antes) + " → " + lado("Depois", info.depois) + "</p>";
  if (!info.motivos.empty()) {
    r += "<p>";
    for (size_t k = 0; k < info.motivos.size(); ++k) {
      if (k) r += "<br>";
      r += "• " + decimaisComVirgula(escaparHtml(info.motivos[k]));
    }
    r += "</p>";
  }
  return r;
}

Masterizado masterizar(const grafo::BufferAudio& buf, AlvoMaster modo) {
  const PerfilAlvo& a = alvoDe(modo);
  if (buf.canais.empty()) throw std::runtime_error("não há áudio para masterizar");
  master::TrabalhoMaster t;
  t.l = buf.canais[0];
  // A mono buffer sends its only channel as both left and right.
  t.r = buf.canais.size() > 1 ? buf.canais[1] : buf.canais[0];
  t.fs = buf.taxa;
  t.alvo = a.lufs;
  t.teto = a.teto;
  master::ResultadoMaster res;
  try {
    res = master::executorMaster().masterizar(std::move(t)).get();
  } catch (const master::ErroMaster& e) {
    // An ErroMaster with an empty message falls back to MSG_MASTER_PAROU; other exception types
    // pass through unchanged.
    throw std::runtime_error(*e.what() ? e.what() : MSG_MASTER_PAROU);
  }
  auto saida = std::make_shared<grafo::BufferAudio>();
  saida->taxa = buf.taxa;
  saida->canais.push_back(std::move(res.l));
  saida->canais.push_back(std::move(res.r));
  return {std::move(saida), lerRelatorio(res.relatorio)};
}

Final renderFinal(const Projeto& p, const TrabalhoRender& render, const Progresso& progresso,
                  const std::atomic<bool>& cancelar) {
  const Master m = masterDe(p);
  // With mastering off, the caller's progress callback goes straight to the render and no report
  // exists.
  if (!m.ligado) return {render(progresso, cancelar), std::nullopt};
  // The render fills 0 to 0.6 of the bar; mastering reports nothing until the final 1.0.
  grafo::BufferPtr buf = render([&progresso](double f) { if (progresso) progresso(0.6 * f); }, cancelar);
  // Cancellation is checked only between render and mastering; the mastering call itself is not
  // interrupted.
  if (cancelar) throw std::runtime_error("cancelado");
  Masterizado r = masterizar(*buf, m.modo);
  if (progresso) progresso(1.0);
  return {std::move(r.buffer), std::move(r.info)};
}

double inicioComparacao(const Projeto& p, double duracao) {
  double t = duracao * 0.3;
  for (const Secao& s : p.secoes) {
    std::string n = s.nome;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (n.find("drop") != std::string::npos && p.bpm > 0) {
      // 240/bpm is the duration of four beats in seconds, so at 120 bpm a section starting at 16
      // begins at 32 s.
      t = s.ini * 240.0 / p.bpm;
      break;
    }
  }
  // The clamp keeps at least one second of audio: a 20 s buffer with the drop at 32 s starts at 19
  // s, and a 0.5 s buffer starts at 0.
  return std::max(0.0, std::min(t, std::max(0.0, duracao - 1.0)));
}

// --- o diálogo ---------------------------------------------------------------------

const ResultadoDialogo* resultadoValido(const Oficina& of) {
  const auto& r = of.masterizacao.res;
  return r && r->chave == of.est.p ? &*r : nullptr;
}

std::optional<Final> finalGuardado(const Oficina& of) {
  const ResultadoDialogo* r = resultadoValido(of);
  if (!r || !masterDe(of.est.p).ligado) return std::nullopt;
  return Final{r->depois, r->info};
}

void escolherAlvo(Oficina& of, AlvoMaster alvo) {
  Master m = masterDe(of.est.p);
  m.modo = alvo;
  of.mudar([m](Projeto& p) { p.master = m; }, true, Sujas::nenhuma());
  of.masterizacao.res.reset();
}

void usarMaster(Oficina& of, bool ligado) {
  // Validity is read before `mudar`, because the change makes the project differ from the key.
  // Re-keying afterwards keeps only a result that was already valid.
  const bool valia = resultadoValido(of) != nullptr;
  Master m = masterDe(of.est.p);
  m.ligado = ligado;
  of.mudar([m](Projeto& p) { p.master = m; }, true, Sujas::de(Parte::Topo));
  if (valia) of.masterizacao.res->chave = of.est.p;
}

std::pair<float, float> ganhosIguais(const InfoMaster& info) {
  const double d = info.depois.lufs - info.antes.lufs;  // quanto o depois é mais alto
  // A NaN difference or one of 60 LU or more yields unity gains. For antes -14 and depois -8, d is
  // 6 and g = 10^-0.3 ≈ 0.50, giving {1, 0.50}.
  if (!(std::fabs(d) < 60)) return {1.f, 1.f};
  const float g = float(std::pow(10.0, -std::fabs(d) / 20.0));
  return d > 0 ? std::pair{1.f, g} : std::pair{g, 1.f};
}

bool tocarAB(Oficina& of, bool depois) {
  const ResultadoDialogo* r = resultadoValido(of);
  if (!r) return false;
  MotorOficina* m = of.motor() ? of.motor() : of.garantirAudio();
  if (!m) return false;
  // While a comparison is already playing, only the audible side switches; the position is kept.
  if (m->tocandoAB()) {
    m->ouvirAB(depois);
    return true;
  }
  if (tocando(of)) parar(of);
  const auto [ga, gd] = ganhosIguais(r->info);
  return m->compararAB(r->antes, r->depois, inicioComparacao(of.est.p, r->antes->duracao()), ga, gd, depois);
}

void pararAB(Oficina& of) {
  if (of.motor()) of.motor()->pararAB();
}

bool masterizando(const Oficina& of) { return of.masterizacao.atual != nullptr; }

void cancelarMaster(Oficina& of) {
  if (of.masterizacao.atual) of.masterizacao.atual->cancelar();
}

void masterizarMusica(Oficina& of, std::function<void(bool ok)> pronto, std::function<void()> andou) {
  // A second request is ignored while one runs, and nothing happens when the audio layer cannot
  // render.
  if (masterizando(of) || !of.audio().prepararRender) return;
  if (tocando(of)) parar(of);
  pararAB(of);
  // This snapshot becomes the result's key, so any edit made during the render makes the result
  // invalid as soon as it arrives.
  auto chave = std::make_shared<const Projeto>(of.est.p);
  const AlvoMaster modo = masterDe(of.est.p).modo;
  // The render is prepared here with the current project and samples; the job itself only touches
  // `render`, `saida` and `modo`.
  TrabalhoRender render = of.audio().prepararRender(of.est.p, of.est.amostras);
  auto saida = std::make_shared<ResultadoDialogo>();
  of.masterizacao.progresso = 0;
  Tarefa t;
  t.trabalho = [render = std::move(render), saida, modo](Trabalho& tr) {
    saida->antes = render([&tr](double f) { tr.definirFracao(0.6 * f); }, tr.sinalCancelar());
    if (tr.cancelado()) throw std::runtime_error("cancelado");
    Masterizado r = masterizar(*saida->antes, modo);
    saida->depois = std::move(r.buffer);
    saida->info = std::move(r.info);
    tr.definirFracao(1.0);
  };
  // `of` is captured by reference, so the Oficina must outlive the job.
  t.aoAndar = [&of, andou = std::move(andou)](Trabalho& tr) {
    of.masterizacao.progresso = tr.progresso();
    if (andou) andou();
  };
  t.aoTerminar = [&of, saida, chave, pronto = std::move(pronto)](Trabalho& tr) {
    // The job is cleared first so `masterizando` is false inside `pronto`. A cancelled or failed
    // run leaves the previous `res` untouched.
    of.masterizacao.atual.reset();
    if (tr.cancelado()) {
      if (pronto) pronto(false);
      return;
    }
    if (!tr.erro().empty()) {
      of.aviso(MSG_MASTER_FALHOU + tr.erro(), 6000);
      if (pronto) pronto(false);
      return;
    }
    saida->chave = *chave;
    of.masterizacao.res = std::move(*saida);
    if (pronto) pronto(true);
  };
  of.masterizacao.atual = of.trabalhos().rodar(std::move(t));
}

}  // namespace velmo::oficina
