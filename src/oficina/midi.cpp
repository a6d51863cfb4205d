/*
 * Parses raw MIDI input and routes each message through a fixed priority. In learn mode, the
 * message's key is bound to the chosen target and the map is persisted. A mapped key clicks a
 * button or writes a parameter. Any other note-on or note-off plays the selected track and, while
 * recording with the transport running, writes into a clip. Parameter writes only set
 * `mixPendente`; `concluirLote` pushes the mix to the engine once per batch. All writes of one
 * take share a single undo step until `novaTomadaMidi`.
 */
#include "oficina/midi.h"

#include <algorithm>
#include <cmath>

#include "oficina/arranjo.h"
#include "oficina/oficina.h"
#include "projeto/enderecos.h"

namespace velmo::oficina {

using controladora::AlvoMapa;
using controladora::Mensagem;

namespace {

// The result is non-negative for positive b, for example modulo(-3, 64) = 61, so positions before
// zero wrap to the end of the song.
int modulo(long a, long b) { return int(((a % b) + b) % b); }

std::string juntar(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
  return s;
}

// The timer is created on first use; the callback passed on later calls is ignored.
Temporizador& temporizador(Oficina& of, std::unique_ptr<Temporizador>& t, std::function<void()> ao) {
  if (!t) t = of.relogio().criar(std::move(ao));
  return *t;
}

void piscar(Oficina& of) {
  auto& c = of.controladora;
  auto& t = temporizador(of, c.tPiscar, [&of] {
    of.controladora.piscando = false;
    of.redesenhar(Parte::Topo);
  });
  // Each message restarts the timer, so the light stays on until PISCAR_MS after the last message.
  // A redraw happens only on the off-to-on change.
  t.disparar(PISCAR_MS);
  if (!c.piscando) {
    c.piscando = true;
    of.redesenhar(Parte::Topo);
  }
}

// However many CCs a batch held, the mix is applied and autosave scheduled once.
void concluirLote(Oficina& of) {
  auto& c = of.controladora;
  if (!c.mixPendente) return;
  c.mixPendente = false;
  if (auto* m = of.motor()) m->aplicarMix(of.est.p);
  of.agendarAutoSalvar();
}

void pedirRedesenhoMapa(Oficina& of) {
  auto& c = of.controladora;
  auto& t = temporizador(of, c.tRedesenho, [&of] {
    ++of.controladora.redesenhosMapa;
    of.redesenhar(Sujas::de(Parte::Painel));
  });
  // The timer is armed only when idle, so a burst of CCs produces one panel redraw per
  // REDESENHO_MAPA_MS.
  if (!t.ativo()) t.disparar(REDESENHO_MAPA_MS);
}

// Um cc ou uma tecla mapeados: o botão é clicado, o deslizador vai ao valor (sem desfazer).
void aplicarMapa(Oficina& of, const AlvoMapa& a, double v) {
  if (a.tipo == TipoAlvoMidi::Botao) {
    // Only values above 0.5 click. The key must be "#id" as built by `alvoDeBotao`, and the '#' is
    // stripped before the click.
    if (v > 0.5 && a.chave.size() > 1 && a.chave[0] == '#' && of.controladora.clicar)
      of.controladora.clicar(a.chave.substr(1));
    return;
  }
  const double x = controladora::valorNaFaixa(a, v);
  // The project is written directly, outside `mudar`, so knob moves never create undo steps.
  if (!escreverValor(of.est.p, a.chave, x)) return;  // faixa ou efeito que não existe mais
  of.controladora.mixPendente = true;
  pedirRedesenhoMapa(of);
}

int tamanhoMusica(const Oficina& of) { return std::max(1, of.est.p.compassos) * PASSOS; }

// Escreve no clipe que cobre `casa` (ou num novo, de 4 compassos): um `mudar`, e a tomada
// inteira um passo de desfazer.
void gravarNoClipe(Oficina& of, const std::string& fid, int casa, const std::function<void(Clipe&)>& escrever) {
  auto& c = of.controladora;
  {
    const Faixa* f = of.faixa(fid);
    if (!f) return;
    // New clips start at the bar index rounded down to a multiple of four. A note in bar 9 of an
    // 8-bar song finds no clip and no room, so it is dropped.
    if (!clipeEm(*f, casa) && of.est.p.compassos - casa / PASSOS / 4 * 4 < 1) return;  // fim da música
  }
  // Only the first write of a take records history; later writes join that step.
  const bool historico = !c.tomadaAberta;
  of.mudar(
      [&](Projeto& p) {
        Faixa* f = of.faixa(fid);
        std::string id;
        bool novo = false;
        if (const Clipe* cl = clipeEm(*f, casa)) {
          id = cl->id;
        } else {
          const int ini = casa / PASSOS / 4 * 4;
          // The clip is shortened at the song's end: with 10 bars and a start at bar 8, it gets 2
          // bars.
          const int comp = std::min(4, p.compassos - ini);
          Clipe n = clipeNovo(*f, ini, comp);
          // A new drum clip starts with every step cleared so that only played hits appear.
          if (n.padrao)
            for (auto& [voz, passos] : n.padrao->vozes) std::fill(passos.begin(), passos.end(), 0);
          id = n.id;
          f->clipes.push_back(std::move(n));
          resolverSobreposicao(*f, id, p.bpm);
          novo = true;
        }
        for (auto& cl : f->clipes)
          if (cl.id == id) escrever(cl);
        // A new clip is selected and everything is redrawn; an existing clip redraws its
        // thumbnail, plus the editor when it is selected.
        if (novo) {
          of.est.sel.f = fid;
          of.est.sel.c = id;
          of.redesenharTudo();
        } else {
          Sujas s = Sujas::nenhuma().comMiniatura(id);
          if (of.est.sel.c == id) s.com(Parte::Editor);
          of.redesenhar(s);
        }
      },
      OpcoesMudar{historico, Sujas::nenhuma()});
  c.tomadaAberta = true;
}

bool gravandoAgora(const Oficina& of) {
  return of.est.midi.gravando && of.motor() && of.motor()->foto().tocando;
}

void notaLiga(Oficina& of, int n, double v) {
  Faixa* f = of.est.sel.f ? of.faixa(*of.est.sel.f) : nullptr;
  if (!f || f->tipo == TipoFaixa::Audio) {
    of.aviso(MSG_ESCOLHA_FAIXA);
    return;
  }
  MotorOficina* m = of.garantirAudio();
  if (!m) {
    of.avisoSemSaida();
    return;
  }
  const bool grava = gravandoAgora(of);
  const int T = tamanhoMusica(of);
  // The position is rounded to the nearest step, latency-compensated and wrapped into the song.
  // When not recording, `casa` is 0 and unused for writing.
  const int casa = grava ? modulo(std::lround(posOuvida(of)), T) : 0;
  const std::string fid = f->id;
  if (f->tipo == TipoFaixa::Bateria) {
    const std::string voz = controladora::vozDaNota(n);
    m->tocarVoz(of.est.p, *f, voz, v);
    if (grava)
      gravarNoClipe(of, fid, casa, [&](Clipe& cl) {
        if (!cl.padrao) cl.padrao.emplace();
        // The step within the bar gets 1 for velocities above 0.6 and 2 otherwise.
        cl.padrao->vozOuNova(voz)[size_t(casa % PASSOS)] = v > 0.6 ? 1 : 2;
      });
    return;
  }
  auto& vivas = of.est.midi.vivas;
  // A repeated note-on without a note-off releases the old voice first, so the handle is not lost.
  if (auto it = vivas.find(n); it != vivas.end()) {
    m->soltarNota(it->second.h);
    vivas.erase(it);
  }
  const int h = m->ligarNota(of.est.p, *f, n, v);
  vivas[n] = NotaSegura{h, casa, v, fid, grava};
}

void notaSolta(Oficina& of, int n) {
  auto& vivas = of.est.midi.vivas;
  auto it = vivas.find(n);
  if (it == vivas.end()) return;
  const NotaSegura r = it->second;
  vivas.erase(it);
  if (auto* m = of.motor()) m->soltarNota(r.h);
  // The sound is always released. It is written only if recording began at note-on, the transport
  // still plays and the track still exists.
  if (!r.grava || !of.motor() || !of.motor()->foto().tocando || !of.faixa(r.f)) return;
  const int T = tamanhoMusica(of);
  const long fim = std::lround(posOuvida(of));
  // The duration wraps around the song end: starting at T-2 and ending at 1 gives 3 steps, with a
  // minimum of 1.
  const int d = std::max(1, modulo(fim - r.casa, T));
  gravarNoClipe(of, r.f, r.casa, [&](Clipe& cl) {
    const int laco = std::max(1, cl.len.value_or(cl.comp)) * PASSOS;
    const int t = modulo(r.casa - cl.ini * PASSOS, laco);
    if (!cl.notas) cl.notas.emplace();
    // Re-recording the same pitch on the same step replaces the note instead of duplicating it.
    std::erase_if(*cl.notas, [&](const Nota& x) { return x.p == n && std::lround(x.t) == t; });
    Nota nota;
    nota.p = n;
    nota.t = t;
    // The note is cut at the loop's end, and velocity is rounded to two decimals.
    nota.d = std::min(d, laco - t);
    nota.v = std::round(r.v * 100) / 100;
    cl.notas->push_back(std::move(nota));
  });
}

void aoMidi(Oficina& of, const uint8_t* dados, size_t tam) {
  auto msg = controladora::ler(dados, tam);
  if (!msg) return;
  piscar(of);
  auto& midi = of.est.midi;
  const std::string chave = controladora::chaveMensagem(*msg);
  const bool solta = msg->tipo == TipoMensagemMidi::Solta;
  // Note-offs never bind, so releasing the key after binding does nothing.
  if (midi.aprendendo && midi.alvo && !solta) {
    midi.mapa[chave] = *midi.alvo;
    if (auto* a = of.armazem()) a->guardar(CHAVE_MAPA_MIDI, controladora::textoMapa(midi.mapa));
    const std::string oque = msg->tipo == TipoMensagemMidi::Cc ? "knob " + std::to_string(msg->n)
                                                               : "tecla " + controladora::nomeNota(msg->n);
    of.aviso("Ligado: " + oque + " controla " + (midi.alvo->nome.empty() ? midi.alvo->chave : midi.alvo->nome) + ".",
             3500);
    midi.alvo.reset();
    of.redesenharTudo();  // a marca do alvo sai
    return;
  }
  if (auto it = midi.mapa.find(chave); it != midi.mapa.end()) {
    if (!solta) {
      // The target is copied because a click can change the map and invalidate `it`.
      const AlvoMapa alvo = it->second;  // um clique pode mexer no mapa
      aplicarMapa(of, alvo, msg->v);
    }
    return;
  }
  if (msg->tipo == TipoMensagemMidi::Liga) notaLiga(of, msg->n, msg->v);
  else if (solta) notaSolta(of, msg->n);
}

}  // namespace

double posOuvida(const Oficina& of) {
  const MotorOficina* m = of.motor();
  if (!m) return 0;
  // A step is a quarter of a beat: at 120 bpm it is 0.125 s, so 0.05 s of output latency moves the
  // position back 0.4 steps. bpm is floored at 1.
  const double passo = 60.0 / std::max(1.0, double(of.est.p.bpm)) / 4;
  return m->foto().posicao - std::max(0.0, m->atrasoSaida()) / passo;
}

void novaTomadaMidi(Oficina& of) { of.controladora.tomadaAberta = false; }

void receberMidi(Oficina& of, const uint8_t* dados, size_t n) {
  aoMidi(of, dados, n);
  concluirLote(of);
}

size_t entregarMidi(Oficina& of) {
  auto& c = of.controladora;
  if (!c.entradas) return 0;
  // The queued messages are drained in one pass. The spy sees the raw bytes before handling, and
  // the timestamp is ignored.
  const size_t n = c.entradas->entregar([&](const std::string& porta, const uint8_t* d, size_t tam, int64_t) {
    if (c.espiao) c.espiao(porta, d, tam);
    aoMidi(of, d, tam);
  });
  concluirLote(of);
  return n;
}

void iniciarControladora(Oficina& of) {
  // The map is cleared first, so missing storage or a missing key leaves it empty.
  of.est.midi.mapa.clear();
  if (auto* a = of.armazem())
    if (auto t = a->ler(CHAVE_MAPA_MIDI)) of.est.midi.mapa = controladora::lerMapa(*t);
  // O programa de desktop já tem a permissão: liga as entradas sem esperar um clique.
  if (of.controladora.entradas) ligarControladora(of);
}

void ligarControladora(Oficina& of) {
  auto& c = of.controladora;
  auto& midi = of.est.midi;
  // Missing audio output only warns; connecting the ports still proceeds.
  if (!of.garantirAudio()) of.avisoSemSaida();
  shell::ResultadoLigar r;
  if (c.entradas) r = c.entradas->ligar();
  else r.erro = MSG_SEM_MIDI;
  // No name list means failure. An empty list means no device, and `portas` becomes an empty
  // vector instead of being reset.
  if (!r.nomes) {
    midi.portas.reset();
    c.dica = r.erro;
    of.aviso(r.erro, 5000);
  } else if (r.nomes->empty()) {
    midi.portas = std::vector<std::string>{};
    c.dica = "Nenhuma controladora conectada. Ligue no USB e clique de novo.";
    of.aviso("Nenhuma controladora encontrada. Ligue no USB e clique de novo.", 3500);
  } else {
    midi.portas = *r.nomes;
    c.dica = "Controladora: " + juntar(*r.nomes) + ". Clique para aprender botões.";
    of.aviso("Controladora: " + juntar(*r.nomes), 3500);
  }
  of.redesenhar(Parte::Topo);
}

void cliqueControladora(Oficina& of) {
  const auto& p = of.est.midi.portas;
  // Until a port is known, a click connects; after that, clicks toggle learn mode.
  if (!p || p->empty()) ligarControladora(of);
  else alternarAprender(of);
}

void alternarAprender(Oficina& of) {
  auto& midi = of.est.midi;
  midi.aprendendo = !midi.aprendendo;
  // Toggling discards any half-chosen target.
  midi.alvo.reset();
  of.aviso(midi.aprendendo ? MSG_APRENDER : MSG_APRENDIDO, 5000);
  of.redesenharTudo();
}

void escolherAlvo(Oficina& of, AlvoMapa alvo) {
  auto& midi = of.est.midi;
  // Choosing a target is ignored outside learn mode.
  if (!midi.aprendendo) return;
  if (alvo.nome.empty()) alvo.nome = alvo.chave;
  of.aviso("Agora mexa no knob ou aperte a tecla para \"" + alvo.nome + "\".", 4000);
  midi.alvo = std::move(alvo);
  of.redesenharTudo();
}

std::optional<AlvoMapa> alvoDeEndereco(const Oficina& of, const std::string& endereco, const std::string& nome) {
  // The slider's range and step are copied from the control at this address; an address that
  // resolves to nothing gives nullopt.
  auto ctl = controle(of.est.p, endereco);
  if (!ctl) return std::nullopt;
  AlvoMapa a;
  a.tipo = TipoAlvoMidi::Faixa;
  a.chave = endereco;
  a.nome = nome.empty() ? ctl->nome : nome;
  a.min = ctl->min;
  a.max = ctl->max;
  a.passo = ctl->passo;
  return a;
}

AlvoMapa alvoDeBotao(const std::string& id, const std::string& nome) {
  AlvoMapa a;
  a.tipo = TipoAlvoMidi::Botao;
  a.chave = "#" + id;
  a.nome = nome;
  return a;
}

LuzControladora luzControladora(const Oficina& of) {
  // Blinking overrides everything; green needs at least one connected port.
  if (of.controladora.piscando) return LuzControladora::Branca;
  const auto& p = of.est.midi.portas;
  return p && !p->empty() ? LuzControladora::Verde : LuzControladora::Cinza;
}

}  // namespace velmo::oficina
