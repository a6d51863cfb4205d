// As vozes do motor: bateria sintetizada (ou amostrada), ruído filtrado, synth
// subtrativo e de wavetable, sampler. Cada uma monta um subgrafo curto que
// termina sozinho.
#include <algorithm>
#include <cmath>

#include "motor/motor.h"
#include "motor/tipos_grafo.h"

namespace velmo {


namespace {

double val(const std::optional<double>& o, double padrao) {
  return o && std::isfinite(*o) ? *o : padrao;
}

double hzMidi(double midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

Oscilador::Tipo tipoForma(Forma f) {
  switch (f) {
    case Forma::Quadrada: return Oscilador::Tipo::Quadrada;
    case Forma::Triangulo: return Oscilador::Tipo::Triangulo;
    case Forma::Seno: return Oscilador::Tipo::Seno;
    default: return Oscilador::Tipo::DenteDeSerra;
  }
}

}  // namespace

std::vector<std::pair<OndaPtr, double>> Motor::tabela(double pos) {
  if (tabelas_.empty()) {
    const std::vector<float> reais(65, 0.0f);
    for (int q = 0; q < 8; ++q) tabelas_.push_back(ctx.criarOndaPeriodica(reais, harmonicosQuadro(q)));
  }
  std::vector<std::pair<OndaPtr, double>> r;
  for (auto& pt : pesosTabela(pos)) r.emplace_back(tabelas_[size_t(pt.quadro)], pt.peso);
  return r;
}

void Motor::ruidoEm(double t, double freq, double dur, double vol, Biquad::Tipo tipo, No& destino) {
  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(ruido);
  auto filtro = ctx.criarBiquad();
  filtro->definirTipo(tipo);
  filtro->frequencia.definirValor(float(freq));
  if (tipo == Biquad::Tipo::PassaBanda) filtro->q.definirValor(1.2f);
  auto g = ctx.criarGanho();
  g->ganho.definirEm(float(vol), t);
  g->ganho.rampaExponencial(0.001f, t + dur);
  src->conectar(*filtro);
  filtro->conectar(*g);
  g->conectar(destino);
  src->iniciar(t, al_.uniforme() * 0.5, dur + 0.02);
}

void Motor::bateria(const std::string& voz, double t, double v, No& destino, const Som& som) {
  const double k = std::pow(2.0, std::clamp(val(som.tom, 0), -48.0, 48.0) / 12.0);
  double dec = val(som.decai, 1);
  if (dec == 0) dec = 1;
  dec = std::clamp(dec, 0.01, 10.0);
  v = std::isfinite(v) ? v : 1;

  if (som.amostras)
    for (auto& [vz, id] : *som.amostras) {
      if (vz != voz) continue;
      BufferPtr buf = bufferAmostra(id);
      if (!buf || buf->frames() == 0) break;
      const double dur = std::min(buf->duracao() / k, 4.0) * std::min(1.0, dec);
      auto src = ctx.criarFonteBuffer();
      src->definirBuffer(buf);
      src->taxaReproducao.definirValor(float(k));
      auto g = ctx.criarGanho();
      g->ganho.definirEm(float(v * 0.9), t);
      if (dec < 1) g->ganho.alvoEm(0, t + 0.6 * dur, 0.12 * dur);
      src->conectar(*g);
      g->conectar(destino);
      src->iniciar(t);
      src->parar(t + dur + 0.05);
      return;
    }

  // Parte tonal: seno (kick) ou triângulo (perc) com queda de altura.
  auto tom = [&](Oscilador::Tipo tipo, double f0, double f1, double tf, double ganho, double fimG, double fimOsc) {
    auto osc = ctx.criarOscilador();
    osc->definirTipo(tipo);
    osc->frequencia.definirEm(float(f0 * k), t);
    osc->frequencia.rampaExponencial(float(f1 * k), t + tf);
    auto g = ctx.criarGanho();
    g->ganho.definirEm(float(ganho * v), t);
    g->ganho.rampaExponencial(0.001f, t + fimG * dec);
    osc->conectar(*g);
    g->conectar(destino);
    osc->iniciar(t);
    osc->parar(t + fimOsc * dec);
  };
  using T = Biquad::Tipo;
  if (voz == "kick") {
    tom(Oscilador::Tipo::Seno, 165, 47, 0.11, 0.95, 0.34, 0.36);
    ruidoEm(t, 3500, 0.008, 0.25 * v, T::PassaAlta, destino);
  } else if (voz == "clap") {
    ruidoEm(t, 1500, 0.02, 0.28 * v, T::PassaBanda, destino);
    ruidoEm(t + 0.011, 1500, 0.02, 0.28 * v, T::PassaBanda, destino);
    ruidoEm(t + 0.023, 1500, 0.15 * dec, 0.28 * v, T::PassaBanda, destino);
  } else if (voz == "hat") {
    ruidoEm(t, 8500, 0.045 * dec, 0.2 * v, T::PassaAlta, destino);
  } else if (voz == "aberto") {
    ruidoEm(t, 7000, 0.24 * dec, 0.14 * v, T::PassaAlta, destino);
  } else if (voz == "perc") {
    tom(Oscilador::Tipo::Triangulo, 430, 300, 0.08, 0.35, 0.12, 0.14);
    ruidoEm(t, 2600, 0.02, 0.1 * v, T::PassaBanda, destino);
  }
}

NotaTocando Motor::nota(const Som& som, int midi, double t, double dur, double vel, No& destino) {
  const double hz = hzMidi(midi);
  const double corte = std::clamp(val(som.corte, 1200), 10.0, ctx.taxa() / 2);
  const double env = std::max(0.0, val(som.env, 0));
  const double decai = std::max(0.0, val(som.decai, 0.3));
  const double ataque = std::clamp(val(som.ataque, 0.005), 0.0, 30.0);
  const double solta = std::clamp(val(som.solta, 0.1), 0.0, 30.0);
  const double L = val(som.nivel, 0.3) * (std::isfinite(vel) ? vel : 0.9);
  dur = std::isfinite(dur) ? std::max(0.0, dur) : 0;

  auto filtro = ctx.criarBiquad();
  filtro->definirTipo(Biquad::Tipo::PassaBaixa);
  filtro->q.definirValor(float(val(som.reso, 1)));
  const double topo = std::min(18000.0, corte + env);
  filtro->frequencia.definirEm(float(corte), t);
  filtro->frequencia.rampaLinear(float(topo), t + 0.004);
  filtro->frequencia.alvoEm(float(corte), t + 0.004, std::max(0.01, decai / 3));

  auto g = ctx.criarGanho();
  const double fim = t + std::max(dur, ataque + 0.01);
  g->ganho.definirEm(0, t);
  g->ganho.rampaLinear(float(L), t + ataque);
  g->ganho.definirEm(float(L), fim);
  g->ganho.alvoEm(0, fim, std::max(0.005, solta / 4));
  const double paraEm = fim + solta + 0.05;

  NotaTocando h;
  h.g = g;
  h.solta = solta;
  const int n = std::clamp(int(val(som.vozes, 1)), 1, 16);
  const double det = val(som.det, 0);
  const Forma forma = som.forma.value_or(Forma::Serra);
  for (int i = 0; i < n; ++i) {
    const double cents = n == 1 ? 0 : (double(i) / (n - 1) - 0.5) * 2 * det;
    std::vector<std::pair<OndaPtr, double>> pares;
    if (forma == Forma::Tabela) pares = tabela(val(som.pos, 0.5));
    else pares.emplace_back(nullptr, 1.0);
    for (auto& [onda, peso] : pares) {
      if (peso < 0.02) continue;
      auto osc = ctx.criarOscilador();
      if (onda) osc->definirOnda(onda);
      else osc->definirTipo(tipoForma(forma));
      osc->frequencia.definirValor(float(hz));
      osc->detune.definirValor(float(cents));
      if (peso >= 0.999) {
        osc->conectar(*filtro);
      } else {
        auto pg = ctx.criarGanho();
        pg->ganho.definirValor(float(peso));
        osc->conectar(*pg);
        pg->conectar(*filtro);
      }
      osc->iniciar(t);
      osc->parar(paraEm);
      h.fontes.push_back(osc);
    }
  }
  const double sub = val(som.sub, 0);
  if (sub != 0) {
    auto osc = ctx.criarOscilador();
    osc->frequencia.definirValor(float(hz / 2));
    auto sg = ctx.criarGanho();
    sg->ganho.definirValor(float(sub));
    osc->conectar(*sg);
    sg->conectar(*g);
    osc->iniciar(t);
    osc->parar(paraEm);
    h.fontes.push_back(osc);
  }
  filtro->conectar(*g);
  g->conectar(destino);
  return h;
}

std::optional<NotaTocando> Motor::amostraNota(const Som& som, int midi, double t, double dur, double vel,
                                              No& destino) {
  if (!som.amostra || !*som.amostra) return std::nullopt;
  BufferPtr buf = bufferAmostra(**som.amostra);
  if (!buf || buf->frames() == 0) return std::nullopt;
  const double D = buf->duracao();
  const double r = std::pow(2.0, std::clamp(midi - val(som.raiz, 60) + val(som.transpor, 0), -96.0, 96.0) / 12.0);
  const double ini = std::clamp(val(som.ini, 0), 0.0, 1.0) * D;
  const double fim = std::max(ini + 0.005, std::clamp(val(som.fim, 1), 0.0, 1.0) * D);
  const double regiao = (fim - ini) / r;
  const double ataque = std::clamp(val(som.ataque, 0.002), 0.0, 30.0);
  const double solta = std::clamp(val(som.solta, 0.2), 0.0, 30.0);
  const double L = val(som.nivel, 1) * (std::isfinite(vel) ? vel : 0.9);
  dur = std::isfinite(dur) ? std::max(0.0, dur) : 0;

  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(buf);
  src->taxaReproducao.definirValor(float(r));
  auto filtro = ctx.criarBiquad();
  filtro->definirTipo(Biquad::Tipo::PassaBaixa);
  filtro->frequencia.definirValor(float(std::clamp(val(som.corte, 18000), 10.0, ctx.taxa() / 2)));
  filtro->q.definirValor(float(val(som.reso, 1)));
  auto g = ctx.criarGanho();
  g->ganho.definirEm(0, t);
  g->ganho.rampaLinear(float(L), t + std::max(0.001, ataque));

  double acaba;
  if (som.modo == ModoSampler::UmTiro) {
    acaba = t + regiao;
    g->ganho.definirEm(float(L), std::max(t + std::max(0.001, ataque), acaba - 0.01));
    g->ganho.rampaLinear(0, acaba);
  } else {
    const bool repetir = som.repetir.value_or(false);
    if (repetir) {
      src->definirLoop(true);
      src->definirInicioLoop(ini);
      src->definirFimLoop(fim);
    }
    const double s = t + std::max(dur, ataque + 0.005);
    g->ganho.definirEm(float(L), s);
    g->ganho.alvoEm(0, s, std::max(0.005, solta / 4));
    acaba = s + solta + 0.05;
    if (!repetir) acaba = std::min(acaba, t + regiao);
  }
  src->conectar(*filtro);
  filtro->conectar(*g);
  g->conectar(destino);
  src->iniciar(t, ini);
  src->parar(acaba + 0.01);
  NotaTocando h;
  h.g = g;
  h.fontes.push_back(src);
  h.solta = solta;
  return h;
}

}  // namespace velmo
