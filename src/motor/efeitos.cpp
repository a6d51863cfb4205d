#include "motor/efeitos.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "motor/agenda.h"
#include "projeto/efeitos_tabela.h"

namespace velmo {

using namespace grafo;

void mudarParam(Parametro& p, double v, bool imediato, double quando, double tc) {
  if (!std::isfinite(v)) return;
  if (imediato) p.definirEm(float(v), 0);
  else p.alvoEm(float(v), quando, tc);
}

NoEfeito::NoEfeito(Contexto& ctx, std::string tipo) : ctx_(ctx), tipo_(std::move(tipo)) {
  ent = ctx.criarGanho();
  sai = ctx.criarGanho();
}

NoEfeito::~NoEfeito() {
  // Um efeito que sai do rack não deve seguir soando nem preso ao grafo (o LFO nunca para sozinho).
  for (auto& n : nos_) {
    try {
      if (auto* f = dynamic_cast<NoFonte*>(n.get()); f && f->iniciado()) f->parar();
      n->desconectar();
    } catch (const std::exception&) {
    }
  }
  try {
    ent->desconectar();
    sai->desconectar();
  } catch (const std::exception&) {
  }
}

void NoEfeito::ajustar(const Params&, double, bool, std::optional<double>) {}

double NoEfeito::inicio(bool imediato, std::optional<double> quando) const {
  if (imediato) return 0;
  return quando.value_or(ctx_.agora());
}

double NoEfeito::num(const Params& p, const std::string& nome) const {
  if (const ValorParam* v = param(p, nome))
    if (auto* d = std::get_if<double>(v); d && std::isfinite(*d)) return *d;
  const ParamEfeito* pe = paramEfeito(tipo_, nome);
  return pe ? pe->padrao : 0;
}

std::string NoEfeito::escolha(const Params& p, const std::string& nome) const {
  if (const ValorParam* v = param(p, nome))
    if (auto* s = std::get_if<std::string>(v)) return *s;
  const ParamEfeito* pe = paramEfeito(tipo_, nome);
  return pe ? pe->padraoTexto : "";
}

namespace {

constexpr double TC = 0.015;

// Latências que o grafo não compensa (as mesmas do navegador): o pré-atraso de 6 ms do
// compressor e os filtros da sobreamostragem 2x do modelador.
int latenciaCompressor(double taxa) { return int(0.006f * float(taxa)); }
constexpr int LATENCIA_SOBREAMOSTRAGEM = 128;


struct Eq : NoEfeito {
  std::shared_ptr<Biquad> hp, grave, medio, agudo;
  Eq(Contexto& c) : NoEfeito(c, "eq") {
    hp = c.criarBiquad();
    hp->definirTipo(Biquad::Tipo::PassaAlta);
    grave = c.criarBiquad();
    grave->definirTipo(Biquad::Tipo::PrateleiraBaixa);
    grave->frequencia.definirValor(110);
    medio = c.criarBiquad();
    medio->definirTipo(Biquad::Tipo::Pico);
    medio->q.definirValor(0.9f);
    agudo = c.criarBiquad();
    agudo->definirTipo(Biquad::Tipo::PrateleiraAlta);
    agudo->frequencia.definirValor(7000);
    ent->conectar(*hp);
    hp->conectar(*grave);
    grave->conectar(*medio);
    medio->conectar(*agudo);
    agudo->conectar(*sai);
    nos_ = {hp, grave, medio, agudo};
  }
  void ajustar(const Params& p, double, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    mudarParam(hp->frequencia, num(p, "corte"), im, t, TC);
    mudarParam(grave->ganho, num(p, "grave"), im, t, TC);
    mudarParam(medio->frequencia, num(p, "medioHz"), im, t, TC);
    mudarParam(medio->ganho, num(p, "medio"), im, t, TC);
    mudarParam(agudo->ganho, num(p, "agudo"), im, t, TC);
  }
};

struct Comp : NoEfeito {
  std::shared_ptr<Compressor> comp;
  std::shared_ptr<Ganho> makeup;
  Comp(Contexto& c) : NoEfeito(c, "comp") {
    comp = c.criarCompressor();
    comp->joelho.definirValor(4);
    makeup = c.criarGanho();
    ent->conectar(*comp);
    comp->conectar(*makeup);
    makeup->conectar(*sai);
    nos_ = {comp, makeup};
  }
  void ajustar(const Params& p, double, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    mudarParam(comp->limiar, num(p, "limiar"), im, t, TC);
    mudarParam(comp->razao, num(p, "razao"), im, t, TC);
    mudarParam(comp->ataque, num(p, "ataque") / 1000, im, t, TC);
    mudarParam(comp->soltura, num(p, "soltura") / 1000, im, t, TC);
    mudarParam(makeup->ganho, db(num(p, "ganho")), im, t, TC);
  }
};

struct Filtro : NoEfeito {
  std::shared_ptr<Biquad> filtro;
  std::shared_ptr<Oscilador> lfo;
  std::shared_ptr<Ganho> prof;
  Filtro(Contexto& c) : NoEfeito(c, "filtro") {
    filtro = c.criarBiquad();
    lfo = c.criarOscilador();
    prof = c.criarGanho();
    prof->ganho.definirValor(0);
    ent->conectar(*filtro);
    filtro->conectar(*sai);
    lfo->conectar(*prof);
    prof->conectar(filtro->frequencia);
    lfo->iniciar(c.agora());
    nos_ = {filtro, lfo, prof};
  }
  void ajustar(const Params& p, double bpm, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    std::string tipo = escolha(p, "tipo");
    filtro->definirTipo(tipo == "passa-alta"    ? Biquad::Tipo::PassaAlta
                        : tipo == "passa-banda" ? Biquad::Tipo::PassaBanda
                                                : Biquad::Tipo::PassaBaixa);
    double freq = num(p, "freq");
    mudarParam(filtro->frequencia, freq, im, t, TC);
    mudarParam(filtro->q, num(p, "reso"), im, t, TC);
    mudarParam(prof->ganho, freq * 0.8 * num(p, "lfo"), im, t, TC);
    mudarParam(lfo->frequencia, bpm / 60 / fracao(escolha(p, "ritmo")), im, t, TC);
  }
};

struct Satur : NoEfeito {
  std::shared_ptr<Ganho> seco, molhado, mix;
  std::shared_ptr<Atraso> alinhar;
  std::shared_ptr<Modelador> modelador;
  std::shared_ptr<Biquad> semDc;
  std::optional<double> driveAtual;
  Satur(Contexto& c) : NoEfeito(c, "satur") {
    seco = c.criarGanho();
    molhado = c.criarGanho();
    mix = c.criarGanho();
    modelador = c.criarModelador();
    modelador->definirSobreamostragem(Modelador::Sobreamostragem::X2);
    // O caminho molhado chega LATENCIA_SOBREAMOSTRAGEM frames depois (filtros da sobreamostragem);
    // o seco espera o mesmo tanto, senão a soma dos dois vira um pente.
    alinhar = c.criarAtraso(0.05);
    alinhar->tempo.definirValor(float(LATENCIA_SOBREAMOSTRAGEM / c.taxa()));
    // A curva é ímpar, mas uma onda assimétrica (dente de serra, pulso) sai dela com DC. O
    // filtro fica só no molhado (o seco não tem DC novo) e bem abaixo do grave, para quase
    // não girar a fase contra o seco.
    semDc = c.criarBiquad();
    semDc->definirTipo(Biquad::Tipo::PassaAlta);
    semDc->frequencia.definirValor(5);
    semDc->q.definirValor(-3.0103f);  // Butterworth (Q em dB): nada de ressonância
    ent->conectar(*alinhar);
    alinhar->conectar(*seco);
    seco->conectar(*mix);
    ent->conectar(*modelador);
    modelador->conectar(*semDc);
    semDc->conectar(*molhado);
    molhado->conectar(*mix);
    mix->conectar(*sai);
    nos_ = {seco, molhado, mix, alinhar, modelador, semDc};
  }
  void ajustar(const Params& p, double, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    double drive = num(p, "drive");
    if (!driveAtual || *driveAtual != drive) {
      modelador->definirCurva(curvaSaturacao(drive));
      driveAtual = drive;
    }
    double m = num(p, "mix");
    mudarParam(seco->ganho, 1 - m, im, t, TC);
    mudarParam(molhado->ganho, m, im, t, TC);
    mudarParam(mix->ganho, db(num(p, "saida")), im, t, TC);
  }
};

struct Eco : NoEfeito {
  std::shared_ptr<Ganho> seco, volta, molhado;
  std::shared_ptr<Atraso> quantum, atraso;
  std::shared_ptr<Biquad> passaBaixa;
  Eco(Contexto& c) : NoEfeito(c, "eco") {
    seco = c.criarGanho();
    volta = c.criarGanho();
    molhado = c.criarGanho();
    quantum = criarAtrasoDeUmQuantum(c);
    atraso = c.criarAtraso(4.0);
    passaBaixa = c.criarBiquad();
    ent->conectar(*seco);
    seco->conectar(*sai);
    ent->conectar(*quantum);
    quantum->conectar(*atraso);
    atraso->conectar(*passaBaixa);
    passaBaixa->conectar(*volta);
    volta->conectar(*atraso);
    passaBaixa->conectar(*molhado);
    molhado->conectar(*sai);
    nos_ = {seco, volta, molhado, quantum, atraso, passaBaixa};
  }
  void ajustar(const Params& p, double bpm, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    mudarParam(atraso->tempo, tempoNoCiclo(duracaoPasso(bpm) * ecoDiv(escolha(p, "tempo")), ctx_.taxa()), im, t,
               TC);
    mudarParam(volta->ganho, num(p, "volta"), im, t, TC);
    mudarParam(passaBaixa->frequencia, num(p, "cor"), im, t, TC);
    mudarParam(seco->ganho, 1, im, t, TC);
    mudarParam(molhado->ganho, num(p, "mix"), im, t, TC);
  }
};

struct Reverb : NoEfeito {
  std::shared_ptr<Ganho> seco, molhado;
  std::shared_ptr<Biquad> passaBaixa;
  std::shared_ptr<Convolver> conv;
  std::optional<double> tamanhoAtual;
  Aleatorio& al;
  Reverb(Contexto& c, Aleatorio& a) : NoEfeito(c, "reverb"), al(a) {
    seco = c.criarGanho();
    molhado = c.criarGanho();
    passaBaixa = c.criarBiquad();
    conv = c.criarConvolver();
    conv->definirNormalizar(true);
    ent->conectar(*seco);
    seco->conectar(*sai);
    ent->conectar(*passaBaixa);
    passaBaixa->conectar(*conv);
    conv->conectar(*molhado);
    molhado->conectar(*sai);
    nos_ = {seco, molhado, passaBaixa, conv};
  }
  void ajustar(const Params& p, double, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    double tam = num(p, "tamanho");
    if (!tamanhoAtual || *tamanhoAtual != tam) {
      conv->definirBuffer(impulsoReverb(ctx_.taxa(), tam, 3.0, al));
      tamanhoAtual = tam;
    }
    double m = num(p, "mix");
    mudarParam(passaBaixa->frequencia, num(p, "brilho"), im, t, TC);
    mudarParam(seco->ganho, 1 - m * 0.5, im, t, TC);
    mudarParam(molhado->ganho, m, im, t, TC);
  }
};

struct Utility : NoEfeito {
  std::shared_ptr<Divisor> div;
  std::shared_ptr<Juntador> jun;
  std::shared_ptr<Ganho> ll, lr, rl, rr, saida;
  std::shared_ptr<PanEstereo> pan;
  Utility(Contexto& c) : NoEfeito(c, "utility") {
    ent->definirCanais(2);
    ent->definirModoContagem(ModoContagem::Explicito);
    div = c.criarDivisor(2);
    jun = c.criarJuntador(2);
    ll = c.criarGanho();
    lr = c.criarGanho();
    rl = c.criarGanho();
    rr = c.criarGanho();
    saida = c.criarGanho();
    pan = c.criarPanner();
    ent->conectar(*div);
    div->conectar(*ll, 0);
    div->conectar(*lr, 0);
    div->conectar(*rl, 1);
    div->conectar(*rr, 1);
    ll->conectar(*jun, 0, 0);
    rl->conectar(*jun, 0, 0);
    lr->conectar(*jun, 0, 1);
    rr->conectar(*jun, 0, 1);
    jun->conectar(*pan);
    pan->conectar(*saida);
    saida->conectar(*sai);
    nos_ = {div, jun, ll, lr, rl, rr, saida, pan};
  }
  void ajustar(const Params& p, double, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    double w = num(p, "largura");
    double a = (1 + w) / 2, b = (1 - w) / 2;
    mudarParam(ll->ganho, a, im, t, TC);
    mudarParam(rr->ganho, a, im, t, TC);
    mudarParam(lr->ganho, b, im, t, TC);
    mudarParam(rl->ganho, b, im, t, TC);
    mudarParam(pan->pan, num(p, "pan"), im, t, TC);
    mudarParam(saida->ganho, db(num(p, "ganho")), im, t, TC);
  }
};

// O compressor do grafo soma o ganho de compensação automático (1/saturar(1))^0,6 e a
// razão 20 ainda deixa subir 1/20 do que passa do limiar, além do ataque de 1 ms. O nível
// do limiar vai ao teto descontada essa compensação, e uma curva macia segura o resto:
// linear até 1 dB abaixo do teto e nunca acima dele.
constexpr double LIMITE_LIMIAR = -1, LIMITE_RAZAO = 20;
constexpr double CURVA_LIMITE_ALCANCE = 4;  // a curva cobre até 12 dB acima do teto

double compensacaoLimiteDb() {
  // Curva estática de joelho 0 em 0 dBFS: limiar + (0 − limiar)/razão.
  const double saturado = LIMITE_LIMIAR + (0 - LIMITE_LIMIAR) / LIMITE_RAZAO;
  return -0.6 * saturado;
}

const std::vector<float>& curvaLimite() {
  static const std::vector<float> curva = [] {
    const int n = 4096;
    const double joelho = db(-1);
    std::vector<float> c(n);
    for (int i = 0; i < n; ++i) {
      const double x = CURVA_LIMITE_ALCANCE * (2.0 * i / (n - 1) - 1);
      const double a = std::fabs(x);
      const double h = a <= joelho ? a : joelho + (1 - joelho) * std::tanh((a - joelho) / (1 - joelho));
      c[size_t(i)] = float(std::copysign(std::min(h, 1.0), x));
    }
    return c;
  }();
  return curva;
}

struct Limite : NoEfeito {
  std::shared_ptr<Ganho> pre, teto, nivel;
  std::shared_ptr<Compressor> comp;
  std::shared_ptr<Modelador> curva;
  Limite(Contexto& c) : NoEfeito(c, "limite") {
    pre = c.criarGanho();
    teto = c.criarGanho();
    nivel = c.criarGanho();
    comp = c.criarCompressor();
    comp->razao.definirValor(float(LIMITE_RAZAO));
    comp->joelho.definirValor(0);
    comp->ataque.definirValor(0.001f);
    comp->soltura.definirValor(0.06f);
    comp->limiar.definirValor(float(LIMITE_LIMIAR));
    curva = c.criarModelador();
    curva->definirCurva(curvaLimite());
    ent->conectar(*pre);
    pre->conectar(*comp);
    comp->conectar(*teto);
    teto->conectar(*curva);
    curva->conectar(*nivel);
    nivel->conectar(*sai);
    nos_ = {pre, teto, comp, curva, nivel};
  }
  void ajustar(const Params& p, double, bool im, std::optional<double> q) override {
    double t = inicio(im, q);
    const double tetoDb = num(p, "teto");
    mudarParam(pre->ganho, db(num(p, "ganho")), im, t, TC);
    // O limiar sai do compressor em limiar + compensação; ele deve cair no teto. A curva
    // trabalha com o teto em 1 e o nível devolve o teto.
    mudarParam(teto->ganho, db(-LIMITE_LIMIAR - compensacaoLimiteDb()) / CURVA_LIMITE_ALCANCE, im, t, TC);
    mudarParam(nivel->ganho, db(tetoDb), im, t, TC);
  }
};

struct Passa : NoEfeito {
  Passa(Contexto& c, const std::string& tipo) : NoEfeito(c, tipo) { ent->conectar(*sai); }
};

}  // namespace

double tempoNoCiclo(double segundos, double taxa) { return std::max(0.0, segundos - QUANTUM / taxa); }

std::shared_ptr<Atraso> criarAtrasoDeUmQuantum(Contexto& ctx) {
  auto a = ctx.criarAtraso(0.05);
  a->tempo.definirValor(float(QUANTUM / ctx.taxa()));
  return a;
}

int latenciaEfeito(const std::string& tipo, double taxa) {
  if (tipo == "comp" || tipo == "limite") return latenciaCompressor(taxa);
  if (tipo == "satur") return LATENCIA_SOBREAMOSTRAGEM;
  return 0;
}

int latenciaRack(const Faixa& f, double taxa) {
  int total = 0;
  if (f.efeitos)
    for (const Efeito& e : *f.efeitos)
      if (e.liga) total += latenciaEfeito(e.tipo, taxa);
  return total;
}

std::unique_ptr<NoEfeito> criarEfeito(Contexto& ctx, const std::string& tipo, Aleatorio& al) {
  if (tipo == "eq") return std::make_unique<Eq>(ctx);
  if (tipo == "comp") return std::make_unique<Comp>(ctx);
  if (tipo == "filtro") return std::make_unique<Filtro>(ctx);
  if (tipo == "satur") return std::make_unique<Satur>(ctx);
  if (tipo == "eco") return std::make_unique<Eco>(ctx);
  if (tipo == "reverb") return std::make_unique<Reverb>(ctx, al);
  if (tipo == "utility") return std::make_unique<Utility>(ctx);
  if (tipo == "limite") return std::make_unique<Limite>(ctx);
  return std::make_unique<Passa>(ctx, tipo);
}

}  // namespace velmo
