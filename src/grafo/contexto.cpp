// O lado da thread dona: nós, ligações, fontes agendadas, contextos offline e em tempo
// real. Cada mudança vira um Comando; o offline o aplica na hora (entre quanta), o tempo
// real o põe na fila sem trava para o próximo quantum.
#include <algorithm>
#include <cmath>
#include <deque>

#include "grafo/interno.h"
#include "grafo/sem_denormais.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmo::grafo {

// Sizes the render node's input and output port lists and reserves each bus for the given channel
// capacity. Every output starts at one channel; for example, the compressor calls this with (1, 2,
// 1, 2).
void montarPortas(NoRender* n, int entradas, int capEntrada, int saidas, int capSaida) {
  n->numEntradas = entradas;
  n->numSaidas = saidas;
  n->entradas.resize(size_t(entradas));
  for (auto& e : n->entradas) e.bus.reservar(capEntrada);
  n->saidas.resize(size_t(saidas));
  for (auto& s : n->saidas) {
    s.reservar(capSaida);
    s.canais = 1;
  }
}

// ---------------------------------------------------------------------------------------
// No

No::No(Contexto& ctx, NoRender* r, int canais, ModoContagem m, Interpretacao i)
    : ctx_(&ctx), r_(r), canais_(canais), modo_(m), interp_(i) {
  // Links the render node back to its owner and copies the channel settings directly, so the
  // render side starts consistent before any command has been sent.
  r->dono = this;
  r->canais = canais;
  r->modo = m;
  r->interp = i;
}

// There are three teardown paths. An orphaned node (null context) does nothing, because the
// context already freed its render. During context destruction the render is deleted on the spot.
// Otherwise a Remover command marks it removed and unschedules it if it is a source. Its adiar()
// keeps the command alive until after the quantum, and deleting the command is what frees the
// render node.
No::~No() {
  // O nó do render só é liberado depois de sair de todas as listas do render.
  NoRender* r = r_;
  if (!ctx_) return;  // o contexto já se foi e liberou o render
  if (ctx_->destruindo_) {
    delete r;
    return;
  }
  struct Remover : Comando {
    NoRender* n;
    explicit Remover(NoRender* x) : n(x) {}
    void aplicar(Processador& m) override {
      n->removido = true;
      if (n->fonte) m.desagendar(static_cast<FonteRender*>(n));
      m.refazer = true;
    }
    bool adiar() const override { return true; }
    ~Remover() override { delete n; }
  };
  // Clears the back pointer before the render sees the removal, so finished-source handling that
  // reads `dono` gets null and avisarTerminadas skips it.
  r->dono = nullptr;
  ctx_->enviar(new Remover(r));
}

// Linear search by name over the registered parameters; returns nullptr when none matches.
Parametro* No::parametro(const std::string& nome) const {
  for (auto* p : params_)
    if (nome == p->nome()) return p;
  return nullptr;
}

int No::numeroEntradas() const { return r_->numEntradas; }
int No::numeroSaidas() const { return r_->numSaidas; }

// Uma mudança de ligações vai ao render num comando só: as arestas novas da origem e,
// se uma entrada passou da capacidade, a lista de vivas maior (vazia, só reservada).
// A dona guarda a capacidade que já pediu (`cap`): nunca lê a do render.
static void publicarLigacao(Contexto& ctx, NoRender* o, std::vector<Ligacao>* vivas = nullptr, int total = 0,
                            int* cap = nullptr) {
  // Growth rule: when the live count passes the owner-side capacity, the capacity becomes max(4,
  // 2·total). For example, total 5 with cap 4 gives cap 10. The larger vector is reserved here, on
  // the owner thread, so the render only swaps it in and never allocates.
  std::vector<Ligacao> maior;
  if (vivas && total > *cap) {
    *cap = std::max(4, total * 2);
    maior.reserve(size_t(*cap));
  }
  // Publishes a full copy of the mirror list. After the swap the render's old list sits in the
  // lambda's captures and is freed with the command.
  auto seg = o->espelhoSeguintes;
  const bool trocar = maior.capacity() > 0;
  enviarFuncao(ctx, [o, vivas, trocar, m = std::move(maior), s = std::move(seg)](Processador& mo) mutable {
    std::swap(o->seguintes, s);
    if (trocar) std::swap(*vivas, m);
    mo.refazer = true;
  });
}

// O render de um nó que conta as ligações sabe quantas ele recebe.
static void avisarEntradasLigadas(Contexto& ctx, NoRender* r, int n) {
  // Wakes the node only if it asked to wake on connection, has at least one link and is asleep;
  // refazer then rebuilds the processing order.
  enviarFuncao(ctx, [r, n](Processador& m) {
    r->entradasLigadas = n;
    if (r->acordadoLigado && n > 0 && !r->acordado) {
      m.acordar(r);
      m.refazer = true;
    }
  });
}

// Validates context and port indices before touching any state, so a throwing call leaves the
// graph unchanged.
void No::conectar(No& d, int saida, int entrada) {
  if (&d.contexto() != ctx_) throw ErroGrafo("conectar: os nós são de contextos diferentes");
  if (saida < 0 || saida >= numeroSaidas()) throw ErroGrafo("conectar: saída " + std::to_string(saida) + " não existe");
  if (entrada < 0 || entrada >= d.numeroEntradas())
    throw ErroGrafo("conectar: entrada " + std::to_string(entrada) + " não existe");
  // A repeated connection returns early, so the counters below are never bumped twice for the same
  // edge.
  for (auto& s : saidas_)
    if (s.no == &d && s.saida == saida && s.entrada == entrada) return;  // já ligado
  saidas_.push_back({&d, nullptr, saida, entrada});
  d.entradasLigadas_++;
  auto& e = d.r_->entradas[size_t(entrada)];
  e.ligacoesDono++;
  // The owner-side mirror of the render's outgoing edges; publicarLigacao ships a copy of it.
  r_->espelhoSeguintes.push_back({d.r_, nullptr, entrada, saida});
  publicarLigacao(*ctx_, r_, &e.vivas, e.ligacoesDono, &e.capDono);
  if (d.r_->contaLigacoes) avisarEntradasLigadas(*ctx_, d.r_, d.entradasLigadas_);
}

// Parameter connections count toward the parameter owner's entradasLigadas_, which keeps liberar
// from freeing that node. The mirror edge uses -1 as its input slot.
void No::conectar(Parametro& p, int saida) {
  if (&p.dono().contexto() != ctx_) throw ErroGrafo("conectar: o parâmetro é de outro contexto");
  if (saida < 0 || saida >= numeroSaidas()) throw ErroGrafo("conectar: saída " + std::to_string(saida) + " não existe");
  for (auto& s : saidas_)
    if (s.param == &p && s.saida == saida) return;
  saidas_.push_back({nullptr, &p, saida, 0});
  p.dono().entradasLigadas_++;
  ParamRender* pr = p.render();
  pr->ligacoesDono++;
  r_->espelhoSeguintes.push_back({p.dono().r_, pr, -1, saida});
  publicarLigacao(*ctx_, r_, &pr->vivas, pr->ligacoesDono, &pr->capDono);
  // The render learns the parameter's link count by value, captured now, not read later from the
  // owner field.
  enviarFuncao(*ctx_, [pr, n = pr->ligacoesDono](Processador&) { pr->ligacoes = n; });
}

// Collects matches first and only then updates counters. Each removal erases only the first
// matching mirror edge; for parameters the input slot is not compared. All removals are published
// in one command at the end.
void No::removerSaidas(const std::function<bool(const Saida&)>& filtro) {
  std::vector<Saida> fora;
  for (auto it = saidas_.begin(); it != saidas_.end();) {
    if (filtro(*it)) {
      fora.push_back(*it);
      it = saidas_.erase(it);
    } else {
      ++it;
    }
  }
  // Nothing matched: no command is sent and no liberation check is flagged.
  if (fora.empty()) return;
  for (auto& s : fora) {
    No* d = s.no ? s.no : &s.param->dono();
    d->entradasLigadas_--;
    auto& seg = r_->espelhoSeguintes;
    ParamRender* pr = s.param ? s.param->render() : nullptr;
    auto it = std::find_if(seg.begin(), seg.end(), [&](const Aresta& a) {
      return a.no == d->r_ && a.param == pr && a.saida == s.saida && (pr || a.entrada == s.entrada);
    });
    if (it != seg.end()) seg.erase(it);
    if (pr) {
      pr->ligacoesDono--;
      enviarFuncao(*ctx_, [pr, n = pr->ligacoesDono](Processador&) { pr->ligacoes = n; });
    } else {
      d->r_->entradas[size_t(s.entrada)].ligacoesDono--;
      if (d->r_->contaLigacoes) avisarEntradasLigadas(*ctx_, d->r_, d->entradasLigadas_);
    }
  }
  // Called without `vivas` because removal only lowers counts and never needs a larger list.
  publicarLigacao(*ctx_, r_);
  // A node that just lost outputs may leave others with zero inputs, so the next liberar pass must
  // look.
  ctx_->verificarLiberacao_ = true;
}

void No::desconectar() {
  removerSaidas([](const Saida&) { return true; });
}
void No::desconectarSaida(int saida) {
  if (saida < 0 || saida >= numeroSaidas()) throw ErroGrafo("desconectar: saída " + std::to_string(saida) + " não existe");
  removerSaidas([&](const Saida& s) { return s.saida == saida; });
}
// Checks that something matches before removing anything, so a failing disconnect throws without
// changing state.
void No::desconectarSe(const std::function<bool(const Saida&)>& filtro, const char* erro) {
  bool achou = false;
  for (auto& s : saidas_) achou |= filtro(s);
  if (!achou) throw ErroGrafo(std::string("desconectar: ") + erro);
  removerSaidas(filtro);
}
void No::desconectar(No& d) {
  desconectarSe([&](const Saida& s) { return s.no == &d; }, "os nós não estão ligados");
}
void No::desconectar(No& d, int saida) {
  desconectarSe([&](const Saida& s) { return s.no == &d && s.saida == saida; },
                "os nós não estão ligados por essa saída");
}
void No::desconectar(No& d, int saida, int entrada) {
  desconectarSe([&](const Saida& s) { return s.no == &d && s.saida == saida && s.entrada == entrada; },
                "os nós não estão ligados por essa saída e entrada");
}
void No::desconectar(Parametro& p) {
  desconectarSe([&](const Saida& s) { return s.param == &p; }, "o nó não está ligado a esse parâmetro");
}
void No::desconectar(Parametro& p, int saida) {
  desconectarSe([&](const Saida& s) { return s.param == &p && s.saida == saida; },
                "o nó não está ligado a esse parâmetro por essa saída");
}

// Sends a snapshot of count, mode and interpretation together, so the render never sees them
// half-updated.
void No::publicarCanais() {
  NoRender* r = r_;
  enviarFuncao(*ctx_, [r, c = canais_, m = modo_, i = interp_](Processador& mo) {
    r->canais = c;
    r->modo = m;
    r->interp = i;
  });
}
// Range check first, then the node's own limits; the value is stored only after both pass.
void No::definirCanais(int n) {
  if (n < 1 || n > MAX_CANAIS) throw ErroGrafo("número de canais fora do intervalo (1 a " + std::to_string(MAX_CANAIS) + ")");
  validarCanais(n, modo_);
  canais_ = n;
  publicarCanais();
}
void No::definirModoContagem(ModoContagem m) {
  validarCanais(canais_, m);
  modo_ = m;
  publicarCanais();
}
void No::definirInterpretacao(Interpretacao i) {
  interp_ = i;
  publicarCanais();
}
// A nonzero limiteCanais_ caps the count and rejects Max mode (the compressor sets 2, which still
// allows MaxLimitado). With canaisFixos_, any change of count or mode throws.
void No::validarCanais(int n, ModoContagem m) const {
  if (limiteCanais_ && (n > limiteCanais_ || m == ModoContagem::Max))
    throw ErroGrafo(std::string("este nó aceita no máximo ") + std::to_string(limiteCanais_) + " canais");
  if (canaisFixos_ && (n != canais_ || m != modo_)) throw ErroGrafo("a contagem de canais deste nó é fixa");
}

// ---------------------------------------------------------------------------------------
// NoFonte

bool NoFonte::terminou() const {
  // The acquire load pairs with the render's store of the finished flag.
  return static_cast<FonteRender*>(r_)->terminouAtomico.load(std::memory_order_acquire);
}

// Offset 0 and duration -1 are passed for a plain start.
void NoFonte::iniciar(double quando) { iniciarInterno(quando, 0, -1); }

// Rejects non-finite or negative times and a second start. The start frame is ceil(t·rate − 1e-9):
// with t = 0.5 at 44100 this gives 22050, and the epsilon stops float noise just above 22050 from
// becoming 22051. The result is clamped to the render's current frame.
void NoFonte::iniciarInterno(double quando, double offset, double duracao) {
  if (!std::isfinite(quando) || quando < 0) throw ErroGrafo("iniciar: tempo inválido");
  if (iniciado_) throw ErroGrafo("iniciar: a fonte já foi iniciada");
  iniciado_ = true;
  const double sr = ctx_->taxa();
  auto* s = static_cast<FonteRender*>(r_);
  // Kept on the owner side so owner code can read the start time without touching render state.
  s->inicioDono = quando;
  enviarFuncao(*ctx_, [s, quando, offset, duracao, sr](Processador& m) {
    const uint64_t agora = m.frame.load(std::memory_order_relaxed);
    double fi = std::ceil(quando * sr - 1e-9);
    s->frameInicio = std::max<uint64_t>(agora, uint64_t(std::max(0.0, fi)));
    // Como a implementação de referência: iniciada num tempo que já passou, a fonte começa
    // agora, do começo (oscilador na fase 0, buffer no offset), não onde estaria.
    s->inicio = quando * sr < double(agora) ? double(agora) / sr : quando;
    s->aoIniciar(offset, duracao, m);
    if (!s->agendada) {
      s->agendada = true;
      m.agendar(s);
    }
  });
  // Starting changes liberation eligibility, since liberar frees unstarted sources but not started
  // ones.
  ctx_->verificarLiberacao_ = true;
}

// Can be called repeatedly; each call replaces the stop frame. The effective end is the earlier of
// the stop frame and the natural end.
void NoFonte::parar(double quando) {
  if (!std::isfinite(quando) || quando < 0) throw ErroGrafo("parar: tempo inválido");
  if (!iniciado_) throw ErroGrafo("parar: a fonte não foi iniciada");
  const double sr = ctx_->taxa();
  auto* s = static_cast<FonteRender*>(r_);
  enviarFuncao(*ctx_, [s, quando, sr](Processador& m) {
    const uint64_t agora = m.frame.load(std::memory_order_relaxed);
    double ff = std::ceil(quando * sr - 1e-9);
    s->fim = quando;
    s->frameFimParada = std::max<uint64_t>(agora, uint64_t(std::max(0.0, ff)));
    s->frameFim = std::min(s->frameFimParada, s->frameFimNatural);
  });
}

// ---------------------------------------------------------------------------------------
// Contexto

Contexto::Contexto(double taxa, int canais, bool tempoReal)
    : taxa_(taxa), tempoReal_(tempoReal), proc_(std::make_unique<Processador>(taxa, tempoReal)) {
  // Rate and channel limits are checked after proc_ is built in the initializer list; a throw here
  // destroys it normally.
  if (!(taxa >= 3000 && taxa <= 768000)) throw ErroGrafo("taxa de amostragem fora do intervalo (3000 a 768000 Hz)");
  if (canais < 1 || canais > MAX_CANAIS) throw ErroGrafo("número de canais do destino fora do intervalo");
  // Reserved up front so applying commands does not grow the list early on.
  proc_->aplicados.reserve(4096);
  reservar(64);
  // The destination is created through the same registration path, and the processor keeps its
  // render node as the output.
  destino_ = registrar<Destino>(*this, canais);
  proc_->destino = destino_->render();
}

// destruindo_ is set first, so node destructors and enviar calls made during teardown delete
// directly instead of queuing. Then every command holder is emptied: the return queue, deferred
// commands, overflow, the input queue and applied commands.
Contexto::~Contexto() {
  destruindo_ = true;
  drenarRetorno();
  for (auto* c : adiados_) delete c;
  adiados_.clear();
  for (auto* c : transbordo_) delete c;
  transbordo_.clear();
  Comando* c;
  while (proc_->entrada.tirar(c)) delete c;
  for (auto* a : proc_->aplicados) delete a;
  proc_->aplicados.clear();
  // Nós que alguém ainda segure ficam órfãos: o render deles é liberado agora e o
  // destrutor deles, mais tarde, não toca mais no contexto.
  for (auto& n : nos_) {
    // A use count above 1 means someone outside the context still holds the node. It becomes an
    // orphan: its render is deleted here and its own destructor later sees a null context.
    if (n.use_count() > 1) {
      delete n->r_;
      n->r_ = nullptr;
      n->ctx_ = nullptr;
    }
  }
  nos_.clear();
  if (destino_) {
    delete destino_->r_;
    destino_->r_ = nullptr;
    destino_->ctx_ = nullptr;
  }
  destino_.reset();
}

// The render frame converted to seconds with the context rate.
double Contexto::agora() const { return double(proc_->frame.load(std::memory_order_acquire)) / taxa_; }

// The capacity doubles from at least 64 until it covers n; for example, 64 with n = 200 gives 128,
// then 256. All lists are allocated here and swapped in by the render thread. Only roots, pending
// sources and terminadasAtraso are copied over; the rest are rebuilt because refazer is set.
void Contexto::reservar(size_t n) {
  if (n <= capacidade_) return;
  size_t cap = std::max<size_t>(64, capacidade_ * 2);
  while (cap < n) cap *= 2;
  capacidade_ = cap;
  struct Listas {
    std::vector<NoRender*> raizes, vivos, pilha, atrasos, nosRamos, fecho;
    std::vector<Processador::Ramo> ramos, ramosLado[2];
    std::vector<uint32_t> cursorRamo;
    std::vector<Passo> ordem;
    std::vector<FonteRender*> pendentes, atraso, retidas;
  };
  Listas l;
  l.raizes.reserve(cap);
  l.vivos.reserve(cap);
  l.pilha.reserve(cap);
  l.atrasos.reserve(cap);
  l.nosRamos.reserve(cap);
  l.fecho.reserve(cap);
  l.ramos.reserve(cap);
  l.ramosLado[0].reserve(cap);
  l.ramosLado[1].reserve(cap);
  l.cursorRamo.reserve(cap);
  l.ordem.reserve(2 * cap + 2);
  l.pendentes.reserve(cap);
  l.atraso.reserve(cap);
  l.retidas.reserve(cap);
  enviarFuncao(*this, [l = std::move(l)](Processador& m) mutable {
    l.raizes.assign(m.raizes.begin(), m.raizes.end());
    l.pendentes.assign(m.pendentes.begin(), m.pendentes.end());
    l.atraso.assign(m.terminadasAtraso.begin(), m.terminadasAtraso.end());
    std::swap(m.raizes, l.raizes);
    std::swap(m.vivos, l.vivos);
    std::swap(m.pilha, l.pilha);
    std::swap(m.atrasos, l.atrasos);
    // A divisão em ramos é refeita no próximo quantum (refazer), antes de ser lida.
    m.desfazerDivisao();
    std::swap(m.nosRamos, l.nosRamos);
    std::swap(m.fecho, l.fecho);
    std::swap(m.ramos, l.ramos);
    std::swap(m.ramosLado[0], l.ramosLado[0]);
    std::swap(m.ramosLado[1], l.ramosLado[1]);
    std::swap(m.cursorRamo, l.cursorRamo);
    std::swap(m.ordem, l.ordem);
    std::swap(m.pendentes, l.pendentes);
    std::swap(m.terminadasAtraso, l.atraso);
    std::swap(m.retidas, l.retidas);
    m.refazer = true;
  });
}

// Offline, the command runs immediately; commands whose adiar() is true stay alive until
// aposQuantum, the rest are deleted at once. In real time, the return queue is drained, the
// overflow is flushed in FIFO order, and a new command goes behind any remaining overflow even if
// the queue has room, so commands are never reordered.
void Contexto::enviar(Comando* c) {
  VELMO_DONO(dono_);
  if (destruindo_) {
    delete c;
    return;
  }
  if (!tempoReal_) {
    c->aplicar(*proc_);
    if (c->adiar()) adiados_.push_back(c);
    else delete c;
    return;
  }
  drenarRetorno();
  while (!transbordo_.empty() && proc_->entrada.empurrar(transbordo_.front())) transbordo_.pop_front();
  if (!transbordo_.empty() || !proc_->entrada.empurrar(c)) transbordo_.push_back(c);
}

// Collects returned commands first and deletes them last, after finished sources have been read.
void Contexto::drenarRetorno() {
  // Os comandos de volta são destruídos só depois de as fontes terminadas serem lidas:
  // um comando pode liberar uma fonte cujo ponteiro ainda esteja nessa fila.
  std::vector<Comando*> volta;
  Comando* c;
  while (proc_->retorno.tirar(c)) volta.push_back(c);
  FonteRender* s;
  while (proc_->terminadas.tirar(s)) terminadasLidas_.push_back(s->dono);
  for (auto* x : volta) delete x;
}

// As fontes que o render deu por terminadas: marcadas e com o onended chamado, aqui na
// thread dona. A lista é trocada antes: um onended pode criar e terminar outras fontes.
// Diz se havia alguma.
bool Contexto::avisarTerminadas() {
  // Moved out and cleared, so sources finishing inside a callback land in a fresh list for the
  // next call.
  auto lidas = std::move(terminadasLidas_);
  terminadasLidas_.clear();
  bool alguma = false;
  for (No* n : lidas) {
    if (!n) continue;
    alguma = true;
    auto* f = static_cast<NoFonte*>(n);
    f->terminado_ = true;
    if (f->aoTerminar_) {
      // The callback is copied before calling, so it can replace or clear aoTerminar_ without
      // destroying the function that is running.
      auto cb = f->aoTerminar_;
      cb();
    }
  }
  return alguma;
}

// Owner-thread housekeeping: drain the return queue, retry the overflow in real time, deliver
// onended, then free anything that became unreachable.
void Contexto::processarPendentes() {
  drenarRetorno();
  if (tempoReal_) {
    while (!transbordo_.empty() && proc_->entrada.empurrar(transbordo_.front())) transbordo_.pop_front();
  }
  if (avisarTerminadas()) verificarLiberacao_ = true;
  if (verificarLiberacao_) liberar();
}

// Repeats until a full pass removes nothing, because removing one node can drop another's incoming
// count to zero. Only nodes held solely by nos_ are candidates. Sources go when finished or never
// started; other nodes go when they have no incoming links and the render reports them dormant.
void Contexto::liberar() {
  verificarLiberacao_ = false;
  bool mudou = true;
  while (mudou) {
    mudou = false;
    for (size_t i = 0; i < nos_.size();) {
      No* n = nos_[i].get();
      bool sai = false;
      if (n != destino_.get() && nos_[i].use_count() == 1) {
        if (n->r_->fonte) {
          auto* f = static_cast<NoFonte*>(n);
          sai = f->terminado_ || !f->iniciado_;
        } else {
          sai = n->entradasLigadas_ == 0 && n->r_->dormente.load(std::memory_order_relaxed);
        }
      }
      if (sai) {
        // Drops this node's own outputs; the counters of its targets fall as a result.
        n->desconectar();
        // Uma fonte terminada pode ainda receber ligações nos seus parâmetros.
        if (n->entradasLigadas_ > 0)
          for (auto& o : nos_)
            if (o.get() != n)
              o->removerSaidas([&](const No::Saida& s) { return s.no == n || (s.param && &s.param->dono() == n); });
        // Swap-and-pop; i is not advanced, so the moved element is examined next.
        nos_[i] = std::move(nos_.back());
        nos_.pop_back();
        mudou = true;
      } else {
        ++i;
      }
    }
  }
  // Cleared again because the removals above set the flag during the loop.
  verificarLiberacao_ = false;
}

// Runs after every offline quantum. Deferred commands are freed here once the render has moved
// past them.
void Contexto::aposQuantum() {
  // Offline: libera os comandos adiados e cuida das fontes terminadas.
  for (auto* c : adiados_) delete c;
  adiados_.clear();
  FonteRender* s;
  bool alguma = false;
  while (proc_->terminadas.tirar(s)) {
    terminadasLidas_.push_back(s->dono);
    alguma = true;
  }
  if (alguma || !terminadasLidas_.empty()) {
    avisarTerminadas();
    liberacoesPendentes_ = true;
  }
  // A varredura de liberação custa O(nós): no offline, no máximo a cada ~0,2 s de áudio.
  if (++quantaDesdeLiberacao_ >= 256 && (liberacoesPendentes_ || verificarLiberacao_)) {
    quantaDesdeLiberacao_ = 0;
    liberacoesPendentes_ = false;
    liberar();
  }
}

// ---------------------------------------------------------------------------------------
// Offline

ContextoOffline::ContextoOffline(int canais, size_t frames, double taxa)
    : Contexto(taxa, canais, false), frames_(frames), canais_(canais) {
  if (frames == 0) throw ErroGrafo("o contexto offline precisa de pelo menos 1 frame");
#if defined(__GLIBC__)
  // Um render cria e libera milhares de nós: sem isto a glibc devolve ao sistema o topo
  // do heap a cada liberação grande e cada nó novo paga páginas novas (zeradas pelo
  // núcleo). A memória liberada fica para reúso no processo.
  static std::once_flag uma;
  // Applied once per process, whatever the number of offline contexts.
  std::call_once(uma, [] { mallopt(M_TRIM_THRESHOLD, 256 << 20); });
#endif
  // Allocated up front; renderizar takes it on the first call and allocates a new one on later
  // calls.
  saida_ = std::make_shared<BufferAudio>(size_t(canais_), frames_, taxa_);
}
ContextoOffline::~ContextoOffline() = default;

// A referência suspende no limite de quantum em ou depois do frame de t, contado para
// baixo (o navegador trunca t·taxa: 6912,96 suspende em 6912).
uint64_t frameDaSuspensao(double t, double taxa) {
  // A frame already on a quantum boundary stays put; any other frame rounds up to the next
  // boundary. The 1e-9 keeps an exact quotient from rounding up through float error.
  const double fr = std::floor(t * taxa);
  return uint64_t(std::ceil(fr / QUANTUM - 1e-9)) * QUANTUM;
}

void ContextoOffline::suspenderEm(double t, std::function<void()> f) {
  if (!std::isfinite(t) || t < 0) throw ErroGrafo("suspenderEm: tempo inválido");
  const uint64_t frame = frameDaSuspensao(t, taxa_);
  if (frame >= frames_) throw ErroGrafo("suspenderEm: o tempo está além do fim do render");
  // Throws if the frame is beyond the end or already rendered. The stable sort keeps registration
  // order among equal frames, so callbacks registered for the same time run in that order.
  if (frame < proc_->frame.load()) throw ErroGrafo("suspenderEm: o tempo já passou");
  suspensoes_.emplace_back(frame, std::move(f));
  std::stable_sort(suspensoes_.begin(), suspensoes_.end(), [](auto& a, auto& b) { return a.first < b.first; });
}

BufferPtr ContextoOffline::renderizar(const std::function<void(double)>& progresso) {
  SemDenormais semDenormais;
  auto out = saida_ ? std::move(saida_) : std::make_shared<BufferAudio>(size_t(canais_), frames_, taxa_);
  saida_.reset();
  std::vector<float> bloco(size_t(canais_) * QUANTUM);
  std::vector<float*> ptr(static_cast<size_t>(canais_));
  for (int c = 0; c < canais_; ++c) ptr[size_t(c)] = bloco.data() + size_t(c) * QUANTUM;
  uint64_t f = proc_->frame.load();
  uint64_t ultimoProgresso = 0;
  if (paralelo_ && !proc_->ajudante) proc_->ajudante = Ajudante::criarSeUtil();
  // Forces a fresh processing order, since commands may have changed the graph since the last
  // render.
  proc_->refazer = true;
  // A ajudante só vive durante o render: parada ao sair, mesmo por exceção.
  struct Parar {
    Processador& m;
    ~Parar() {
      if (m.ajudante) m.ajudante->parar();
      m.desfazerDivisao();
      m.ajudante.reset();
    }
  } parar{*proc_};
  while (f < frames_) {
    // Each callback is removed before it runs, so it may register another suspension for the
    // current frame, which this loop then also runs before the quantum.
    while (!suspensoes_.empty() && suspensoes_.front().first <= f) {
      auto fn = std::move(suspensoes_.front().second);
      suspensoes_.erase(suspensoes_.begin());
      if (fn) fn();
    }
    proc_->quantum(ptr.data(), canais_);
    // The last quantum may overrun the length; only the frames up to frames_ are copied.
    const size_t n = std::min<size_t>(QUANTUM, frames_ - f);
    for (int c = 0; c < canais_; ++c)
      std::memcpy(out->canais[size_t(c)].data() + f, ptr[size_t(c)], n * sizeof(float));
    f += QUANTUM;
    aposQuantum();
    // Reports at most once per second of audio, with the fraction capped at 1.
    if (progresso && f - ultimoProgresso >= uint64_t(taxa_)) {
      ultimoProgresso = f;
      progresso(double(std::min<uint64_t>(f, frames_)) / double(frames_));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Tempo real

ContextoTempoReal::ContextoTempoReal(std::unique_ptr<Dispositivo> disp, double taxa, int canais, int framesPorBuffer)
    : Contexto(taxa, canais, true), disp_(std::move(disp)), canais_(canais) {
  // One quantum of planar scratch, with per-channel pointers into it.
  bloco_.assign(size_t(canais) * QUANTUM, 0.0f);
  ptr_.resize(size_t(canais));
  for (int c = 0; c < canais; ++c) ptr_[size_t(c)] = bloco_.data() + size_t(c) * QUANTUM;
  std::string erro;
  if (!disp_ || !disp_->abrir(canais, taxa, framesPorBuffer,
                              [this](float* x, const float* e, int n) { callback(x, e, n); }, erro))
    throw ErroGrafo("não foi possível abrir a saída de áudio: " + erro);
}

ContextoTempoReal::~ContextoTempoReal() {
  if (disp_) disp_->parar();
  disp_.reset();
}

bool ContextoTempoReal::iniciar(std::string& erro) { return disp_->iniciar(erro); }
void ContextoTempoReal::parar() { disp_->parar(); }
double ContextoTempoReal::latenciaSaida() const { return disp_->latenciaSegundos(); }

// Bridges device buffers of any size to fixed quanta. usados_ counts the frames of the current
// quantum already handed out; a new quantum is rendered only when it is exhausted. The output is
// interleaved frame by frame. Input is delivered with the frame count from before this buffer, and
// the counter then advances by `frames`.
void ContextoTempoReal::callback(float* x, const float* entrada, int frames) {
  SemDenormais semDenormais;
  const int64_t quadro = quadro_.load(std::memory_order_relaxed);
  if (entrada)
    if (ConsumidorEntrada* c = entrada_.load(std::memory_order_acquire))
      c->entrada(entrada, frames, disp_->canaisEntrada(), quadro);
  int feito = 0;
  while (feito < frames) {
    if (usados_ >= QUANTUM) {
      proc_->quantum(ptr_.data(), canais_);
      usados_ = 0;
    }
    const int n = std::min(QUANTUM - usados_, frames - feito);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < canais_; ++c) x[size_t(feito + i) * size_t(canais_) + size_t(c)] = ptr_[size_t(c)][usados_ + i];
    usados_ += n;
    feito += n;
  }
  quadro_.store(quadro + frames, std::memory_order_release);
}

// Keeps the settings and callback and always reports success; the buffer size is ignored.
bool DispositivoFalso::abrir(int canais, double taxa, int, Callback cb, std::string&) {
  canais_ = canais;
  taxa_ = taxa;
  cb_ = std::move(cb);
  return true;
}

}  // namespace velmo::grafo
