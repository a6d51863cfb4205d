// O que se ouve: falhas achadas medindo renders, cada uma presa aqui por uma medição do
// áudio renderizado (contexto offline), com tolerâncias.
#include <gtest/gtest.h>

#include <cmath>

#include "ajuda.h"
#include "motor/motor.h"
#include "motor/render.h"
#include "projeto/demo.h"
#include "projeto/efeitos_tabela.h"

using namespace velmo;
using namespace velmo::teste;

namespace {

constexpr double TAXA = 44100;

grafo::BufferPtr passar(const std::string& tipo, const Params& p, grafo::BufferPtr entrada, double bpm = 120) {
  grafo::ContextoOffline ctx(2, entrada->frames(), TAXA);
  Aleatorio al(1);
  auto ef = criarEfeito(ctx, tipo, al);
  ef->ajustar(p, bpm, true);
  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(entrada);
  src->conectar(*ef->ent);
  ef->sai->conectar(ctx.destino());
  src->iniciar(0);
  return ctx.renderizar();
}

std::shared_ptr<grafo::BufferAudio> mono(double seg) {
  return std::make_shared<grafo::BufferAudio>(1, size_t(seg * TAXA), TAXA);
}

std::shared_ptr<grafo::BufferAudio> seno(double freq, double amp, double seg) {
  auto b = mono(seg);
  for (size_t i = 0; i < b->frames(); ++i) b->canais[0][i] = float(amp * std::sin(2 * M_PI * freq * double(i) / TAXA));
  return b;
}

double rmsDe(const std::vector<float>& x, double de, double ate) {
  return rms(x, size_t(de * TAXA), size_t(ate * TAXA));
}

double media(const std::vector<float>& x, size_t de, size_t ate) {
  double s = 0;
  for (size_t i = de; i < ate; ++i) s += x[i];
  return s / double(ate - de);
}

double maiorAbs(const grafo::BufferAudio& b) {
  double m = 0;
  for (auto& c : b.canais)
    for (float x : c) m = std::max(m, double(std::fabs(x)));
  return m;
}

// Primeiro frame perto de `perto` (±janela) em que o som passa de `limiar`.
long inicioPerto(const std::vector<float>& x, double perto, float limiar, long janela = 400) {
  const long de = std::max(0L, long(perto) - janela);
  return inicioSom(x, limiar, size_t(de), size_t(long(perto) + janela));
}

// Centro de massa do trecho: numa convolução os centros somam, então a k-ésima repetição
// (atraso k·T e k passagens pelo passa-baixa) fica em k·(T + τ) depois do clique.
double centro(const std::vector<float>& x, double perto, double antes = 300, double depois = 900) {
  double s = 0, sn = 0;
  for (long i = long(perto - antes); i < long(perto + depois); ++i) {
    s += x[size_t(i)];
    sn += double(i) * x[size_t(i)];
  }
  return sn / s;
}

// Atraso de grupo em 0 Hz (em frames) do passa-baixa do grafo (Q em dB, fórmula do padrão):
// τ = Σ n·b / Σ b − Σ n·a / Σ a = α / (1 − cos w0).
double atrasoPassaBaixa(double freq, double qDb = 1) {
  const double w0 = 2 * M_PI * freq / TAXA;
  const double alfa = std::sin(w0) / (2 * std::pow(10, qDb / 20));
  return alfa / (1 - std::cos(w0));
}

}  // namespace

// Num ciclo de realimentação cada volta ganha um quantum (como no navegador): sem
// compensar, a segunda repetição do eco caía 128 frames depois da grade, a terceira 256.
TEST(Medicoes, RepeticoesDoEfeitoDelayCaemNaGrade) {
  for (double bpm : {124.0, 90.0}) {
    auto in = mono(4);
    in->canais[0][0] = 1;
    Params p = valorPadrao("eco");
    definirParam(p, "tempo", std::string("3/16"));
    definirParam(p, "volta", 0.6);
    definirParam(p, "cor", 12000.0);
    definirParam(p, "mix", 1.0);
    auto out = passar("eco", p, in, bpm);
    const double passo = 3 * 60 / bpm / 4 * TAXA, tau = atrasoPassaBaixa(12000);
    for (int k = 1; k <= 4; ++k)
      EXPECT_NEAR(centro(out->canais[0], k * passo), k * (passo + tau), 1.0) << "bpm " << bpm << ", repetição " << k;
  }
}

TEST(Medicoes, RepeticoesDoEnvioDeEcoCaemNaGrade) {
  Projeto p = projeto120(4);
  Amostras am;
  am.inserir(amostra("a1", impulsos(1, {0.1})));
  Faixa f = faixaAudio("a1", 0, 1);
  f.vol = 1;
  f.eco = 1;
  f.rev = 0;
  p.faixas = {f};
  OpcoesRender o;
  o.semente = 3;
  auto out = renderizar(p, am, o);
  const double clique = 0.1 * TAXA, passo = 3 * 60 / 120.0 / 4 * TAXA;  // 16 537,5 frames
  ASSERT_EQ(inicioPerto(out->canais[0], clique, 1e-6f), long(clique));
  const double tau = atrasoPassaBaixa(3200);
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(centro(out->canais[0], clique + k * passo), clique + k * (passo + tau), 1.0) << "repetição " << k;
}

// O molhado sai 128 frames depois (sobreamostragem 2x); sem alinhar o seco, 172 e 517 Hz
// caíam até −12,5 dB com mix 0,5. Em sinal pequeno a curva é linear: a resposta tem de ser
// plana.
TEST(Medicoes, SaturadorNaoFazPente) {
  for (double mix : {0.5, 0.6}) {
    Params p = valorPadrao("satur");
    definirParam(p, "drive", 8.0);
    definirParam(p, "mix", mix);
    definirParam(p, "saida", 0.0);
    double menor = 1e9, maior = 0;
    for (double f : {60.0, 100.0, 172.27, 300.0, 516.8, 861.3, 1500.0, 4000.0}) {
      auto out = passar("satur", p, seno(f, 0.01, 0.6));
      const double g = rmsDe(out->canais[0], 0.3, 0.6) / (0.01 / std::sqrt(2));
      menor = std::min(menor, g);
      maior = std::max(maior, g);
    }
    EXPECT_LT(20 * std::log10(maior / menor), 0.2) << "mix " << mix;
  }
}

// Uma onda assimétrica (média zero) pela curva ímpar sai com DC; o saturador o tira.
TEST(Medicoes, SaturadorNaoDeixaDc) {
  auto in = mono(3);
  const double periodo = TAXA / 55;
  for (size_t i = 0; i < in->frames(); ++i) in->canais[0][i] = std::fmod(double(i), periodo) < periodo / 4 ? 0.6f : -0.2f;
  for (double drive : {8.0, 20.0}) {
    Params p = valorPadrao("satur");
    definirParam(p, "drive", drive);
    definirParam(p, "mix", 1.0);
    definirParam(p, "saida", 0.0);
    auto out = passar("satur", p, in);
    const size_t de = size_t(2 * TAXA), ate = de + size_t(std::round(periodo * 40));
    EXPECT_LT(std::fabs(media(out->canais[0], de, ate)), 1e-3) << "drive " << drive;
    EXPECT_GT(rms(out->canais[0], de, ate), 0.3);
  }
}

// Tambores e um grave alto, empurrados pelo ganho do limitador: a saída nunca passa do teto.
TEST(Medicoes, LimitadorNuncaPassaDoTeto) {
  auto in = std::make_shared<grafo::BufferAudio>(2, size_t(2 * TAXA), TAXA);
  Aleatorio al(5);
  for (size_t i = 0; i < in->frames(); ++i) {
    const double t = double(i) / TAXA, fase = std::fmod(t, 0.25);
    const double golpe = std::exp(-fase * 30) * al.bipolar();
    in->canais[0][i] = float(0.7 * golpe + 0.6 * std::sin(2 * M_PI * 55 * t));
    in->canais[1][i] = float(0.5 * golpe + 0.6 * std::sin(2 * M_PI * 55 * t + 0.3));
  }
  struct Caso {
    double teto, ganho;
  };
  for (Caso c : {Caso{-0.3, 0}, Caso{-0.3, 12}, Caso{-6, 18}, Caso{0, 6}, Caso{-12, 3}}) {
    Params p = valorPadrao("limite");
    definirParam(p, "teto", c.teto);
    definirParam(p, "ganho", c.ganho);
    auto out = passar("limite", p, in);
    const double pico = maiorAbs(*out);
    EXPECT_LE(pico, std::pow(10, c.teto / 20) * (1 + 1e-6))
        << "teto " << c.teto << " ganho " << c.ganho << ": " << 20 * std::log10(pico) << " dB";
    EXPECT_GT(pico, std::pow(10, (c.teto - 1.5) / 20)) << "o limitador não pode só abaixar tudo";
  }
}

// Compressor e saturador atrasam o som da faixa; as outras esperam por ela, e o render
// corta o atraso: o clique das duas faixas cai no mesmo frame, em cada stem e no mix.
TEST(Medicoes, LatenciaDosEfeitosECompensadaEntreFaixas) {
  Projeto p = projeto120(2);
  Amostras am;
  am.inserir(amostra("a1", impulsos(1, {0.1})));
  Faixa comEfeitos = faixaAudio("a1", 0, 1);
  Efeito comp = efeitoNovo("comp");
  definirParam(comp.p, "limiar", 0.0);
  Efeito satur = efeitoNovo("satur");
  definirParam(satur.p, "mix", 0.0);
  comEfeitos.efeitos = std::vector<Efeito>{comp, satur};
  Faixa seca = faixaAudio("a1", 0, 1);
  p.faixas = {comEfeitos, seca};
  for (Faixa& f : p.faixas) f.rev = f.eco = 0;

  EXPECT_EQ(latenciaRack(comEfeitos, TAXA), 264 + 128);
  EXPECT_EQ(latenciaRack(seca, TAXA), 0);
  EXPECT_EQ(latenciaRack(comEfeitos, 48000), 288 + 128);

  const long clique = long(0.1 * TAXA);
  for (size_t solo = 0; solo < 2; ++solo) {
    Projeto c = p;
    c.faixas[solo].solo = true;
    auto out = renderizar(c, am);
    EXPECT_EQ(long(maiorEm(out->canais[0], 0, size_t(TAXA))), clique) << "faixa " << solo;
  }
  auto mix = renderizar(p, am);
  EXPECT_EQ(long(maiorEm(mix->canais[0], 0, size_t(TAXA))), clique);
  EXPECT_EQ(inicioSom(mix->canais[0], 1e-4f), clique) << "nenhum clique adiantado ou atrasado";
}

// Ao vivo a mesma compensação: o motor atrasa as faixas sem latência e o sidechain anda junto.
TEST(Medicoes, MotorCompensaLatenciaAoVivo) {
  grafo::ContextoOffline ctx(2, 4410, TAXA);
  Motor m(ctx, Aleatorio(1));
  Projeto p = projeto120(2);
  Faixa a = faixaNova("synth"), b = faixaNova("synth");
  a.efeitos = std::vector<Efeito>{efeitoNovo("limite")};
  p.faixas = {a, b};
  m.aplicarMix(p);
  EXPECT_EQ(m.latenciaFaixas(), 264);
  ASSERT_TRUE(m.canalSe(b.id)->compensa);
  EXPECT_EQ(m.canalSe(b.id)->compensacao, 264);
  EXPECT_EQ(m.canalSe(a.id)->compensacao, 0);
  p.faixas[0].efeitos->front().liga = false;
  m.aplicarMix(p);
  EXPECT_EQ(m.latenciaFaixas(), 0);
  EXPECT_EQ(m.canalSe(b.id)->compensacao, 0);
}

// O compressor nasce com a redução toda e só sai dela com o tempo; a exportação começava
// com a primeira batida nele (0,33 contra 0,94 das seguintes). O render espera em silêncio,
// como o contexto ao vivo, que já vinha rodando.
TEST(Medicoes, PrimeiraBatidaDaExportacaoSoaComoAsOutras) {
  Projeto p = projeto120(2);
  Faixa f = bateria({{"kick", {0, 4, 8, 12}}}, 2);
  f.rev = f.eco = 0;
  Efeito comp = efeitoNovo("comp");
  f.efeitos = std::vector<Efeito>{comp};
  p.faixas = {f};
  OpcoesRender o;
  o.semente = 2;
  auto out = renderizar(p, Amostras{}, o);
  const size_t tempo = size_t(0.5 * TAXA);
  const double primeira = std::fabs(out->canais[0][maiorEm(out->canais[0], 0, tempo)]);
  for (int k : {1, 4, 7}) {
    const double outra = std::fabs(out->canais[0][maiorEm(out->canais[0], k * tempo, (k + 1) * tempo)]);
    EXPECT_NEAR(20 * std::log10(primeira / outra), 0.0, 1.0) << "batida " << k;
  }
}

// Uma cauda de delay com realimentação 0,92 decai até os denormais; o render os zera.
TEST(Medicoes, CaudaDeDelayNaoDeixaDenormais) {
  auto in = mono(8);
  for (size_t i = 0; i < 2000; ++i) in->canais[0][i] = float(std::sin(double(i) * 0.05) * (1 - double(i) / 2000));
  Params p = valorPadrao("eco");
  definirParam(p, "volta", 0.92);
  definirParam(p, "tempo", std::string("1/16"));
  auto out = passar("eco", p, in);
  long denormais = 0;
  for (auto& c : out->canais)
    for (float x : c) denormais += std::fpclassify(x) == FP_SUBNORMAL;
  EXPECT_EQ(denormais, 0);
}

// Um clipe estéreo (440 Hz na esquerda, 660 Hz na direita) numa faixa de pan 0 sai com
// cada lado no seu lado: o caminho de pan constante ≤ 0 punha a esquerda nos dois.
TEST(Medicoes, ClipeEstereoNoPanZeroMantemOsLados) {
  auto buf = std::make_shared<grafo::BufferAudio>(2, size_t(TAXA), TAXA);
  for (size_t i = 0; i < buf->frames(); ++i) {
    buf->canais[0][i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / TAXA));
    buf->canais[1][i] = float(0.3 * std::sin(2 * M_PI * 660 * double(i) / TAXA));
  }
  Amostras am;
  am.inserir(amostra("a1", buf));
  for (double pan : {0.0, -0.4}) {
    Projeto p = projeto120(1);
    Faixa f = faixaAudio("a1", 0, 1);
    f.pan = pan;
    f.rev = f.eco = 0;
    p.faixas = {f};
    auto out = renderizar(p, am);
    // Correlação de cada saída com as duas fontes, no meio do clipe.
    auto corr = [&](const std::vector<float>& x, const std::vector<float>& y) {
      double xy = 0, xx = 0, yy = 0;
      for (size_t i = size_t(0.2 * TAXA); i < size_t(0.8 * TAXA); ++i)
        xy += double(x[i]) * y[i], xx += double(x[i]) * x[i], yy += double(y[i]) * y[i];
      return xy / std::sqrt(xx * yy);
    };
    if (pan == 0) EXPECT_GT(corr(out->canais[0], buf->canais[0]), 0.99);
    EXPECT_LT(std::fabs(corr(out->canais[1], buf->canais[0])), 0.05) << pan << ": a esquerda vazou para a direita";
    EXPECT_GT(corr(out->canais[1], buf->canais[1]), 0.99) << pan;
  }
}
