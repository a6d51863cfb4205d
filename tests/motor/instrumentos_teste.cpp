// As vozes renderizadas direto no destino de um contexto offline (sem a cadeia do mestre).
#include <gtest/gtest.h>

#include "ajuda.h"
#include "motor/motor.h"

using namespace velmo;
using namespace velmo::teste;

namespace {

struct Bancada {
  grafo::ContextoOffline ctx;
  Motor m;
  Amostras am;
  explicit Bancada(double seg, int canais = 1) : ctx(canais, size_t(seg * 44100), 44100), m(ctx, Aleatorio(11)) {
    m.definirAmostras(am);
  }
  std::vector<float> render() { return ctx.renderizar()->canais[0]; }
};

int cruzamentos(const std::vector<float>& x, double de, double ate) {
  int n = 0;
  for (size_t i = size_t(de * 44100) + 1; i < size_t(ate * 44100); ++i) n += (x[i - 1] < 0) != (x[i] < 0);
  return n;
}

std::vector<float> hit(const char* voz, double tom, std::optional<double> decai = std::nullopt) {
  Bancada b(0.5);
  Som s;
  s.tom = tom;
  s.decai = decai;
  b.m.bateria(voz, 0, 1, b.ctx.destino(), s);
  return b.render();
}

}  // namespace

TEST(Instrumentos, AfinacaoMudaSoAParteTonal) {
  // Kick: a queda de altura dobra de frequência com +12 (depois que o ruído de 8 ms passou).
  auto k0 = hit("kick", 0), k12 = hit("kick", 12);
  double r = double(cruzamentos(k12, 0.02, 0.1)) / cruzamentos(k0, 0.02, 0.1);
  EXPECT_NEAR(r, 2.0, 0.15);
  // A 330 Hz o primeiro meio período dura ~1.5 ms (ruído do ataque é pequeno perto do seno).
  EXPECT_NEAR(rms(k0, 0, 4410), rms(k12, 0, 4410), 0.1);
  // O hat é só ruído: a afinação não muda nada (mesma semente, mesmo resultado).
  EXPECT_EQ(hit("hat", 0), hit("hat", 12));
  EXPECT_NE(hit("hat", 0, 2.0), hit("hat", 0));  // o decai sim
  // Voz desconhecida não toca nada.
  auto nada = hit("cuica", 0);
  EXPECT_EQ(inicioSom(nada, 0), -1);
}

TEST(Instrumentos, AmostraDeVozDuraNoMaximo4s) {
  // 10 s de DC 0.5 como amostra do kick: toca 4 s e para 0.05 s depois, sem fade com decai 1.
  auto dc = std::make_shared<grafo::BufferAudio>(1, 441000, 44100);
  std::fill(dc->canais[0].begin(), dc->canais[0].end(), 0.5f);
  for (double dec : {1.0, 0.5}) {
    Bancada b(5);
    b.am.inserir(amostra("a1", dc));
    Som s;
    s.amostras = std::vector<std::pair<std::string, std::string>>{{"kick", "a1"}};
    s.decai = dec;
    b.m.bateria("kick", 0, 1, b.ctx.destino(), s);
    auto x = b.render();
    if (dec == 1) {
      EXPECT_NEAR(x[size_t(4.04 * 44100)], 0.45, 1e-4);
      EXPECT_EQ(x[size_t(4.06 * 44100)], 0);
    } else {
      // 2 s, fade de 1.2 s com constante 0.24 s.
      EXPECT_NEAR(x[size_t(1.19 * 44100)], 0.45, 1e-4);
      EXPECT_NEAR(x[size_t(1.44 * 44100)], 0.45 * std::exp(-1), 5e-3);
      EXPECT_EQ(x[size_t(2.06 * 44100)], 0);
    }
  }
  // Amostra que falta: volta ao som sintetizado.
  Bancada b(0.5);
  Som s;
  s.amostras = std::vector<std::pair<std::string, std::string>>{{"kick", "sumiu"}};
  b.m.bateria("kick", 0, 1, b.ctx.destino(), s);
  auto x = b.render();
  EXPECT_GT(rms(x, 0, 4410), 0.1);
}

TEST(Instrumentos, NotaMaisCurtaQueOAtaqueSegura) {
  Bancada b(1);
  Som s = *faixaNova("synth").som;
  s.forma = Forma::Seno;
  s.vozes = 1;
  s.sub = 0;
  s.ataque = 0.1;
  s.solta = 0.4;
  s.nivel = 0.5;
  s.corte = 8000;
  s.env = 0;
  b.m.nota(s, 69, 0, 0.02, 1, b.ctx.destino());
  auto x = b.render();
  // Pico do envelope por volta de 0.1–0.11 s, não em 0.02 s.
  auto nivelEm = [&](double t) { return rms(x, size_t(t * 44100) - 100, size_t(t * 44100) + 100) * std::sqrt(2.0); };
  EXPECT_NEAR(nivelEm(0.105), 0.5, 0.03);
  EXPECT_LT(nivelEm(0.02), 0.15);
  // Soltura com constante 0.1 s a partir de 0.11 s.
  EXPECT_NEAR(nivelEm(0.21), 0.5 * std::exp(-1), 0.03);
}

TEST(Instrumentos, VozesEDetune) {
  // Com vozes 1 o detune não age: a 440 Hz, 0.5 s têm ~440 cruzamentos.
  Som s = *faixaNova("synth").som;
  s.forma = Forma::Seno;
  s.sub = 0;
  s.corte = 8000;
  s.env = 0;
  s.ataque = 0.001;
  s.det = 40;
  for (int vozes : {1, 3}) {
    Bancada b(0.6);
    s.vozes = vozes;
    b.m.nota(s, 69, 0, 0.55, 1, b.ctx.destino());
    auto x = b.render();
    if (vozes == 1) {
      EXPECT_NEAR(cruzamentos(x, 0.05, 0.55), 440, 2);
    } else {
      // Três vozes em −40, 0, +40 cents: batimento — o nível varia bastante ao longo do tempo.
      double a = rms(x, size_t(0.05 * 44100), size_t(0.06 * 44100)), c = rms(x, size_t(0.3 * 44100), size_t(0.31 * 44100));
      EXPECT_GT(std::max(a, c) / std::max(1e-9, std::min(a, c)), 1.3);
    }
  }
}

TEST(Instrumentos, SamplerUmTiroIgnoraASoltura) {
  auto dc = std::make_shared<grafo::BufferAudio>(1, 44100, 44100);
  std::fill(dc->canais[0].begin(), dc->canais[0].end(), 0.5f);
  for (ModoSampler modo : {ModoSampler::UmTiro, ModoSampler::Nota}) {
    grafo::ContextoOffline ctx(2, 44100, 44100);
    Motor m(ctx, Aleatorio(1));
    Amostras am;
    am.inserir(amostra("a1", dc));
    m.definirAmostras(am);
    Projeto p = projeto120(8);
    Faixa f = faixaNova("sampler");
    f.som->amostra = std::optional<std::string>("a1");
    f.som->modo = modo;
    f.som->raiz = 60;
    f.som->solta = 0.05;
    p.faixas = {f};
    NotaViva nv = m.notaViva(p, p.faixas[0], 60, 1);
    EXPECT_TRUE(nv.temSom());
    ctx.suspenderEm(0.2, [&] { nv.soltar(); });
    auto x = ctx.renderizar()->canais[0];
    double depois = rms(x, size_t(0.6 * 44100), size_t(0.7 * 44100));
    if (modo == ModoSampler::UmTiro) EXPECT_GT(depois, 0.05);
    else EXPECT_LT(depois, 1e-3);
  }
  // Sem amostra decodificada: nada, e soltar não faz nada.
  grafo::ContextoOffline ctx(2, 4410, 44100);
  Motor m(ctx, Aleatorio(1));
  Projeto p = projeto120(8);
  p.faixas = {faixaNova("sampler")};
  NotaViva nv = m.notaViva(p, p.faixas[0], 60, 1);
  EXPECT_FALSE(nv.temSom());
  nv.soltar();
}

TEST(Instrumentos, RegiaoDoSamplerTemNoMinimo5ms) {
  auto dc = std::make_shared<grafo::BufferAudio>(1, 44100, 44100);
  std::fill(dc->canais[0].begin(), dc->canais[0].end(), 0.5f);
  Bancada b(0.2);
  b.am.inserir(amostra("a1", dc));
  Som s = *faixaNova("sampler").som;
  s.amostra = std::optional<std::string>("a1");
  s.ini = 0.5;
  s.fim = 0.5;
  s.modo = ModoSampler::UmTiro;
  s.raiz = 60;
  s.ataque = 0.001;
  s.corte = 18000;
  auto h = b.m.amostraNota(s, 60, 0, 1, 1, b.ctx.destino());
  ASSERT_TRUE(h);
  auto x = b.render();
  long ultimo = -1;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > 1e-4) ultimo = long(i);
  EXPECT_NEAR(ultimo, 0.005 * 44100, 10);
}
