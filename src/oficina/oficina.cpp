/*
 * Implements the workspace core. Every project edit goes through `mudar` (history mark, edit, warp
 * warming, engine mix, deferred redraw, autosave schedule), through `deslizar` for drags, or
 * through `fotoGesto`/`terminarGesto` for pointer gestures. The `mudando_` counter makes redraw
 * requests collect in `sujas_` until the outer `mudar` finishes. The engine is created only on
 * demand, in `garantirAudio`, and receives the mix again whenever the project changes. Two timers
 * drive the delayed autosave and the hiding of notices.
 */
#include "oficina/oficina.h"

#include "oficina/transporte.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

namespace velmo::oficina {

Oficina::Oficina(Vista& vista, Relogio& relogio, Audio audio, Armazem* armazem, Trabalhos* trabalhos)
    : vista_(vista), relogio_(relogio), trabalhos_(trabalhos), audio_(std::move(audio)), armazem_(armazem) {
  // Without an external job runner, the core owns a `TrabalhosEmThreads` built on the clock.
  if (!trabalhos_) {
    trabalhosProprios_ = std::make_unique<TrabalhosEmThreads>(relogio);
    trabalhos_ = trabalhosProprios_.get();
  }
  // These callbacks capture `this`, and the timers are members, so their lifetime is tied to this
  // object.
  tAutoSalvar_ = relogio.criar([this] { autoSalvar(); });
  tAviso_ = relogio.criar([this] {
    avisoVisivel_ = false;
    vista_.esconderAviso();
  });
  registrarAcoesPadrao(*this);
}

Oficina::~Oficina() {
  // Trabalhos no meio: cancelados e esperados, sem voltar para uma oficina que some.
  if (exportacao.atual) exportacao.atual->abandonar();
  if (masterizacao.atual) masterizacao.atual->abandonar();
  for (auto& p : esticar.pedidos) p.trabalho->abandonar();
  if (importacao.atual) importacao.atual->abandonar();
  for (auto& t : gravacao.montando) t->abandonar();
}

// --- ciclo de mudança --------------------------------------------------------------

void Oficina::redesenhar(const Sujas& s) {
  VELMO_DONO(dono_);
  sujas_.juntar(s);
  // Inside a `mudar`, requests only accumulate; the outer `mudar` calls this again after
  // decrementing the counter.
  if (mudando_ > 0 || sujas_.vazia()) return;
  // The set is moved out and reset before the view runs, so requests the view makes while
  // redrawing start a fresh set.
  Sujas agora = std::move(sujas_);
  sujas_ = {};
  vista_.redesenhar(agora);
}

void Oficina::mudar(const std::function<void(Projeto&)>& fn, OpcoesMudar op) {
  VELMO_DONO(dono_);
  // The snapshot is taken before `fn` runs, so an undo returns to the state before this edit.
  if (op.historico) historia.marcar(est.p);
  ++mudando_;
  fn(est.p);
  aquecerWarps(*this);
  if (motor_) motor_->aplicarMix(est.p);
  --mudando_;
  redesenhar(op.redesenhar);
  agendarAutoSalvar();
}

void Oficina::deslizar(const std::function<void(Projeto&)>& fn) {
  VELMO_DONO(dono_);
  // Only the first slide of a drag marks history. The flag stays set until `terminarDeslize`, so
  // every slide in between belongs to the same undo step.
  if (!est.deslizando) {
    historia.marcar(est.p);
    est.deslizando = true;
  }
  fn(est.p);
  if (motor_) motor_->aplicarMix(est.p);
  agendarAutoSalvar();
}

void Oficina::terminarDeslize(Sujas s) {
  est.deslizando = false;
  redesenhar(s);
}

std::string Oficina::fotoGesto() const { return textoProjeto(est.p); }

void Oficina::terminarGesto(std::string foto, bool mudou, Sujas s) {
  // `foto` comes from `fotoGesto` before the gesture and is pushed only when something changed.
  // The empty `mudar` afterwards, without history, applies the mix, redraws and schedules the
  // autosave.
  if (!mudou) return;
  historia.empurrar(std::move(foto));
  mudar([](Projeto&) {}, OpcoesMudar{false, std::move(s)});
}

void Oficina::agendarAutoSalvar() { tAutoSalvar_->disparar(ESPERA_AUTOSALVAR_MS); }

bool Oficina::autoSalvarPendente() const { return tAutoSalvar_->ativo(); }

void Oficina::autoSalvar() {
  // Stopping the timer first means a direct call, as in `trocarProjeto`, replaces any pending
  // save.
  tAutoSalvar_->parar();
  // Nothing is saved without a store, without a project, or while saving is turned off.
  if (!armazem_ || !est.temProjeto || salvamento_.desligado) return;
  // Uma falha é dita uma vez (e a volta também); o próximo salvamento tenta de novo.
  const bool gravou = armazem_->guardarAtual(textoProjeto(est.p), est.amostras);
  const std::string txt = avisoDoSalvamento(salvamento_, gravou, armazem_->ultimoErro());
  if (!txt.empty()) aviso(txt, 10000);
}

// --- aviso ----------------------------------------------------------------------

void Oficina::aviso(const std::string& txt, int ms) {
  // The text and the visible flag are kept for `textoAviso`/`avisoVisivel`; the timer hides the
  // notice after `ms`.
  avisoTexto_ = txt;
  avisoVisivel_ = true;
  vista_.mostrarAviso(txt);
  tAviso_->disparar(ms);
}

void Oficina::esconderAviso() {
  tAviso_->parar();
  avisoVisivel_ = false;
  vista_.esconderAviso();
}

// --- áudio ----------------------------------------------------------------------

MotorOficina* Oficina::garantirAudio() {
  VELMO_DONO(dono_);
  if (!motor_) {
    // Without a factory or with a failed creation, the error is recorded and null is returned;
    // `avisoSemSaida` shows it.
    if (!audio_.criarMotor) {
      erroAudio_ = "este programa foi montado sem motor de áudio";
      return nullptr;
    }
    std::string erro;
    motor_ = audio_.criarMotor(est.amostras, erro);
    if (!motor_) {
      erroAudio_ = erro.empty() ? "nenhuma saída de áudio" : erro;
      return nullptr;
    }
    erroAudio_.clear();
    // A new engine receives the current project and live mode once here; later edits reach it
    // through `mudar` and `deslizar`.
    if (est.temProjeto) motor_->aplicarMix(est.p);
    if (est.aoVivo) motor_->ligarVivo(true);
  }
  // `retomar` runs on every call, including when the engine already exists.
  motor_->retomar();
  return motor_.get();
}

void Oficina::avisoSemSaida() {
  std::string e = erroAudio_;
  // Capitalises only an ASCII lowercase first letter: "nenhuma saída de áudio" becomes "Nenhuma
  // saída de áudio. Editar, ...".
  if (!e.empty() && e[0] >= 'a' && e[0] <= 'z') e[0] = char(e[0] - 'a' + 'A');
  aviso(e + ". Editar, salvar e exportar continuam funcionando.", 5000);
}

Decodificado Oficina::decodificar(const Bytes& bytes) const {
  if (!audio_.decodificar) return {nullptr, "Não há decodificador de áudio neste programa."};
  // O decodificador recebe os bytes por referência constante: os da amostra ficam intactos.
  return audio_.decodificar(bytes);
}

AmostraPtr Oficina::amostraDecodificada(const std::string& id, const std::string& nome, BytesPtr bytes,
                                        std::string* erro) {
  // A missing buffer or a failed decode returns null, and the message is written only when `erro`
  // is given.
  if (!bytes) {
    if (erro) *erro = "Amostra sem dados.";
    return nullptr;
  }
  Decodificado d = decodificar(*bytes);
  if (!d.buffer) {
    if (erro) *erro = d.erro;
    return nullptr;
  }
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = nome;
  a->bytes = std::move(bytes);
  a->buffer = d.buffer;
  if (audio_.picos) a->picos = audio_.picos(*d.buffer);
  return a;
}

// --- consultas ------------------------------------------------------------------

Faixa* Oficina::faixa(const std::string& id) {
  for (auto& f : est.p.faixas)
    if (f.id == id) return &f;
  return nullptr;
}

Clipe* Oficina::clipeSel() {
  if (!est.sel.f || !est.sel.c) return nullptr;
  Faixa* f = faixa(*est.sel.f);
  if (!f) return nullptr;
  // Looks among the track's clips first, then among its live slots, skipping empty slots.
  for (auto& c : f->clipes)
    if (c.id == *est.sel.c) return &c;
  if (f->vivo)
    for (auto& s : *f->vivo)
      if (s && s->id == *est.sel.c) return &*s;
  return nullptr;
}

void Oficina::selecionarPrimeira() {
  // Clears the selection, then selects the first track and its first clip, if there are any.
  est.sel = {};
  if (est.p.faixas.empty()) return;
  const Faixa& f = est.p.faixas.front();
  est.sel.f = f.id;
  if (!f.clipes.empty()) est.sel.c = f.clipes.front().id;
}

// --- projetos -------------------------------------------------------------------

void Oficina::trocarProjeto(Projeto p, const std::string& msg, std::vector<AmostraPtr> amostras) {
  // Stops playback first. The old project becomes an undo step only if one existed, and the new
  // samples are added to the existing collection without clearing it.
  parar(*this);
  if (est.temProjeto) historia.marcar(est.p);
  est.p = std::move(p);
  est.temProjeto = true;
  for (auto& a : amostras) est.amostras.inserir(std::move(a));
  selecionarPrimeira();
  est.pos = 0;
  est.inicioPlay = 0;
  if (motor_) motor_->aplicarMix(est.p);
  redesenharTudo();
  // Saves right away instead of waiting for the timer.
  autoSalvar();
  aviso(msg);
}

void Oficina::desfazer(bool refazer) {
  // Empty when there is no step to undo or redo; the project is then left untouched.
  auto r = refazer ? historia.refazer(est.p) : historia.desfazer(est.p);
  if (!r) {
    aviso(refazer ? MSG_NADA_REFAZER : MSG_NADA_DESFAZER);
    return;
  }
  est.p = std::move(*r);
  if (motor_) motor_->aplicarMix(est.p);
  redesenharTudo();
  agendarAutoSalvar();
}

void Oficina::iniciar() {
  std::optional<Projeto> restaurado;
  std::string avisoInicial;
  if (armazem_) {
    if (auto r = armazem_->lerAtual()) {
      try {
        Projeto p = projetoDeTexto(r->projeto);
        for (auto& s : r->amostras)
          if (auto a = amostraDecodificada(s.id, s.nome, s.bytes, nullptr)) est.amostras.inserir(std::move(a));
        restaurado = std::move(p);
      } catch (...) {
        // Registro ilegível: começa pela demo, com o registro guardado à parte.
        est.amostras = Amostras{};
        avisoInicial = guardarRegistroIlegivel(*armazem_, salvamento_);
      }
    }
  }
  // Falls back to the demo when there is no store, nothing is stored, or the record could not be
  // read.
  est.p = restaurado ? std::move(*restaurado) : projetoDemo();
  est.temProjeto = true;
  if (armazem_) armazem_->jaGravadas(est.amostras);
  if (motor_) motor_->aplicarMix(est.p);
  selecionarPrimeira();
  redesenharTudo();
  // A notice from an unreadable record stays for 20 seconds.
  if (!avisoInicial.empty()) aviso(avisoInicial, 20000);
}

}  // namespace velmo::oficina
