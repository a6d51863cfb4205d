// AudioParam: a linha do tempo de eventos, calculada por amostra (a-rate) ou por quantum
// (k-rate), mais as entradas de áudio somadas ao valor intrínseco.
#include <algorithm>
#include <cmath>
#include <optional>

#include "grafo/interno.h"

namespace velmo::grafo {

using Ev = ParamRender::Ev;
using T = Parametro::Evento::Tipo;

static bool ehRampa(T t) { return t == T::Linear || t == T::Exponencial; }

// Marca (em `fimCortado`) do setValue implícito que dá o ponto de partida a uma rampa
// agendada numa linha do tempo vazia.
constexpr double INICIO_IMPLICITO = -2;
// Marca (em `fimCortado`) do valor segurado por um cancelAndHold dentro de um setTarget.
constexpr double SEGURA_ALVO = -3;

static double valorCurva(const std::vector<float>& c, double t0, double dur, double t) {
  const size_t n = c.size();
  if (n == 0) return 0;
  if (t >= t0 + dur || n == 1) return c[n - 1];
  const double pos = (t - t0) * double(n - 1) / dur;
  const size_t k = size_t(std::max(0.0, std::floor(pos)));
  if (k >= n - 1) return c[n - 1];
  return c[k] + (double(c[k + 1]) - c[k]) * (pos - double(k));
}

// setTarget chega ao alvo, como na implementação de referência: depois de 10 constantes
// de tempo, ou quando falta menos que e^−10 (relativo; absoluto se o alvo é 0). Daí em
// diante o valor é exatamente o alvo e o parâmetro volta a ser constante — sem isso um
// parâmetro suavizado por setTarget custaria um cálculo por amostra para sempre.
static bool alvoAlcancado(double v, double alvo, double t, const Ev& e) {
  constexpr double LIMIAR = 4.539992976248485e-05;  // e^−10
  if (t > e.tempo + 10 * e.constante) return true;
  if (alvo == 0) return std::abs(v) < LIMIAR;
  return std::abs(alvo - v) < LIMIAR * std::abs(v);
}

// Valor no tempo t (t >= e.tempo) quando o evento e governa e o seguinte não é rampa.
static double governado(const Ev& e, double t) {
  switch (e.tipo) {
    case T::Alvo: {
      if (e.constante <= 0) return e.valor;
      const double v = e.valor + (e.vAntes - e.valor) * std::exp(-(t - e.tempo) / e.constante);
      return alvoAlcancado(v, e.valor, t, e) ? e.valor : v;
    }
    case T::Curva: return valorCurva(*e.curva, e.tempo, e.duracao, t);
    default: return e.valor;
  }
}

static double rampa(const Ev& e, double t) {
  const double t1 = e.tempo, v1 = e.valor;
  if (t >= t1) return v1;
  const double dt = t1 - e.t0;
  if (dt <= 0) return e.v0;  // rampa sem ponto de partida: degrau no fim
  const double x = (t - e.t0) / dt;
  if (e.tipo == T::Linear) return e.v0 + (v1 - e.v0) * x;
  // Exponencial entre valores de sinais opostos (ou a partir de 0) segura o anterior.
  if (e.v0 == 0 || e.v0 * v1 < 0) return e.v0;
  return e.v0 * std::pow(v1 / e.v0, x);
}

// Rampa que um cancelAndHold cortou: como a referência, o valor segurado é o da rampa
// original (até `fimCortado`, `alvoCortado`) no instante do corte, partindo do evento que
// vier antes dela agora — outro evento agendado depois no meio muda o valor segurado. Sem
// evento antes, a referência segura 0.
static void refazerSegurado(Ev& e, bool temAnterior) {
  if (e.fimCortado < 0) return;
  if (!temAnterior) {
    e.valor = 0;
    return;
  }
  Ev original = e;
  original.tempo = e.fimCortado;
  original.valor = e.alvoCortado;
  // (Corte no ponto de partida, ou antes: o valor de partida, mesmo que a rampa original
  // já tenha acabado — o que acontece quando os dois vão para o início de uma fonte.)
  e.valor = e.tempo <= e.t0 ? e.v0 : rampa(original, e.tempo);
}

// Ponto de partida de uma rampa que vem logo depois de p.
static void partidaApos(const Ev& p, Ev& e, double sr) {
  switch (p.tipo) {
    case T::Alvo:
      e.t0 = p.tempo;
      e.v0 = p.constante > 0 ? p.vAntes : p.valor;
      // O navegador troca o setTarget, no primeiro frame em ou depois do tempo dele, por
      // um setValue com o valor que ele tem ali: a rampa parte desse frame.
      if (sr > 0 && p.constante > 0 && std::ceil(p.tempo * sr) - p.tempo * sr > 1e-6) {
        e.t0 = std::ceil(p.tempo * sr) / sr;
        e.v0 = p.valor + (p.vAntes - p.valor) * std::exp(-(e.t0 - p.tempo) / p.constante);
      }
      break;
    case T::Curva: e.t0 = p.tempo + p.duracao; e.v0 = p.curva->empty() ? 0 : p.curva->back(); break;
    // A referência segura o setTarget no valor corrente, mas o evento que põe no corte vale
    // 0 para a rampa seguinte, que parte de 0.
    case T::Segurar: e.t0 = p.tempo; e.v0 = p.fimCortado == SEGURA_ALVO ? 0.0 : p.valor; break;
    default: e.t0 = p.tempo; e.v0 = p.valor; break;
  }
}

std::vector<Ev> compilarEventos(const std::vector<Parametro::Evento>& in, float intrinseco, double sr) {
  std::vector<Ev> out;
  out.reserve(in.size());
  for (size_t j = 0; j < in.size(); ++j) {
    const auto& s = in[j];
    Ev e{};
    e.tipo = s.tipo;
    e.tempo = s.tempo;
    e.valor = s.valor;
    e.constante = s.constante;
    e.duracao = s.duracao;
    e.curva = s.curva.get();
    e.fimCortado = s.fimCortado;
    e.alvoCortado = s.alvoCortado;
    // Valor logo antes deste evento, segundo os anteriores.
    if (out.empty()) {
      e.vAntes = intrinseco;
    } else {
      const Ev& p = out.back();
      e.vAntes = governado(p, s.tempo);
    }
    // O valor segurado num setTarget é o corrente, refeito com os eventos de agora.
    if (s.tipo == T::Segurar && s.fimCortado == SEGURA_ALVO) e.valor = e.vAntes;
    if (ehRampa(s.tipo)) {
      if (out.empty()) {
        // Rampa sem evento anterior (chegou depois de outros eventos, que já foram tirados,
        // ou antes de um evento mais cedo): como a referência, o valor intrínseco fica até
        // o fim dela, e aí salta. (A rampa que chega numa linha vazia ganha um ponto de
        // partida explícito: ver `inserir`.)
        e.t0 = e.tempo;
        e.v0 = intrinseco;
      } else {
        partidaApos(out.back(), e, sr);
      }
      refazerSegurado(e, !out.empty());
    }
    out.push_back(e);
  }
  return out;
}

double avaliarEventos(const std::vector<Ev>& ev, float intrinseco, double t) {
  // c = quantos eventos já começaram (tempo <= t)
  size_t c = size_t(std::upper_bound(ev.begin(), ev.end(), t, [](double x, const Ev& e) { return x < e.tempo; }) -
                    ev.begin());
  // Rampa de duração nula (ponto de partida e fim levados ao mesmo instante, o início de
  // uma fonte tardia): exatamente nesse instante a referência ainda dá o valor de partida,
  // mesmo com outra rampa depois.
  if (c > 0 && ehRampa(ev[c - 1].tipo) && ev[c - 1].levada && ev[c - 1].tempo == t) return ev[c - 1].v0;
  if (c < ev.size() && ehRampa(ev[c].tipo)) return rampa(ev[c], t);
  if (c == 0) return intrinseco;
  const Ev& g = ev[c - 1];
  if (ehRampa(g.tipo)) return g.valor;
  return governado(g, t);
}

// out[i] = base + (v0 - base)·q^i, em blocos de 4 para não encadear uma
// multiplicação por amostra (rampa exponencial: base 0; setTarget: base = alvo).
static void progressao(double v0, double base, double q, float* out, int len) {
  const double q2 = q * q, q3 = q2 * q, q4 = q2 * q2;
  double a = v0 - base;
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    out[i] = float(base + a);
    out[i + 1] = float(base + a * q);
    out[i + 2] = float(base + a * q2);
    out[i + 3] = float(base + a * q3);
    a *= q4;
  }
  for (; i < len; ++i) {
    out[i] = float(base + a);
    a *= q;
  }
}

// A linha do tempo já parou em t: todo evento começou e o último não muda mais o valor
// (valor fixo, rampa que chegou, curva que acabou, setTarget que chegou ao alvo).
static bool linhaParada(const std::vector<Ev>& ev, double t) {
  if (ev.empty()) return true;
  const Ev& u = ev.back();
  if (u.tempo > t) return false;
  if (ehRampa(u.tipo) && u.levada && u.tempo == t) return false;  // ver avaliarEventos
  switch (u.tipo) {
    case T::Alvo: return u.constante <= 0 || governado(u, t) == u.valor;
    case T::Curva: return t >= u.tempo + u.duracao;
    default: return true;
  }
}

bool ParamRender::porAmostra(uint64_t f, double sr) const {
  if (taxaK) return false;
  if (ligacoes > 0) return true;
  if (eventos.empty()) return curvaApagada;
  const Ev& e = eventos.front();
  if (e.tempo > double(f + QUANTUM) / sr) return ehRampa(e.tipo);
  return !(eventos.size() == 1 && (e.tipo == T::Valor || e.tipo == T::Segurar));
}

// Um só valor no quantum inteiro (sem entrada de áudio): sem preencher nem limitar 128.
void ParamRender::valorDoQuantum(float v, uint64_t f, double sr) {
  const float w = v < minimo ? minimo : v;
  valores[0] = w > maximo ? maximo : w;
  constante = true;
  ultimo.store(valores[0], std::memory_order_relaxed);
  estavel = vivas.empty() && linhaParada(eventos, double(f) / sr);
}

// Eventos antes de t passam a acontecer em t (na ordem em que estavam) e os pontos de
// partida das rampas são refeitos como em compilarEventos, no lugar: sem alocar.
void ParamRender::deslocarPassados(double t) {
  bool algum = false;
  // Curvas não andam: uma que já acabou some (com o setValue do fim dela; o valor fica o
  // de antes), uma em andamento segue nos tempos dados (como a referência). Os eventos
  // antes de uma curva em andamento vão só até o começo dela, para a ordem valer.
  for (size_t j = 0; j < eventos.size();) {
    const Ev& c = eventos[j];
    if (c.tipo == T::Curva && c.tempo + c.duracao <= t) {
      const bool comFim = j + 1 < eventos.size() && eventos[j + 1].tipo == T::Valor &&
                          eventos[j + 1].tempo == c.tempo + c.duracao;
      // (Sem evento antes e com outro depois, o navegador fica com o setValue do fim: vale
      // o último ponto da curva até o evento seguinte.)
      const bool fica = j == 0 && j + (comFim ? 2 : 1) < eventos.size();
      eventos.erase(eventos.begin() + long(j), eventos.begin() + long(j + (comFim && !fica ? 2 : 1)));
      algum = true;
      curvaApagada = true;
    } else {
      ++j;
    }
  }
  double limite = t;
  for (size_t j = eventos.size(); j-- > 0;) {
    Ev& e = eventos[j];
    if (e.tipo == T::Curva && e.tempo < t) {
      limite = e.tempo;
      continue;
    }
    const double alvo = std::min(t, limite);
    if (e.tempo < alvo) {
      e.tempo = alvo;
      algum = true;
    }
  }
  if (!algum) return;
  for (size_t j = 0; j < eventos.size(); ++j) {
    Ev& e = eventos[j];
    e.vAntes = j == 0 ? intrinseco : governado(eventos[j - 1], e.tempo);
    if (e.tipo == T::Segurar && e.fimCortado == SEGURA_ALVO) e.valor = e.vAntes;
    if (!ehRampa(e.tipo)) continue;
    if (j == 0) {
      e.t0 = e.tempo;
      e.v0 = intrinseco;
      refazerSegurado(e, false);
      continue;
    }
    partidaApos(eventos[j - 1], e, taxa);
    // (O navegador acha o frame de um evento por ceil(tempo·taxa): com t = frame/taxa o
    // produto pode sair um fio acima do frame, e a rampa só chega no seguinte.)
    e.levada = (partidaNoInicio || taxaK) && e.tipo == T::Linear && e.t0 >= e.tempo && e.tempo == t &&
               t * taxa > std::nearbyint(t * taxa);
    refazerSegurado(e, true);
  }
  cursor = 0;
}

void ParamRender::calcular(Processador& m, uint64_t f) {
  const double sr = m.taxa;
  if (!jaCalculado) {
    jaCalculado = true;
    // Só as fontes: a referência processa os outros nós ligados a cada quantum (mesmo
    // com a entrada em silêncio, antes de a fonte deles começar), e a linha do tempo
    // deles anda desde o começo.
    if (noDono && noDono->fonte) {
      tempoInicio = double(f) / sr;
      if (!eventos.empty()) deslocarPassados(tempoInicio);
    }
  }
  m.misturarParam(this);
  const bool temEntrada = !bus.silencio;
  const size_t n = eventos.size();
  if (n == 0 || taxaK) {
    double v = intrinseco;
    if (n) {
      const double t = double(f) / sr;
      while (cursor < n && eventos[cursor].tempo <= t) ++cursor;
      if (cursor > 0 && eventos[cursor - 1].tempo > t) cursor = 0;
      v = avaliarEventos(eventos, intrinseco, t);
      // Como a referência: em k-rate o quantum vê um só valor, e o setTarget entra no
      // primeiro limite de quantum em ou depois do tempo dele. Se é o primeiro evento, parte
      // dali com o valor de antes; depois de outro evento, já dá ali um passo de quantum
      // (como se tivesse começado um quantum antes) ou, se o tempo dele cai no frame logo
      // antes do limite, o valor exato desde o tempo dele.
      const size_t c = cursor;
      if (taxaK && c > 0 && eventos[c - 1].tipo == T::Alvo && eventos[c - 1].constante > 0 &&
          !(c < n && ehRampa(eventos[c].tipo))) {
        const Ev& g = eventos[c - 1];
        const double fq = std::ceil(g.tempo * sr / QUANTUM - 1e-9) * QUANTUM;
        const double tq = fq / sr;
        Ev q = g;
        q.tempo = c == 1 ? tq : g.tempo * sr > fq - 1 ? g.tempo : (fq - QUANTUM) / sr;
        v = t < tq ? g.vAntes : governado(q, t);
      } else if (taxaK && c > 0 && c < n && ehRampa(eventos[c].tipo) && eventos[c - 1].tipo == T::Alvo &&
                 eventos[c - 1].constante > 0) {
        // Rampa depois de um setTarget, em k-rate: a referência troca o setTarget, no
        // primeiro limite de quantum depois do tempo dele, por um setValue com o valor que
        // ele teria ali (o mesmo passo de cima), e a rampa parte desse ponto.
        const Ev& g = eventos[c - 1];
        const double fq = std::ceil(g.tempo * sr / QUANTUM - 1e-9) * QUANTUM;
        Ev r = eventos[c];
        r.t0 = fq / sr;
        if (c == 1) r.v0 = g.vAntes;
        else if (g.tempo * sr > fq - 1) r.v0 = g.valor + (g.vAntes - g.valor) * std::exp(-(r.t0 - g.tempo) / g.constante);
        else r.v0 = g.vAntes + (g.valor - g.vAntes) * (1 - std::exp(-QUANTUM / (g.constante * sr)));
        v = rampa(r, t);
      }
    }
    if (temEntrada && !taxaK) {
      const float* x = bus.dados[0];
      for (int k = 0; k < QUANTUM; ++k) valores[k] = std::clamp(float(v) + x[k], minimo, maximo);
      constante = false;
    } else {
      if (temEntrada) v += bus.dados[0][0];
      valores[0] = std::clamp(float(v), minimo, maximo);
      constante = true;
    }
    ultimo.store(constante ? valores[0] : valores[QUANTUM - 1], std::memory_order_relaxed);
    estavel = !temEntrada && vivas.empty() && linhaParada(eventos, double(f) / sr);
    return;
  }
  // a-rate com eventos: percorre os trechos do quantum.
  int k = 0;
  bool todosIguais = true;
  // Como a referência: o trecho de uma rampa exponencial inválida (sinais opostos, partida
  // 0, duração nula) não avança o relógio dela, e o que vem depois no mesmo quantum (rampa,
  // curva) é calculado esse tanto de frames atrás.
  int atraso = 0;
  while (k < QUANTUM) {
    const double t = double(f + uint64_t(k)) / sr;
    const double tv = double(f + uint64_t(k - atraso)) / sr;
    // cursor = quantos eventos começaram até o frame f + k. Como a referência, um evento
    // vale a partir do frame ceil(tempo·taxa), conta feita nessa ordem: um tempo que é
    // frame/taxa pode cair um pouco depois do frame e só valer no seguinte. O primeiro
    // evento é a exceção: com tempo até o início do quantum (comparando tempos), vale já
    // no primeiro frame dele.
    const double fk = double(f + uint64_t(k));
    const auto comecou = [&](size_t j) {
      return eventos[j].tempo * sr <= fk || (j == 0 && eventos[0].tempo <= double(f) / sr);
    };
    if (cursor > n) cursor = n;
    while (cursor > 0 && !comecou(cursor - 1)) --cursor;
    while (cursor < n && comecou(cursor)) ++cursor;
    const size_t c = cursor;
    int fimTrecho = QUANTUM;
    if (c < n) {
      const double est = std::ceil(eventos[c].tempo * sr) - double(f);
      fimTrecho = est < double(k + 1) ? k + 1 : est > QUANTUM ? QUANTUM : int(est);
    }
    float* out = valores + k;
    const int len = fimTrecho - k;
    if (c < n && ehRampa(eventos[c].tipo)) {
      const Ev& r = eventos[c];
      const double dt = r.tempo - r.t0;
      if (r.tipo == T::Linear && dt > 0) {
        const double v = rampa(r, tv);
        const double dv = (r.valor - r.v0) / (dt * sr);
        for (int i = 0; i < len; ++i) out[i] = float(v + dv * i);
      } else if (r.tipo == T::Exponencial && dt > 0 && r.v0 != 0 && r.v0 * r.valor > 0) {
        const double q = std::pow(r.valor / r.v0, 1.0 / (dt * sr));
        progressao(rampa(r, tv), 0.0, q, out, len);
      } else {
        // (Rampa de duração nula: até o frame dela, o valor de partida.)
        const float v = float(dt <= 0 ? r.v0 : rampa(r, t));
        for (int i = 0; i < len; ++i) out[i] = v;
        // (Antes do primeiro evento não há rampa a processar: o relógio anda.)
        if (r.tipo == T::Exponencial && c > 0) atraso += len;
      }
      todosIguais = false;
    } else if (c == 0) {
      if (k == 0 && len == QUANTUM && !temEntrada) return valorDoQuantum(intrinseco, f, sr);
      for (int i = 0; i < len; ++i) out[i] = intrinseco;
      if (k != 0) todosIguais = false;
    } else {
      const Ev& g = eventos[c - 1];
      const double v0 = g.tipo == T::Alvo && g.constante > 0 ? governado(g, t) : 0.0;
      if (g.tipo == T::Alvo && g.constante > 0 && v0 != g.valor) {
        const double d = std::exp(-1.0 / (g.constante * sr));
        progressao(v0, g.valor, d, out, len);
        todosIguais = false;
      } else if (g.tipo == T::Curva && t < g.tempo + g.duracao) {
        for (int i = 0; i < len; ++i)
          out[i] = float(valorCurva(*g.curva, g.tempo, g.duracao, double(f + uint64_t(k - atraso + i)) / sr));
        todosIguais = false;
      } else {
        const float v = float(governado(g, t));
        if (k == 0 && len == QUANTUM && !temEntrada) return valorDoQuantum(v, f, sr);
        for (int i = 0; i < len; ++i) out[i] = v;
        if (k != 0) todosIguais = false;
      }
    }
    k = fimTrecho;
  }
  // Limites em forma de seleção (não std::clamp, que devolve referência): o laço vetoriza.
  const float lo = minimo, hi = maximo;
  if (temEntrada) {
    const float* x = bus.dados[0];
    for (int i = 0; i < QUANTUM; ++i) {
      const float v = valores[i] + x[i];
      const float w = v < lo ? lo : v;
      valores[i] = w > hi ? hi : w;
    }
    constante = false;
  } else {
    for (int i = 0; i < QUANTUM; ++i) {
      const float v = valores[i];
      const float w = v < lo ? lo : v;
      valores[i] = w > hi ? hi : w;
    }
    constante = todosIguais;
    // Quantum inteiro constante e linha do tempo parada: os próximos dão o mesmo valor.
    estavel = todosIguais && vivas.empty() && linhaParada(eventos, double(f) / sr);
  }
  ultimo.store(valores[QUANTUM - 1], std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Lado da thread dona.

namespace {
struct CmdParam : Comando {
  ParamRender* p;
  std::vector<Ev> ev;
  std::vector<std::shared_ptr<const std::vector<float>>> curvas;
  float intrinseco;
  bool k;
  void aplicar(Processador&) override {
    std::swap(p->eventos, ev);
    std::swap(p->curvas, curvas);
    p->intrinseco = intrinseco;
    p->taxaK = k;
    p->cursor = 0;
    p->curvaApagada = false;
    p->estavel = false;
    // O navegador muda os tempos passados no próprio evento: a linha do tempo nova (de uma
    // suspensão) traz os tempos dados, e os que eram antes do primeiro quantum da fonte
    // continuam levados para ele.
    if (p->tempoInicio >= 0 && !p->eventos.empty()) p->deslocarPassados(p->tempoInicio);
  }
};
}  // namespace

Parametro::Parametro(No* dono, const char* nome, float padrao, float minimo, float maximo, bool taxaK, bool kFixa)
    : dono_(dono), nome_(nome), padrao_(padrao), minimo_(minimo), maximo_(maximo), intrinseco_(padrao),
      taxaK_(taxaK), kFixa_(kFixa), r_(new ParamRender) {
  r_->intrinseco = padrao;
  r_->taxa = dono->contexto().taxa();
  r_->minimo = minimo;
  r_->maximo = maximo;
  r_->taxaK = taxaK;
  r_->ultimo.store(padrao);
  r_->bus.reservar(1);
  r_->noDono = dono->r_;
  dono->r_->params.push_back(r_);
  dono->params_.push_back(this);
}

Parametro::~Parametro() = default;  // o ParamRender é liberado junto com o nó do render

float Parametro::valor() const {
  Contexto& ctx = dono_->contexto();
  if (eventos_.empty()) {
    if (r_->ligacoesDono == 0) return std::clamp(intrinseco_, minimo_, maximo_);
    return r_->ultimo.load(std::memory_order_relaxed);
  }
  double v = avaliarEventos(compilarEventos(eventos_, intrinseco_, dono_->contexto().taxa()), intrinseco_, ctx.agora());
  return std::clamp(float(v), minimo_, maximo_);
}

void Parametro::definirValor(float v) {
  if (!std::isfinite(v)) throw ErroGrafo(std::string("valor não finito para o parâmetro ") + nome_);
  intrinseco_ = v;
  // Atribuir `value` equivale a um setValueAtTime no tempo atual.
  if (eventos_.empty()) {
    publicar();
    return;
  }
  inserir({Evento::Valor, dono_->contexto().agora(), v});
}

static void validarTempo(double t, const char* oque) {
  if (!std::isfinite(t) || t < 0) throw ErroGrafo(std::string(oque) + ": tempo inválido (negativo ou não finito)");
}

// Como a implementação de referência: um evento agendado para um tempo que já passou vale
// a partir de agora (uma curva ou um setTarget começam agora, não no passado), também numa
// fonte que ainda não começou (o navegador prende o tempo ao atual ao agendar). Os eventos
// de uma fonte tardia que ficam antes do primeiro quantum dela vão para ele (ver
// deslocarPassados).
static double tempoValido(const No& dono, double t, const char* oque) {
  validarTempo(t, oque);
  return std::max(t, dono.contexto().agora());
}

Parametro& Parametro::definirEm(float v, double t) {
  t = tempoValido(*dono_, t, "definirEm");
  if (!std::isfinite(v)) throw ErroGrafo("definirEm: valor não finito");
  inserir({Evento::Valor, t, v});
  return *this;
}
Parametro& Parametro::rampaLinear(float v, double t) {
  t = tempoValido(*dono_, t, "rampaLinear");
  if (!std::isfinite(v)) throw ErroGrafo("rampaLinear: valor não finito");
  inserir({Evento::Linear, t, v});
  return *this;
}
Parametro& Parametro::rampaExponencial(float v, double t) {
  t = tempoValido(*dono_, t, "rampaExponencial");
  if (!std::isfinite(v) || v == 0) throw ErroGrafo("rampaExponencial: o valor final não pode ser zero");
  inserir({Evento::Exponencial, t, v});
  return *this;
}
Parametro& Parametro::alvoEm(float alvo, double t, double c) {
  t = tempoValido(*dono_, t, "alvoEm");
  if (!std::isfinite(alvo) || !std::isfinite(c) || c < 0) throw ErroGrafo("alvoEm: alvo ou constante de tempo inválidos");
  Evento e{Evento::Alvo, t, alvo};
  e.constante = c;
  inserir(e);
  return *this;
}
Parametro& Parametro::curvaEm(const std::vector<float>& valores, double t, double dur) {
  t = tempoValido(*dono_, t, "curvaEm");
  if (valores.size() < 2) throw ErroGrafo("curvaEm: a curva precisa de pelo menos 2 valores");
  if (!std::isfinite(dur) || dur <= 0) throw ErroGrafo("curvaEm: duração deve ser positiva");
  for (float v : valores)
    if (!std::isfinite(v)) throw ErroGrafo("curvaEm: valor não finito na curva");
  for (auto& e : eventos_) {
    const bool dentro = e.tempo > t && e.tempo < t + dur;
    const bool sobre = e.tipo == Evento::Curva && t >= e.tempo && t < e.tempo + e.duracao;
    if (dentro || sobre) throw ErroGrafo("curvaEm: a curva se sobrepõe a outro evento");
  }
  Evento e{Evento::Curva, t, valores.back()};
  e.duracao = dur;
  e.curva = std::make_shared<const std::vector<float>>(valores);
  inserir(e);
  // O fim da curva segura o último valor (como um setValueAtTime implícito).
  inserir({Evento::Valor, t + dur, valores.back()});
  return *this;
}
Parametro& Parametro::cancelarAgendados(double t) {
  validarTempo(t, "cancelarAgendados");
  // Como a referência: uma curva em andamento em t sai inteira (não fica cortada em t).
  eventos_.erase(std::remove_if(eventos_.begin(), eventos_.end(),
                                [&](const Evento& e) {
                                  return e.tempo >= t || (e.tipo == Evento::Curva && e.tempo + e.duracao > t);
                                }),
                 eventos_.end());
  publicar();
  return *this;
}
Parametro& Parametro::cancelarESegurar(double t) {
  validarTempo(t, "cancelarESegurar");
  // Como a referência, e não como o texto: o corte olha só o evento que t interrompe — o
  // setTarget ou a curva em andamento em t, senão o primeiro evento depois de t. Só uma
  // rampa, um setTarget começado antes de t ou uma curva que passa de t deixam um valor
  // segurado em t; nos outros casos os eventos de depois saem e nada entra (sem evento
  // depois de t, nada muda: uma rampa agendada depois parte do último evento, não de t).
  size_t i = 0;
  while (i < eventos_.size() && eventos_[i].tempo <= t) ++i;
  size_t corte = i;
  // (Um setTarget de constante 0 é, para a referência, um setValue.)
  const auto dura = [](const Evento& e) {
    return (e.tipo == Evento::Alvo && e.constante > 0) || e.tipo == Evento::Curva;
  };
  if (i > 0 && dura(eventos_[i - 1])) corte = i - 1;
  else if (i >= eventos_.size()) return *this;
  const Evento c = eventos_[corte];
  std::optional<Evento> novo;
  const auto valorEm = [&] {
    auto comp = compilarEventos(eventos_, intrinseco_, dono_->contexto().taxa());
    return float(avaliarEventos(comp, intrinseco_, t));
  };
  switch (c.tipo) {
    case Evento::Linear:
    case Evento::Exponencial: {
      // A rampa vira uma que termina em t, no valor que a original teria ali.
      Evento e{c.tipo, t, corte == 0 ? 0.0f : valorEm()};
      e.fimCortado = c.tempo;
      e.alvoCortado = c.valor;
      novo = e;
      break;
    }
    case Evento::Alvo:
      if (c.tempo < t && c.constante > 0) {
        novo = Evento{Evento::Segurar, t, valorEm()};
        novo->fimCortado = SEGURA_ALVO;
        ++corte;
      }
      break;
    case Evento::Curva:
      // Uma curva em andamento em t fica com os pontos originais até t, onde o valor
      // segurado a interrompe; uma que começa em t sai inteira.
      if (c.tempo < t) {
        novo = Evento{Evento::Segurar, t, valorEm()};
        ++corte;
      }
      break;
    default: break;
  }
  eventos_.erase(eventos_.begin() + long(corte), eventos_.end());
  if (novo) eventos_.push_back(*novo);
  publicar();
  return *this;
}

void Parametro::definirTaxaK(bool k) {
  if (kFixa_) {
    if (k != taxaK_) throw ErroGrafo(std::string("o parâmetro ") + nome_ + " não aceita outra taxa de automação");
    return;
  }
  taxaK_ = k;
  publicar();
}

void Parametro::inserir(Evento e) {
  if (e.tipo != Evento::Curva)
    for (auto& c : eventos_)
      if (c.tipo == Evento::Curva && e.tempo > c.tempo && e.tempo < c.tempo + c.duracao)
        throw ErroGrafo(std::string("o evento cai dentro de uma curva do parâmetro ") + nome_);
  // Como a referência: uma rampa que chega numa linha do tempo vazia parte do valor
  // intrínseco de agora, por um setValue implícito (que é evento como outro qualquer).
  if (eventos_.empty() && (e.tipo == Evento::Linear || e.tipo == Evento::Exponencial)) {
    // (No tempo 0, levado para agora; numa fonte que ainda não começou fica no 0 e vai
    // para o primeiro quantum dela.)
    double t0 = dono_->contexto().agora();
    if (const NoRender* r = dono_->render(); r->fonte) {
      const double ini = static_cast<const FonteRender*>(r)->inicioDono;
      const double sr = dono_->contexto().taxa();
      if (ini < 0 || std::ceil(ini * sr - 1e-9) >= t0 * sr + QUANTUM) t0 = 0;
    }
    Evento inicio{Evento::Valor, t0, intrinseco_};
    inicio.fimCortado = INICIO_IMPLICITO;
    eventos_.push_back(inicio);
  }
  // Ordem por tempo; eventos do mesmo tempo ficam na ordem em que chegaram.
  auto it = std::upper_bound(eventos_.begin(), eventos_.end(), e.tempo,
                             [](double t, const Evento& x) { return t < x.tempo; });
  // Um setValueAtTime no mesmo tempo de outro do mesmo tipo o substitui.
  if (it != eventos_.begin()) {
    auto p = it - 1;
    if (p->tempo == e.tempo && p->tipo == e.tipo && e.tipo != Evento::Curva) {
      *p = e;
      publicar();
      return;
    }
  }
  eventos_.insert(it, e);
  podar();
  publicar();
}

// Eventos que começaram há mais de 1 s e já foram superados não mudam mais nada: o
// prefixo até eles vira um único setValue com o ponto de partida que o primeiro evento
// mantido precisa. Sem isso, a linha do tempo de um parâmetro que recebe eventos a cada
// passo cresceria sem fim numa sessão longa.
void Parametro::podar() {
  const double limite = dono_->contexto().agora() - 1.0;
  size_t k = 0;
  while (k + 1 < eventos_.size() && eventos_[k + 1].tempo < limite) ++k;
  if (k < 2) return;
  const auto comp = compilarEventos(eventos_, intrinseco_, dono_->contexto().taxa());
  const auto& ek = comp[k];
  Evento sintetico;
  if (ek.tipo == Evento::Linear || ek.tipo == Evento::Exponencial) sintetico = Evento(Evento::Valor, ek.t0, float(ek.v0));
  else sintetico = Evento(Evento::Valor, ek.tempo, float(ek.vAntes));
  eventos_.erase(eventos_.begin(), eventos_.begin() + long(k));
  eventos_.insert(eventos_.begin(), sintetico);
}

void Parametro::publicar() {
  auto* c = new CmdParam;
  c->p = r_;
  c->ev = compilarEventos(eventos_, intrinseco_, dono_->contexto().taxa());
  for (auto& e : eventos_)
    if (e.curva) c->curvas.push_back(e.curva);
  c->intrinseco = intrinseco_;
  c->k = taxaK_;
  dono_->contexto().enviar(c);
}

}  // namespace velmo::grafo
