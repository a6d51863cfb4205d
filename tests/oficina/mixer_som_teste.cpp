// O que o mixer, o rack e as pistas fazem ao som, no render offline: a ordem e o
// desligar dos efeitos mudam o que se ouve, tirar um efeito com pista deixa o render
// finito, e uma pista desenhada no filtro é ouvida no passo em que muda.
#include <gtest/gtest.h>

#include <cmath>

#include "apoio.h"
#include "motor/render.h"
#include "oficina/mixer.h"
#include "oficina/pistas.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

constexpr double TAXA = 44100;

// Ruído branco de `seg` segundos, determinístico.
AmostraPtr ruido(double seg) {
  auto b = std::make_shared<grafo::BufferAudio>(1, size_t(seg * TAXA), TAXA);
  uint32_t s = 7;
  for (auto& x : b->canais[0]) {
    s = s * 1664525u + 1013904223u;
    x = (float(s) / 4294967296.0f * 2 - 1) * 0.25f;
  }
  auto a = std::make_shared<Amostra>();
  a->id = "ruido";
  a->nome = "ruido.wav";
  a->buffer = b;
  return a;
}

// Uma faixa de áudio tocando ruído do começo ao fim, a 120 BPM (um passo = 0.125 s).
struct Rack : ::testing::Test {
  Bancada b;
  std::string fid;

  Rack() {
    Projeto p = projetoVazio();
    p.bpm = 120;
    p.compassos = 4;
    p.faixas.clear();
    Faixa f = faixaNova("audio", 0);
    Clipe c;
    c.id = novoId("c");
    c.ini = 0;
    c.comp = 4;
    c.amostra = "ruido";
    c.bpmOrig = 120;
    c.ajustar = false;
    c.repetir = false;
    c.offset = 0;
    f.clipes = {c};
    fid = f.id;
    p.faixas = {f};
    b.of->est.p = std::move(p);
    b.of->est.temProjeto = true;
    b.of->est.amostras.inserir(ruido(9));
    b.of->est.sel.f = fid;
    b.of->est.px = 26;
  }
  Oficina& of() { return *b.of; }
  std::vector<Efeito>& efeitos() { return *of().faixa(fid)->efeitos; }
  void ajustar(size_t i, const std::string& param, double v) {
    deslizarParamEfeito(of(), efeitos()[i].id, param, v);
    terminarParamEfeito(of());
  }
  std::vector<float> render() {
    OpcoesRender o;
    o.semente = 11;
    auto buf = renderizar(of().est.p, of().est.amostras, o);
    return buf->canais[0];
  }
};

double rms(const std::vector<float>& x, double de, double ate) {
  const size_t a = size_t(de * TAXA), z = std::min(x.size(), size_t(ate * TAXA));
  double s = 0;
  for (size_t i = a; i < z; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(std::max<size_t>(1, z - a)));
}

// Energia das diferenças: cresce com o agudo.
double agudo(const std::vector<float>& x, double de, double ate) {
  const size_t a = size_t(de * TAXA) + 1, z = std::min(x.size(), size_t(ate * TAXA));
  double s = 0;
  for (size_t i = a; i < z; ++i) s += double(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  return std::sqrt(s / double(std::max<size_t>(1, z - a)));
}

TEST_F(Rack, OrdemDosEfeitosMudaOQueSeOuve) {
  porEfeito(of(), "utility");
  porEfeito(of(), "satur");
  porEfeito(of(), "filtro");
  ajustar(0, "ganho", 12);
  ajustar(1, "drive", 30);
  ajustar(2, "freq", 40);
  ajustar(2, "reso", 15);
  // O filtro fechado e ressonante faz quase um seno grave. Saturado depois, ele vira uma
  // onda quase quadrada: mais alta e mais aguda. Saturado antes, o filtro no fim tira o
  // que a saturação criou e deixa só o pouco de ruído que passa em 40 Hz.
  const auto filtroNoFim = render();
  moverEfeito(of(), efeitos()[2].id, -1);
  ASSERT_EQ(efeitos()[1].tipo, "filtro");
  const auto saturNoFim = render();
  const double nf = rms(filtroNoFim, 0.5, 7.5), ns = rms(saturNoFim, 0.5, 7.5);
  EXPECT_GT(ns, 2.5 * nf) << nf << " " << ns;
  EXPECT_GT(agudo(saturNoFim, 0.5, 7.5) / ns, 1.2 * agudo(filtroNoFim, 0.5, 7.5) / nf);
  for (const auto* x : {&filtroNoFim, &saturNoFim}) EXPECT_GT(rms(*x, 0.5, 7.5), 0.01);
}

TEST_F(Rack, DesligarTiraDoSinalELigarVoltaIgual) {
  porEfeito(of(), "utility");
  ajustar(0, "ganho", -36);
  const auto ligado = render();
  alternarEfeito(of(), efeitos()[0].id);
  const auto desligado = render();
  alternarEfeito(of(), efeitos()[0].id);
  const auto religado = render();
  const double l = rms(ligado, 0.5, 7.5), d = rms(desligado, 0.5, 7.5), r = rms(religado, 0.5, 7.5);
  EXPECT_GT(d / l, 20) << l << " " << d;  // −36 dB fora do caminho
  EXPECT_NEAR(r / l, 1, 0.02);
}

TEST_F(Rack, TirarEfeitoComPistaDeixaORenderFinito) {
  porEfeito(of(), "filtro");
  const std::string chave = "fx:" + efeitos()[0].id + ":freq";
  escolherAlvo(of(), fid, chave);
  for (double x : {0.0, 26.0, 52.0, 104.0}) GestoPista(of(), fid, x, x / 4, false).soltar();
  ASSERT_EQ(of().faixa(fid)->auto_(chave)->size(), 4u);
  tirarEfeito(of(), efeitos()[0].id);
  EXPECT_NE(of().faixa(fid)->auto_(chave), nullptr);  // a pista fica, órfã
  const auto x = render();
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(rms(x, 0.5, 7.5), 0.01);
}

TEST_F(Rack, PistaDesenhadaNoFiltroEOuvidaNoPasso) {
  porEfeito(of(), "filtro");
  const std::string chave = "fx:" + efeitos()[0].id + ":freq";
  escolherAlvo(of(), fid, chave);
  // Dois pontos um passo apart: fechado (40 Hz) até o passo 32, aberto (18 kHz) no 33.
  const double x32 = xDoPasso(32, 26), x33 = xDoPasso(33, 26);
  GestoPista(of(), fid, x32, yDoValor(0), false).soltar();
  GestoPista(of(), fid, x33 + 0.3, yDoValor(1), false).soltar();
  ASSERT_EQ(*of().faixa(fid)->auto_(chave), (std::vector<Ponto>{{32, 0}, {33, 1}}));
  const auto x = render();
  const double fechado = rms(x, 1.0, 3.9), aberto = rms(x, 4.5, 7.5);
  ASSERT_GT(aberto, 10 * fechado) << fechado << " " << aberto;
  // O primeiro bloco de 2 ms acima do meio do caminho (em dB) está no passo 33 (4.125 s).
  const double limiar = std::sqrt(fechado * aberto);
  double quando = -1;
  for (double t = 3.5; t < 5; t += 0.002)
    if (rms(x, t, t + 0.002) > limiar) {
      quando = t;
      break;
    }
  EXPECT_NEAR(quando, 33 * 0.125, 0.02);
  // E o passo 32 não mudou nada.
  EXPECT_LT(rms(x, 4.0, 4.1), 2 * fechado);
}

}  // namespace
