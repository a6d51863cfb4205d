#include "motor/motor.h"
#include "motor/tipos_grafo.h"
#include "motor/midi.h"
#include "motor/warp.h"

#include <algorithm>
#include <cmath>

namespace velmo {


namespace {
const Amostras& semAmostras() {
  static const Amostras vazio;
  return vazio;
}
double fin(double v, double padrao) { return std::isfinite(v) ? v : padrao; }
}  // namespace

Motor::Motor(Contexto& c, Aleatorio aleatorio, std::unique_ptr<Tique> tique)
    : ctx(c), al_(aleatorio), tique_(tique ? std::move(tique) : std::make_unique<TiqueManual>()) {
  const double taxa = ctx.taxa();
  auto r = std::make_shared<BufferAudio>(1, size_t(std::max(1.0, std::round(taxa))), taxa);
  for (float& x : r->canais[0]) x = float(al_.bipolar());
  ruido = r;

  mestre = ctx.criarGanho();
  mestre->ganho.definirValor(0.85f);
  cola = ctx.criarCompressor();
  cola->limiar.definirValor(-14);
  cola->razao.definirValor(2.5f);
  cola->joelho.definirValor(6);
  cola->ataque.definirValor(0.01f);
  cola->soltura.definirValor(0.2f);
  limite = ctx.criarCompressor();
  limite->limiar.definirValor(-1.5f);
  limite->razao.definirValor(20);
  limite->joelho.definirValor(0);
  limite->ataque.definirValor(0.002f);
  limite->soltura.definirValor(0.08f);
  tetoEnt = ctx.criarGanho();
  tetoEnt->ganho.definirValor(0.5f);
  teto = ctx.criarModelador();
  teto->definirCurva(curvaTeto());
  teto->definirSobreamostragem(Modelador::Sobreamostragem::Nenhuma);
  tetoSai = ctx.criarGanho();
  medidor = ctx.criarAnalisador();
  medidor->definirTamanhoFft(1024);
  mestre->conectar(*cola);
  cola->conectar(*limite);
  limite->conectar(*tetoEnt);
  tetoEnt->conectar(*teto);
  teto->conectar(*tetoSai);
  tetoSai->conectar(*medidor);
  tetoSai->conectar(ctx.destino());

  reverb = ctx.criarConvolver();
  reverb->definirNormalizar(true);
  reverb->definirBuffer(impulsoReverb(taxa, 2.4, 3.2, al_));
  auto revSai = ctx.criarGanho();
  revSai->ganho.definirValor(0.8f);
  reverb->conectar(*revSai);
  revSai->conectar(*mestre);

  eco = ctx.criarAtraso(2.0);
  ecoEnt = criarAtrasoDeUmQuantum(ctx);
  ecoEnt->conectar(*eco);
  auto ecoFiltro = ctx.criarBiquad();
  ecoFiltro->definirTipo(Biquad::Tipo::PassaBaixa);
  ecoFiltro->frequencia.definirValor(3200);
  auto ecoVolta = ctx.criarGanho();
  ecoVolta->ganho.definirValor(0.36f);
  auto ecoSai = ctx.criarGanho();
  ecoSai->ganho.definirValor(0.7f);
  eco->conectar(*ecoFiltro);
  ecoFiltro->conectar(*ecoVolta);
  ecoVolta->conectar(*eco);
  ecoFiltro->conectar(*ecoSai);
  ecoSai->conectar(*mestre);
  eco->tempo.definirValor(float(tempoNoCiclo(3 * duracaoPasso(124), taxa)));
  fixos_ = {revSai, ecoFiltro, ecoVolta, ecoSai};
}

Motor::~Motor() {
  *existe_ = false;
  tique_->parar();
  for (auto& f : fontes_) f.no->aoTerminar(nullptr);
}

double Motor::d16() const { return duracaoPasso(p_ ? p_->bpm : 124); }

grafo::BufferPtr Motor::bufferAmostra(const std::string& id) const {
  if (!am_) return nullptr;
  AmostraPtr a = am_->por(id);
  return a ? a->buffer : nullptr;
}

// --- mixagem ------------------------------------------------------------------------------

Canal& Motor::canal(const Faixa& f) {
  for (auto& [id, c] : canais_)
    if (id == f.id) return *c;
  auto c = std::make_unique<Canal>();
  c->entrada = ctx.criarGanho();
  c->duck = ctx.criarGanho();
  c->pan = ctx.criarPanner();
  c->vol = ctx.criarGanho();
  c->medidor = ctx.criarAnalisador();
  c->medidor->definirTamanhoFft(256);
  c->rev = ctx.criarGanho();
  c->rev->ganho.definirValor(0);
  c->eco = ctx.criarGanho();
  c->eco->ganho.definirValor(0);
  c->entrada->conectar(*c->duck);
  c->duck->conectar(*c->pan);
  c->pan->conectar(*c->vol);
  c->vol->conectar(*mestre);
  c->vol->conectar(*c->medidor);
  c->vol->conectar(*c->rev);
  c->rev->conectar(*reverb);
  c->vol->conectar(*c->eco);
  c->eco->conectar(*ecoEnt);
  canais_.emplace_back(f.id, std::move(c));
  return *canais_.back().second;
}

bool Motor::ativa(const std::string& fid) const {
  const Canal* c = canalSe(fid);
  return c && c->ativa;
}

const Canal* Motor::canalSe(const std::string& fid) const {
  for (auto& [id, c] : canais_)
    if (id == fid) return c.get();
  return nullptr;
}

void Motor::aplicarMix(const Projeto& p, bool imediato) {
  VELMO_DONO(dono_);
  const bool algumSolo = std::any_of(p.faixas.begin(), p.faixas.end(), [](const Faixa& f) { return f.solo; });
  const double agora = ctx.agora();
  auto set = [&](Parametro& pr, double v) { mudarParam(pr, v, imediato, agora, 0.01); };
  const double bpm = bpmSeguro(p.bpm);
  for (const Faixa& f : p.faixas) {
    // Um canal novo nasce já no valor: suavizar a partir do padrão (ganho 1) deixaria
    // uma faixa muda vazar na primeira nota.
    const bool novo = canalSe(f.id) == nullptr;
    Canal& c = canal(f);
    c.fimAuto.clear();  // o mix reescreve os valores; a automação volta a agendar
    montarRack(f, c, bpm, imediato);
    auto setCanal = [&](Parametro& pr, double v) { mudarParam(pr, v, imediato || novo, agora, 0.01); };
    c.ativa = !f.mudo && (!algumSolo || f.solo);
    setCanal(c.vol->ganho, c.ativa ? f.vol : 0);
    setCanal(c.pan->pan, f.pan);
    setCanal(c.rev->ganho, f.rev);
    setCanal(c.eco->ganho, f.eco);
  }
  for (auto& [id, c] : canais_) {
    bool existe = std::any_of(p.faixas.begin(), p.faixas.end(), [&id = id](const Faixa& f) { return f.id == id; });
    if (!existe) c->vol->ganho.alvoEm(0, agora, 0.01);
  }
  compensarLatencias(p, imediato);
  set(mestre->ganho, p.mestre);
  set(eco->tempo, tempoNoCiclo(3 * 60 / bpm / 4, ctx.taxa()));
}

void Motor::compensarLatencias(const Projeto& p, bool imediato) {
  const double taxa = ctx.taxa();
  int maior = 0;
  for (const Faixa& f : p.faixas) maior = std::max(maior, latenciaRack(f, taxa));
  latencia_ = maior;
  for (const Faixa& f : p.faixas) {
    Canal& c = canal(f);
    const int falta = maior - latenciaRack(f, taxa);
    if (falta == c.compensacao) continue;
    if (!c.compensa) {
      c.compensa = ctx.criarAtraso(std::max(1.0, 2.0 * falta / taxa));
      No& fim = c.rack.empty() ? static_cast<No&>(*c.entrada) : *c.rack.back().no->sai;
      fim.desconectar();
      fim.conectar(*c.compensa);
      c.compensa->conectar(*c.duck);
    }
    // Salto, não rampa: um atraso deslizando desafina o que passa por ele.
    c.compensa->tempo.cancelarAgendados(0);
    c.compensa->tempo.definirEm(float(falta / taxa), imediato ? 0 : ctx.agora());
    c.compensacao = falta;
  }
}

void Motor::montarRack(const Faixa& f, Canal& c, double bpm, bool imediato) {
  std::vector<const Efeito*> cadeia;
  std::string assinatura;
  if (f.efeitos)
    for (const Efeito& e : *f.efeitos)
      if (e.liga) {
        if (!cadeia.empty()) assinatura += ",";
        assinatura += e.id;
        cadeia.push_back(&e);
      }
  if (assinatura != c.assinatura || cadeia.size() != c.rack.size()) {
    c.entrada->desconectar();
    for (auto& it : c.rack) it.no->sai->desconectar();
    std::vector<Canal::Item> novo;
    for (const Efeito* e : cadeia) {
      std::unique_ptr<NoEfeito> no;
      for (auto& it : c.rack)
        if (it.no && it.id == e->id && it.no->tipo() == e->tipo) {
          no = std::move(it.no);
          break;
        }
      if (!no) no = criarEfeito(ctx, e->tipo, al_);
      novo.push_back({e->id, std::move(no), std::nullopt});
    }
    c.rack = std::move(novo);  // os nós que sobraram saem do grafo aqui
    No* ant = c.entrada.get();
    for (auto& it : c.rack) {
      ant->conectar(*it.no->ent);
      ant = it.no->sai.get();
    }
    ant->conectar(c.compensa ? static_cast<No&>(*c.compensa) : *c.duck);
    c.assinatura = assinatura;
  }
  for (size_t i = 0; i < cadeia.size(); ++i) {
    c.rack[i].no->ajustar(cadeia[i]->p, bpm, imediato);
    c.rack[i].ultimoAuto.reset();
  }
}

// --- transporte ---------------------------------------------------------------------------

void Motor::tocar(const Projeto& p, const Amostras& amostras, int desde) {
  VELMO_DONO(dono_);
  parar();
  p_ = &p;
  am_ = &amostras;
  tocando_ = true;
  fimEm_.reset();
  aplicarMix(p);
  prox_ = desde;
  tProx_ = ctx.agora() + 0.08;
  marcas_ = {{tProx_, desde}};
  if (vivo_) {
    vivo_->tocando.clear();
    vivo_->log.clear();
  } else {
    retomarAudio(p, amostras, desde, tProx_);
  }
  tique_->iniciar([this] {
    agendar();
    ctx.processarPendentes();
  });
  agendar();
}

void Motor::agendar() {
  if (!tocando_ || !p_) return;
  const Projeto& p = *p_;
  const Amostras& am = am_ ? *am_ : semAmostras();
  const double agora = ctx.agora();
  while (tocando_ && tProx_ < agora + 0.15) {
    if (vivo_) {
      if (prox_ % PASSOS == 0 && prox_ > 0 && tProx_ >= agora + antecedenciaVivo_) break;
      vivoTrocar(prox_, tProx_);
    } else if (p.loop.ligado && p.loop.fim > p.loop.ini && prox_ >= p.loop.fim * PASSOS) {
      calarAudio(tProx_);
      prox_ = p.loop.ini * PASSOS;
      retomarAudio(p, am, prox_, tProx_);
    } else if (prox_ >= p.compassos * PASSOS) {
      fimEm_ = tProx_;
      tocando_ = false;
      break;
    }
    passo(p, am, prox_, tProx_);
    marcas_.push_back({tProx_, prox_});
    prox_ += 1;
    tProx_ += duracaoPasso(p.bpm);
  }
  podarMarcas(marcas_, agora);
}

double Motor::posicao() const { return posicaoEm(marcas_, ctx.agora(), d16()); }

void Motor::parar() {
  tocando_ = false;
  tique_->parar();
  calarAudio(ctx.agora());
  for (auto& [id, c] : canais_) {
    c->duck->ganho.cancelarAgendados(0);
    c->duck->ganho.definirValor(1);
  }
}

// --- sequenciamento -----------------------------------------------------------------------

std::optional<Onde> Motor::qual(const Faixa& f, int n) const { return velmo::qual(f, n, vivo_ ? &*vivo_ : nullptr); }

void Motor::passo(const Projeto& p, const Amostras& amostras, int n, double t) {
  am_ = &amostras;
  const double d16 = duracaoPasso(p.bpm);
  if (metro_ && n % 4 == 0) clique(t, n % 16 == 0);
  for (const Faixa& f : p.faixas) {
    std::optional<ValoresAuto> va;
    if (f.autos && !vivo_) va = automatizar(p, f, n, t, d16);
    auto onde = qual(f, n);
    if (!onde) continue;
    const Clipe& cl = *onde->cl;
    Canal& c = canal(f);
    try {
      if (f.tipo == TipoFaixa::Bateria) {
        if (!cl.padrao) continue;
        const int s = ((onde->local % PASSOS) + PASSOS) % PASSOS;
        const Som som = f.som.value_or(Som{});
        const double hit = t + atrasoSwing(som.swing.value_or(0), s, d16);
        for (const Voz& v : VOZES) {
          const auto* linha = cl.padrao->voz(v.id);
          if (!linha || size_t(s) >= linha->size() || (*linha)[size_t(s)] == 0) continue;
          bateria(v.id, hit, (*linha)[size_t(s)] == 1 ? 1.0 : 0.4, *c.entrada, som);
          if (std::string_view(v.id) == "kick") bombear(p, hit);
        }
      } else if (temNotas(f)) {
        if (!cl.notas || !f.som) continue;
        const int ciclo = compassosDoPadrao(cl) * PASSOS;
        const int s = ((onde->local % ciclo) + ciclo) % ciclo;
        const Som som = va && !va->som.empty() ? somComAuto(*f.som, va->som) : *f.som;
        for (const Nota& nt : *cl.notas) {
          if (nt.t != s) continue;
          const double dur = fin(nt.d, 1) * d16 * 0.92;
          if (f.tipo == TipoFaixa::Synth) nota(som, nt.p, t, dur, nt.vel(), *c.entrada);
          else amostraNota(som, nt.p, t, dur, nt.vel(), *c.entrada);
        }
      } else if (f.tipo == TipoFaixa::Audio && onde->local == 0) {
        audio(p, f, cl, amostras, t, 0);
      }
    } catch (const grafo::ErroGrafo&) {
      // Um valor impossível numa nota não derruba a música: a nota fica muda.
    }
  }
}

void Motor::audio(const Projeto& p, const Faixa& f, const Clipe& cl, const Amostras& amostras, double t, int desde) {
  if (!cl.amostra) return;
  AmostraPtr a = amostras.por(*cl.amostra);
  if (!a || !a->buffer || a->buffer->frames() == 0) return;
  const double bpm = bpmSeguro(p.bpm);
  const double d16 = duracaoPasso(bpm);
  double bpmOrig = cl.bpmOrig.value_or(bpm);
  if (!std::isfinite(bpmOrig) || bpmOrig <= 0) bpmOrig = bpm;
  const bool ajustar = cl.ajustar.value_or(false);
  const double r = ajustar ? bpm / bpmOrig : 1.0;
  const bool warp = ajustar && cl.warp && *cl.warp != ModoWarp::Vinil && std::fabs(r - 1) > 1e-4;
  BufferPtr buf = a->buffer;
  bool esticado = false;
  // Só a versão que a edição já esticou (o agendador nunca estica); sem ela, o decodificado
  // toca na razão de andamento.
  if (warp)
    if (BufferPtr e = motor::esticadoPronto(*a, *cl.warp, r, bpmOrig, cl.offset.value_or(0))) {
      buf = e;
      esticado = true;
    }
  PlanoAudio pl = planoAudio(cl, d16, r, esticado, buf->duracao(), desde);
  if (!pl.toca) return;
  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(buf);
  src->taxaReproducao.definirValor(float(pl.taxa));
  if (cl.repetir.value_or(false)) {
    src->definirLoop(true);
    src->definirInicioLoop(0);
    src->definirFimLoop(buf->duracao());
  }
  double g = fin(cl.ganho.value_or(1), 1);
  auto env = ctx.criarGanho();
  env->ganho.definirEm(0, t);
  env->ganho.rampaLinear(float(g), t + 0.004);
  env->ganho.definirEm(float(g), std::max(t + 0.004, t + pl.resta - 0.006));
  env->ganho.rampaLinear(0, t + std::max(pl.resta, 0.004));
  src->conectar(*env);
  env->conectar(*canal(f).entrada);
  src->iniciar(t, pl.offset);
  src->parar(t + pl.resta + 0.01);
  fontes_.push_back({f.id, src});
  FonteBuffer* bruto = src.get();
  src->aoTerminar([flag = existe_, this, bruto] {
    if (!*flag) return;
    fontes_.erase(std::remove_if(fontes_.begin(), fontes_.end(), [&](const FonteAudio& x) { return x.no.get() == bruto; }),
                  fontes_.end());
  });
}

void Motor::retomarAudio(const Projeto& p, const Amostras& amostras, int n, double t) {
  for (const Faixa& f : p.faixas) {
    if (f.tipo != TipoFaixa::Audio) continue;
    const Clipe* cl = clipeEm(f, n);
    if (cl && n > cl->ini * PASSOS) {
      try {
        audio(p, f, *cl, amostras, t, n - cl->ini * PASSOS);
      } catch (const grafo::ErroGrafo&) {
      }
    }
  }
}

void Motor::calarAudio(double t) {
  for (auto& f : fontes_) {
    try {
      f.no->parar(t);
    } catch (const std::exception&) {
    }
  }
}

void Motor::bombear(const Projeto& p, double t) {
  t += atrasoFaixas();
  for (const Faixa& f : p.faixas) {
    if (!(f.duck != 0) || !std::isfinite(f.duck)) continue;
    Parametro& g = canal(f).duck->ganho;
    g.alvoEm(float(1 - 0.8 * f.duck), t, 0.006);
    g.alvoEm(1, t + 0.05, 0.07);
  }
}

void Motor::clique(double t, bool forte) {
  t += atrasoFaixas();
  auto osc = ctx.criarOscilador();
  osc->frequencia.definirValor(forte ? 1760 : 1100);
  auto g = ctx.criarGanho();
  g->ganho.definirEm(0.25f, t);
  g->ganho.rampaExponencial(0.001f, t + 0.05);
  osc->conectar(*g);
  g->conectar(*limite);
  osc->iniciar(t);
  osc->parar(t + 0.06);
}

std::optional<ValoresAuto> Motor::automatizar(const Projeto& p, const Faixa& f, int n, double tPasso, double d16) {
  Canal& c = canal(f);
  // O mixer fica depois da compensação: o som da faixa chega lá atrasado de atrasoFaixas().
  const double t = tPasso + atrasoFaixas();
  static const char* MIX[] = {"vol", "pan", "rev", "eco"};
  for (const char* k : MIX) {
    const auto* pista = f.auto_(k);
    if (!pista || pista->empty()) continue;
    auto a = alvo(f, k);
    if (!a) continue;
    const std::string_view chave = k;
    const double fator = chave == "vol" && !c.ativa ? 0.0 : 1.0;
    Parametro& pr = chave == "vol"   ? c.vol->ganho
                    : chave == "pan" ? c.pan->pan
                    : chave == "rev" ? c.rev->ganho
                                     : c.eco->ganho;
    double v0 = real(*a, *emCasa(*pista, n)) * fator, v1 = real(*a, *emCasa(*pista, n + 1)) * fator;
    if (!std::isfinite(v0) || !std::isfinite(v1)) continue;
    auto fim = std::find_if(c.fimAuto.begin(), c.fimAuto.end(), [&](auto& x) { return x.first == chave; });
    if (fim != c.fimAuto.end() && v0 == v1 && std::fabs(fim->second.first - t) < 1e-9 &&
        fim->second.second == v0) {
      fim->second.first = t + d16;  // o parâmetro já está nesse valor desde a rampa anterior
      continue;
    }
    pr.definirEm(float(v0), t);
    pr.rampaLinear(float(v1), t + d16);
    if (fim == c.fimAuto.end()) c.fimAuto.push_back({std::string(chave), {t + d16, v1}});
    else fim->second = {t + d16, v1};
  }
  auto va = valoresEm(f, n);
  if (!va) return va;
  if (f.efeitos)
    for (const auto& [id, vals] : va->fx) {
      const Efeito* e = nullptr;
      for (const Efeito& x : *f.efeitos)
        if (x.id == id && x.liga) e = &x;
      if (!e) continue;
      for (auto& it : c.rack) {
        if (it.id != id || !it.no) continue;
        Params pp = e->p;
        for (const auto& [k, v] : vals) definirParam(pp, k, v);
        if (it.ultimoAuto && *it.ultimoAuto == pp) continue;  // nada mudou desde o último passo
        it.no->ajustar(pp, bpmSeguro(p.bpm), false, tPasso);
        it.ultimoAuto = std::move(pp);
      }
    }
  return va;
}

// --- ao vivo --------------------------------------------------------------------------------

void Motor::ligarVivo(bool liga) {
  if (liga) vivo_.emplace();
  else vivo_.reset();
}

void Motor::lancar(const Faixa& f, const Clipe* cl) {
  if (!vivo_) return;
  vivo_->enfileirar(f.id, cl ? std::optional<std::string>(cl->id) : std::nullopt);
}

void Motor::vivoTrocar(int n, double t) {
  if (!vivo_) return;
  for (const std::string& fid : vivo_->trocar(n)) calarFaixa(fid, t);
}

void Motor::calarFaixa(const std::string& fid, double t) {
  for (auto& f : fontes_) {
    if (f.fid != fid) continue;
    try {
      f.no->parar(t);
    } catch (const std::exception&) {
    }
  }
}

// --- prévias --------------------------------------------------------------------------------

void Motor::ouvir(const Projeto& p, const Faixa& f, const std::string& voz) {
  aplicarMix(p);
  if (f.tipo != TipoFaixa::Bateria) return;
  const double t = ctx.agora() + 0.01;
  try {
    bateria(voz, t, 1, *canal(f).entrada, f.som.value_or(Som{}));
  } catch (const grafo::ErroGrafo&) {
  }
}

void Motor::ouvir(const Projeto& p, const Faixa& f, int midi) {
  aplicarMix(p);
  if (!temNotas(f) || !f.som) return;
  const double t = ctx.agora() + 0.01;
  const double d16 = duracaoPasso(p.bpm);
  try {
    if (f.tipo == TipoFaixa::Synth) nota(*f.som, midi, t, 2 * d16, 0.9, *canal(f).entrada);
    else amostraNota(*f.som, midi, t, 4 * d16, 0.9, *canal(f).entrada);
  } catch (const grafo::ErroGrafo&) {
  }
}

NotaViva Motor::notaViva(const Projeto& p, const Faixa& f, int midi, double vel) {
  aplicarMix(p);
  if (!f.som) return NotaViva(this, std::nullopt, false);
  const double t = ctx.agora() + 0.005;
  std::optional<NotaTocando> h;
  try {
    if (f.tipo == TipoFaixa::Sampler) h = amostraNota(*f.som, midi, t, 60, vel, *canal(f).entrada);
    else h = nota(*f.som, midi, t, 60, vel, *canal(f).entrada);
  } catch (const grafo::ErroGrafo&) {
  }
  return NotaViva(this, std::move(h), f.som->modo == ModoSampler::UmTiro);
}

void NotaViva::soltar() {
  if (!m_ || !h_ || umTiro_) return;
  m_->soltarNota(*h_);
  h_.reset();
}

void Motor::soltarNota(NotaTocando& h) {
  const double agora = ctx.agora();
  try {
    h.g->ganho.cancelarESegurar(agora);
    h.g->ganho.alvoEm(0, agora, std::max(0.005, h.solta / 4));
  } catch (const std::exception&) {
  }
  for (auto& f : h.fontes) {
    try {
      f->parar(agora + h.solta + 0.1);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace velmo
