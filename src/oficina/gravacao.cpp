/*
 * Records audio from the system input into the armed audio track during playback. abrirEntrada
 * opens the chosen device into a Gravador before the engine starts. comecarGravacao snapshots the
 * input clock and starts capture plus a 50 ms drain timer. terminarGravacao stops capture, trims
 * the take by the measured latencies and hands assembly to a background job. That job's completion
 * inserts the sample and places a clip. Recording state lives in Oficina::gravacao, and the chosen
 * device and extra delay persist in local storage.
 */
#include "oficina/gravacao.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "motor/wav.h"
#include "oficina/arranjo.h"
#include "oficina/oficina.h"

namespace velmo::oficina {

namespace {

// Interval between drains while a take is running.
constexpr int DRENAR_MS = 50;
constexpr const char* PREFIXO = "Gravação";

EstadoGravacao& estado(Oficina& of) { return of.gravacao; }

// Returns the first audio track marked armed. Non-audio tracks are ignored even when armed.
const Faixa* faixaArmada(const Projeto& p) {
  for (const auto& f : p.faixas)
    if (f.tipo == TipoFaixa::Audio && f.armada.value_or(false)) return &f;
  return nullptr;
}

// Timer callback that empties the recorder and watches for a stalled input. `visto` is the later
// of the last captured frame and the output frame at capture start, so a device that never
// delivered counts from the start. At 48000 Hz, the output clock running more than 24000 frames
// past `visto` warns once. The flag stays set until the next take.
void drenar(Oficina& of) {
  auto& g = estado(of);
  // Returning without rearming is what ends the drain loop once `ativa` is cleared.
  if (!g.gravador || !g.ativa) return;
  g.gravador->drenar();
  if (const MotorOficina* m = of.motor(); m && !g.entradaSumiu) {
    const RelogioEntrada r = m->relogioEntrada();
    const int64_t visto = std::max(g.gravador->fimCapturado(), g.ativa->quadroInicio);
    if (double(r.quadro - visto) > SEGUNDOS_SEM_ENTRADA * r.taxa) {
      g.entradaSumiu = true;
      of.aviso(MSG_ENTRADA_SUMIU, 5000);
    }
  }
  g.tDrenar->disparar(DRENAR_MS);
}

}  // namespace

// --- ajustes da máquina ------------------------------------------------------------

std::string entradaEscolhida(Oficina& of) {
  // With no store, the answer is the empty name, which means the system default.
  if (!of.armazem()) return "";
  return of.armazem()->lerLocal(CHAVE_ENTRADA).value_or("");
}

void escolherEntrada(Oficina& of, const std::string& nome) {
  if (of.armazem()) of.armazem()->guardarLocal(CHAVE_ENTRADA, nome);
  auto& g = estado(of);
  // Only a change of device closes the open one. The input reopens only when the selected track is
  // armed.
  if (g.entradaAberta && *g.entradaAberta != nome) {
    if (MotorOficina* m = of.motor()) m->fecharEntrada();
    g.entradaAberta.reset();
  }
  if (of.est.sel.f)
    if (const Faixa* f = of.faixa(*of.est.sel.f); f && f->armada.value_or(false)) abrirEntrada(of);
}

double atrasoExtraMs(Oficina& of) {
  if (!of.armazem()) return 0;
  const auto v = of.armazem()->lerLocal(CHAVE_ATRASO);
  if (!v) return 0;
  // Bad text or a non-finite stored value reads as 0 ms.
  try {
    const double ms = std::stod(*v);
    return std::isfinite(ms) ? ms : 0;
  } catch (...) {
    return 0;
  }
}

// Unparseable or non-finite input is stored as "0". %g keeps the short form, e.g. "12.50" is
// stored as "12.5".
void definirAtrasoExtra(Oficina& of, const std::string& digitado) {
  double ms = 0;
  try {
    ms = std::stod(digitado);
  } catch (...) {
  }
  if (!std::isfinite(ms)) ms = 0;
  char b[32];
  std::snprintf(b, sizeof b, "%g", ms);
  if (of.armazem()) of.armazem()->guardarLocal(CHAVE_ATRASO, b);
}

std::vector<std::string> entradasDoSistema(const Oficina& of) {
  try {
    // Missing enumeration or an exception from it both yield an empty list.
    return of.audio().entradas ? of.audio().entradas() : std::vector<std::string>{};
  } catch (...) {
    return {};
  }
}

// --- entrada -----------------------------------------------------------------------

bool abrirEntrada(Oficina& of) {
  // May create the engine. On failure, `erro` comes from the engine's own error text.
  MotorOficina* m = of.garantirAudio();
  std::string erro;
  if (m) {
    auto& g = estado(of);
    const std::string nome = entradaEscolhida(of);
    // The same device already open is left alone, since reopening can rebuild the stream.
    if (g.entradaAberta && *g.entradaAberta == nome) return true;
    // The recorder is created once, at the input clock's rate, and reused for later takes and
    // devices.
    if (!g.gravador) g.gravador = std::make_unique<Gravador>(m->relogioEntrada().taxa);
    if (m->abrirEntrada(nome, g.gravador.get(), erro)) {
      g.entradaAberta = nome;
      return true;
    }
    g.entradaAberta.reset();
  } else {
    erro = of.erroAudio();
  }
  // Matching is case-insensitive, so "Permission denied" gets the permission message and any other
  // error is shown verbatim.
  std::string baixo = erro;
  std::transform(baixo.begin(), baixo.end(), baixo.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (baixo.find("permission") != std::string::npos || baixo.find("permiss") != std::string::npos)
    of.aviso(MSG_SEM_PERMISSAO, 6000);
  else
    of.aviso("Não abri a entrada de áudio: " + erro, 6000);
  return false;
}

void armarFaixa(Oficina& of, const std::string& idFaixa) {
  bool armada = false;
  // Only arming opens the input and shows the hint. Disarming leaves the input open.
  of.mudar([&](Projeto& p) { armada = alternarArmada(p, idFaixa); }, false);
  if (armada && abrirEntrada(of)) of.aviso("Faixa armada. Ligue o ● de cima e dê play para gravar.", 4000);
}

double nivelEntrada(Oficina& of) {
  auto& g = estado(of);
  // Reports 0 unless both a recorder and an open input exist.
  return g.gravador && g.entradaAberta ? double(g.gravador->nivel()) : 0.0;
}

double larguraNivelEntrada(double pico) {
  // `!(pico > 0)` also catches NaN. Peak 1 is 0 dB, giving (0+48)/48 = 1. Peak 0.0316 is about -30
  // dB, giving 0.375. 10⁻⁶ is -120 dB and clamps to 0.
  if (!(pico > 0) || !std::isfinite(pico)) pico = 1e-6;
  return std::clamp((20 * std::log10(pico) + 48) / 48, 0.0, 1.0);
}

std::string linhaArmada(const Faixa& f) {
  return f.armada.value_or(false) ? "Armada: ligue o ● de cima e dê play para gravar."
                                  : "Arme a faixa (●) para gravar nela.";
}

bool gravandoAudio(const Oficina& of) { return of.gravacao.ativa.has_value(); }

// --- a tomada ----------------------------------------------------------------------

void prepararGravacao(Oficina& of) {
  // Runs before the engine starts, so opening the device cannot disturb music already playing.
  if (of.est.midi.gravando && !of.est.aoVivo && faixaArmada(of.est.p)) abrirEntrada(of);
}

void comecarGravacao(Oficina& of, int desde) {
  if (!of.est.midi.gravando || of.est.aoVivo) return;
  const Faixa* f = faixaArmada(of.est.p);
  MotorOficina* m = of.motor();
  if (!f || !m) return;
  // Agora, antes de qualquer espera: o primeiro passo deste play.
  const RelogioEntrada r = m->relogioEntrada();
  // Without the time of the first step there is no anchor for trimming, so no take starts.
  if (!r.primeiroPasso) return;
  const std::string id = f->id, nome = f->nome;
  auto& g0 = estado(of);
  if (!g0.entradaAberta || *g0.entradaAberta != entradaEscolhida(of)) return;  // o aviso já saiu no preparo
  auto& g = estado(of);
  const Loop& l = of.est.p.loop;
  // t0 anchors the take to the context time of the first step. The loop is kept only when on and
  // non-empty. r.quadro is the output clock that drenar compares against.
  g.ativa = GravacaoAtiva{id, desde, *r.primeiroPasso,
                          l.ligado && l.fim > l.ini ? std::optional<Loop>(l) : std::nullopt, r.quadro};
  g.entradaSumiu = false;
  g.gravador->iniciar();
  // The timer is created once and captures the Oficina by reference, so the Oficina must outlive
  // it.
  if (!g.tDrenar) g.tDrenar = of.relogio().criar([&of] { drenar(of); });
  g.tDrenar->disparar(DRENAR_MS);
  of.aviso("Gravando em \"" + nome + "\". Use fone para não microfonar.", 3500);
}

void terminarGravacao(Oficina& of) {
  auto& g = estado(of);
  // With nothing capturing, this only clears `ativa`, so gravandoAudio turns false.
  if (!g.ativa || !g.gravador || !g.gravador->gravando()) {
    g.ativa.reset();
    return;
  }
  const GravacaoAtiva at = *g.ativa;
  g.ativa.reset();
  if (g.tDrenar) g.tDrenar->parar();
  auto tomada = std::make_shared<Tomada>(g.gravador->parar());
  const RelogioEntrada r = of.motor() ? of.motor()->relogioEntrada() : RelogioEntrada{};
  // Total shift in seconds. For example, 5 ms input + 5 ms output + 0 tracks + 10 ms extra gives
  // 0.02 s.
  const double atraso =
      r.latenciaEntrada + r.latenciaSaida + r.latenciaFaixas + atrasoExtraMs(of) / 1000.0;
  const double bpm = of.est.p.bpm;
  // Seconds per bar: 240/bpm, e.g. 2 s at 120 BPM.
  const double compasso = 240.0 / bpm;
  std::optional<double> volta;
  // The loop length in seconds is passed to recortarTomada as the length of one loop pass.
  if (at.loop) volta = double(at.loop->fim - at.loop->ini) * compasso;
  // There are 16 steps per bar, so step 37 lands in bar 2 (0-based). The offset inside that bar
  // comes from silencioAteOCompasso.
  const int inicio = at.desde / 16;
  auto rec = recortarTomada(*tomada, at.t0, atraso, volta, silencioAteOCompasso(at.desde, bpm, tomada->taxa()));
  // A trimmed take under 50 ms counts as nothing recorded, or as a lost input when the drain saw
  // one.
  if (!rec || rec->duracaoVista() < 0.05) {
    of.aviso(g.entradaSumiu ? MSG_ENTRADA_SUMIU : MSG_NADA_GRAVADO);
    return;
  }
  const bool sumiu = g.entradaSumiu;
  // Shared slot filled by the worker. Naming and placing wait for the completion callback, which
  // reads project state.
  auto pronta = std::make_shared<AmostraPtr>();
  const Recorte recorte = *rec;
  auto picos = of.audio().picos;
  Oficina* o = &of;
  g.montando.push_back(of.trabalhos().rodar(
      {[tomada, recorte, pronta, picos](Trabalho&) {
         auto buf = montarTomada(std::move(*tomada), recorte);
         *pronta = amostraDaTomada(buf, "");
         if (picos) (*pronta)->picos = picos(*buf);
       },
       {},
       [o, at, inicio, pronta, sumiu](Trabalho& t) {
         const std::string erro = t.erro();
         // The job removes itself from `montando` whatever the outcome.
         std::erase_if(o->gravacao.montando, [&](const TrabalhoPtr& p) { return p.get() == &t; });
         if (!erro.empty() || !*pronta) {
           o->aviso("Não consegui guardar a gravação: " + erro, 6000);
           return;
         }
         AmostraPtr am = *pronta;
         // Naming happens at completion, so each finished take counts the clips placed by earlier
         // ones.
         am->nome = nomeDaGravacao(o->est.p, o->est.amostras);
         o->est.amostras.inserir(am);
         std::optional<std::string> clipe;
         o->mudar([&](Projeto& p) {
           // When the armed track was removed meanwhile, no clip is placed but the sample stays
           // inserted.
           clipe = colocarGravacao(p, at.f, *am, inicio);
           if (clipe) o->est.sel = {at.f, *clipe};
         });
         std::string msg = clipe ? mensagemGravacao(am->nome, am->buffer->duracao(), inicio)
                                 : am->nome + ": a faixa armada sumiu; o áudio ficou no projeto.";
         if (sumiu) msg = std::string(MSG_ENTRADA_SUMIU) + " " + msg;
         o->aviso(msg, 4000);
       }}));
}

// --- regras ------------------------------------------------------------------------

std::string nomeDaGravacao(const Projeto& p, const Amostras& am) {
  // Clips are counted, not samples. Two clips on recorded samples give "Gravação 3", and deleting
  // a clip frees its number.
  int n = 0;
  for (const auto& f : p.faixas)
    for (const auto& c : f.clipes)
      if (c.amostra)
        if (auto a = am.por(*c.amostra); a && a->nome.rfind(PREFIXO, 0) == 0) ++n;
  return std::string(PREFIXO) + " " + std::to_string(n + 1);
}

int64_t silencioAteOCompasso(int desde, double bpm, double taxa) {
  const int ini = desde / 16;
  // Step 37 at 120 BPM and 48000 Hz is 5 steps into its bar: 5 × 2 s / 16 = 0.625 s, or 30000
  // frames.
  return std::llround(double(desde - ini * 16) * (240.0 / bpm) / 16.0 * taxa);
}

AmostraPtr amostraDaTomada(grafo::BufferPtr buf, const std::string& nome) {
  auto a = std::make_shared<Amostra>();
  a->id = novoId("a");
  a->nome = nome;
  a->bytes = std::make_shared<const Bytes>(wavDaTomada(*buf));
  a->picos = std::make_shared<const std::vector<float>>(picos(*buf));
  a->buffer = std::move(buf);
  return a;
}

std::optional<std::string> colocarGravacao(Projeto& p, const std::string& f, const Amostra& am, int compasso) {
  Faixa* fx = nullptr;
  for (auto& x : p.faixas)
    if (x.id == f) fx = &x;
  if (!fx || !am.buffer) return std::nullopt;
  const double barra = 240.0 / p.bpm;
  // Meio frame de folga: uma volta de exatamente N compassos arredondada ao frame é N.
  const double dur = am.buffer->duracao() - 0.5 / am.buffer->taxa;
  const int comp = std::max(1, int(std::ceil(dur / barra)));
  // The song grows so the clip's last bar fits.
  crescerPara(p, compasso + comp);
  Clipe c;
  c.id = novoId("c");
  c.ini = compasso;
  c.comp = comp;
  c.amostra = am.id;
  // bpmOrig is the project tempo and stretching is off, so the take plays at the speed it was
  // recorded.
  c.bpmOrig = p.bpm;
  c.ajustar = false;
  c.warp = ModoWarp::Completo;
  c.repetir = false;
  c.offset = 0;
  c.ganho = 1;
  fx->clipes.push_back(c);
  resolverSobreposicao(*fx, c.id, p.bpm);
  return c.id;
}

std::string mensagemGravacao(const std::string& nome, double duracao, int compasso) {
  char d[32];
  std::snprintf(d, sizeof d, "%.1f", duracao);
  // Bars are 0-based inside and 1-based on screen: bar 2 is shown as "compasso 3".
  return nome + ": " + d + " s no compasso " + std::to_string(compasso + 1) + ". ⌘Z desfaz.";
}

}  // namespace velmo::oficina
