// Comportamentos da API que os casos de referência não cobrem: erros de uso, onended,
// liberação de nós terminados, suspensão, analisador, valor de parâmetro, desligamentos,
// e o mesmo grafo em várias taxas de amostragem.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "grafo/grafo.h"

namespace velmo::grafo {
namespace {

TEST(Grafo, ErrosDeUsoLancamComMensagem) {
  ContextoOffline ctx(1, 1024, 44100);
  auto g = ctx.criarGanho();
  auto o = ctx.criarOscilador();
  EXPECT_THROW(o->conectar(*g, 1), ErroGrafo);           // saída inexistente
  EXPECT_THROW(o->conectar(*g, 0, 3), ErroGrafo);        // entrada inexistente
  EXPECT_THROW(g->ganho.rampaExponencial(0, 1), ErroGrafo);
  EXPECT_THROW(g->ganho.definirEm(1, -1), ErroGrafo);
  EXPECT_THROW(g->ganho.definirEm(NAN, 0), ErroGrafo);
  EXPECT_THROW(o->parar(1), ErroGrafo);                  // parar antes de iniciar
  o->iniciar(0);
  EXPECT_THROW(o->iniciar(0), ErroGrafo);                // iniciar duas vezes
  g->ganho.curvaEm({0, 1}, 0.1, 0.2);
  EXPECT_THROW(g->ganho.definirEm(1, 0.2), ErroGrafo) << "evento dentro da curva";
  EXPECT_THROW(ctx.criarPanner()->definirCanais(3), ErroGrafo);
  EXPECT_THROW(ctx.criarDivisor(0), ErroGrafo);
  EXPECT_THROW(g->desconectar(*o), ErroGrafo);           // não estão ligados
  EXPECT_THROW(ContextoOffline(1, 0, 44100), ErroGrafo);
  EXPECT_THROW(ContextoOffline(1, 10, 100), ErroGrafo);
  try {
    ctx.criarAtraso(-1);
    FAIL();
  } catch (const ErroGrafo& e) {
    EXPECT_NE(std::string(e.what()).find("atraso"), std::string::npos);
  }
}

TEST(Grafo, OnendedChamadoNaThreadDonaDepoisDoFim) {
  ContextoOffline ctx(1, 44100, 44100);
  auto o = ctx.criarOscilador();
  o->conectar(ctx.destino());
  int chamadas = 0;
  double quando = -1;
  o->aoTerminar([&] {
    ++chamadas;
    quando = ctx.agora();
  });
  o->iniciar(0.1);
  o->parar(0.2);
  ctx.renderizar();
  EXPECT_EQ(chamadas, 1);
  EXPECT_TRUE(o->terminou());
  EXPECT_GE(quando, 0.2);
  EXPECT_LT(quando, 0.2 + 2.0 * QUANTUM / 44100);
}

TEST(Grafo, NosTerminadosSemDonoSaoLiberados) {
  ContextoOffline ctx(1, 44100 * 2, 44100);
  auto bus = ctx.criarGanho();
  bus->conectar(ctx.destino());
  const size_t base = ctx.nosRegistrados();
  for (int i = 0; i < 50; ++i) {
    auto o = ctx.criarOscilador();
    auto f = ctx.criarBiquad();
    auto g = ctx.criarGanho();
    o->conectar(*f);
    f->conectar(*g);
    g->conectar(*bus);
    o->iniciar(0.01 * i);
    o->parar(0.01 * i + 0.05);
  }
  EXPECT_EQ(ctx.nosRegistrados(), base + 150);
  ctx.renderizar();
  // Osciladores terminados, filtros e ganhos sem entrada e em silêncio: todos saem.
  EXPECT_EQ(ctx.nosRegistrados(), base);
}

TEST(Grafo, NoSeguradoPeloUsuarioNaoELiberado) {
  ContextoOffline ctx(1, 44100, 44100);
  auto o = ctx.criarOscilador();
  auto g = ctx.criarGanho();
  o->conectar(*g);
  g->conectar(ctx.destino());
  o->iniciar(0);
  o->parar(0.1);
  ctx.renderizar();
  EXPECT_TRUE(o->terminou());
  EXPECT_EQ(ctx.nosRegistrados(), 3u);  // destino, oscilador e ganho
}

TEST(Grafo, SuspensaoArredondaAoQuantumEPermiteMudancas) {
  ContextoOffline ctx(1, 22050, 44100);
  auto c = ctx.criarConstante();
  auto g = ctx.criarGanho();
  c->conectar(*g);
  g->conectar(ctx.destino());
  c->iniciar(0);
  g->ganho.definirValor(0.25f);
  double agoraNaSuspensao = -1;
  ctx.suspenderEm(0.25, [&] {
    agoraNaSuspensao = ctx.agora();
    g->ganho.definirValor(1.0f);
  });
  EXPECT_THROW(ctx.suspenderEm(0.9, [] {}), ErroGrafo);
  auto b = ctx.renderizar();
  EXPECT_DOUBLE_EQ(agoraNaSuspensao, 11136.0 / 44100);
  EXPECT_FLOAT_EQ(b->canais[0][11135], 0.25f);
  EXPECT_FLOAT_EQ(b->canais[0][11136], 1.0f);
}

TEST(Grafo, AnalisadorLeOSinalESilencioDepoisDoFim) {
  // Ligado ao destino ou só como medidor (sem saída): o analisador é puxado do mesmo jeito.
  for (bool aoDestino : {true, false}) {
    SCOPED_TRACE(aoDestino ? "ligado ao destino" : "medidor sem saída");
    ContextoOffline ctx(1, 44100, 44100);
    auto c = ctx.criarConstante();
    c->deslocamento.definirValor(0.5f);
    auto a = ctx.criarAnalisador();
    a->definirTamanhoFft(256);
    c->conectar(*a);
    if (aoDestino) a->conectar(ctx.destino());
    c->iniciar(0);
    c->parar(0.5);
    std::vector<float> t(256, -9);
    ctx.suspenderEm(0.25, [&] { a->lerTempo(t.data(), t.size()); });
    std::vector<float> depois(256, -9);
    ctx.suspenderEm(0.75, [&] { a->lerTempo(depois.data(), depois.size()); });
    ctx.renderizar();
    for (float v : t) EXPECT_FLOAT_EQ(v, 0.5f);
    for (float v : depois) EXPECT_FLOAT_EQ(v, 0.0f);
  }
}

TEST(Grafo, ValorDoParametroSegueALinhaDoTempo) {
  ContextoOffline ctx(1, 44100, 44100);
  auto g = ctx.criarGanho();
  g->ganho.definirEm(0, 0).rampaLinear(1, 0.5);
  float meio = -1, fim = -1;
  ctx.suspenderEm(0.25, [&] { meio = g->ganho.valor(); });
  ctx.suspenderEm(0.75, [&] {
    fim = g->ganho.valor();
    // cancelAndHold no meio de uma rampa prende o valor daquele instante.
    g->ganho.cancelarAgendados(0).definirEm(0, 0.8).rampaLinear(1, 0.9).cancelarESegurar(0.85);
  });
  ctx.renderizar();
  EXPECT_NEAR(meio, double(11136) / 44100 / 0.5, 1e-4);
  EXPECT_FLOAT_EQ(fim, 1.0f);
  EXPECT_NEAR(g->ganho.valor(), 0.5, 1e-3);
}

// Uma sessão longa agenda eventos sem parar (mix, automação a cada passo): a linha do
// tempo não cresce sem fim e os valores continuam certos.
TEST(Grafo, LinhaDoTempoLongaFicaPequenaESemErro) {
  const double sr = 8000;
  ContextoOffline ctx(1, size_t(sr * 20), sr);
  auto c = ctx.criarConstante();
  auto g = ctx.criarGanho();
  c->conectar(*g);
  g->conectar(ctx.destino());
  c->iniciar(0);
  size_t maior = 0;
  for (int k = 1; k < 78; ++k) {
    const double t = 0.25 * k;
    ctx.suspenderEm(t, [&, k, t] {
      const float alvo = (k % 2) ? 0.8f : 0.2f;
      if (k % 3 == 0) g->ganho.definirEm(alvo, t).rampaLinear(alvo, t + 0.1);
      else g->ganho.alvoEm(alvo, t, 0.01);
      maior = std::max(maior, g->ganho.eventos().size());
    });
  }
  auto b = ctx.renderizar();
  EXPECT_LT(maior, 20u);
  for (int k = 1; k < 78; ++k) {
    const float alvo = (k % 2) ? 0.8f : 0.2f;
    EXPECT_NEAR(b->canais[0][size_t((0.25 * k + 0.2) * sr)], alvo, 1e-3) << "passo " << k;
  }
}

TEST(Grafo, NoSeguradoDepoisDoContextoNaoDerrubaNada) {
  std::shared_ptr<Ganho> g;
  {
    ContextoOffline ctx(1, 1024, 44100);
    g = ctx.criarGanho();
    auto o = ctx.criarOscilador();
    o->conectar(*g);
    g->conectar(ctx.destino());
    o->iniciar(0);
    ctx.renderizar();
  }
  g.reset();  // destrói o nó depois do contexto
  SUCCEED();
}

TEST(Grafo, DesconectarUmDestinoMantemOsOutros) {
  ContextoOffline ctx(2, 4096, 44100);
  auto c = ctx.criarConstante();
  auto a = ctx.criarGanho(), b = ctx.criarGanho();
  auto m = ctx.criarJuntador(2);
  c->conectar(*a);
  c->conectar(*b);
  a->conectar(*m, 0, 0);
  b->conectar(*m, 0, 1);
  m->conectar(ctx.destino());
  c->iniciar(0);
  ctx.suspenderEm(1000.0 / 44100, [&] { c->desconectar(*b); });
  auto r = ctx.renderizar();
  EXPECT_FLOAT_EQ(r->canais[0][500], 1.0f);
  EXPECT_FLOAT_EQ(r->canais[1][500], 1.0f);
  EXPECT_FLOAT_EQ(r->canais[0][3000], 1.0f);
  EXPECT_FLOAT_EQ(r->canais[1][3000], 0.0f);
}

// Um seno de 1 kHz atrasado por 20 ms (um número inteiro de frames em todas estas
// taxas) tem a mesma forma em toda taxa de amostragem.
class Taxas : public ::testing::TestWithParam<double> {};

TEST_P(Taxas, MesmoGrafoEmQualquerTaxa) {
  const double sr = GetParam();
  const size_t n = size_t(sr * 0.1);
  ContextoOffline ctx(1, n, sr);
  auto o = ctx.criarOscilador();
  o->frequencia.definirValor(1000);
  auto d = ctx.criarAtraso(0.1);
  d->tempo.definirValor(0.02f);
  o->conectar(*d);
  d->conectar(ctx.destino());
  o->iniciar(0);
  auto b = ctx.renderizar();
  const size_t atraso = size_t(std::lround(0.02 * sr));
  EXPECT_EQ(b->canais[0][atraso - 1], 0.0f);
  double erro = 0;
  for (size_t i = atraso; i < n; ++i)
    erro = std::max(erro, std::abs(double(b->canais[0][i]) - std::sin(2 * M_PI * 1000 * double(i - atraso) / sr)));
  EXPECT_LT(erro, 2e-3) << "taxa " << sr;
}

// setTarget chega ao alvo como a referência: exatamente o alvo depois de 10 constantes de
// tempo (ou, para alvo 0, quando falta menos que e^−10); antes disso, a exponencial.
TEST(Grafo, SetTargetChegaAoAlvo) {
  ContextoOffline ctx(2, 44100, 44100);
  auto c = ctx.criarConstante();
  auto sobe = ctx.criarGanho();
  auto desce = ctx.criarGanho();
  auto juntar = ctx.criarJuntador(2);
  c->conectar(*sobe);
  c->conectar(*desce);
  sobe->conectar(*juntar, 0, 0);
  desce->conectar(*juntar, 0, 1);
  juntar->conectar(ctx.destino());
  c->iniciar(0);
  sobe->ganho.definirValor(0.0f);
  sobe->ganho.alvoEm(0.5f, 0, 0.01);  // 10τ = 0,1 s
  desce->ganho.definirValor(1e-3f);
  desce->ganho.alvoEm(0.0f, 0, 0.01);  // 1e-3·e^(−t/τ) < e^−10 já em t ≈ 3,1τ
  auto b = ctx.renderizar();
  const auto& s = b->canais[0];
  const auto& d = b->canais[1];
  EXPECT_NEAR(s[441], 0.5 * (1 - std::exp(-1.0)), 1e-5);  // t = τ
  EXPECT_NE(s[4000], 0.5f);
  EXPECT_EQ(s[4500], 0.5f);  // passou de 10τ (4 410 frames)
  EXPECT_EQ(s[44099], 0.5f);
  EXPECT_NEAR(d[441], 1e-3 * std::exp(-1.0), 1e-8);
  EXPECT_GT(d[1300], 0.0f);  // 1e-3·e^(−2,95) ≈ 5,2e−5: ainda acima do limiar
  EXPECT_EQ(d[1500], 0.0f);  // 1e-3·e^(−3,4) ≈ 3,3e−5: abaixo, vira 0
  EXPECT_EQ(d[44099], 0.0f);
}

// Um parâmetro parado (sem eventos nem entradas) que recebe uma entrada de áudio no meio do
// render passa a somá-la, e volta ao valor parado quando ela sai.
TEST(Grafo, ParametroParadoPercebeEntradaNova) {
  ContextoOffline ctx(1, 44100, 44100);
  auto um = ctx.criarConstante();
  auto mod = ctx.criarConstante();
  mod->deslocamento.definirValor(0.25f);
  auto g = ctx.criarGanho();
  um->conectar(*g);
  g->conectar(ctx.destino());
  um->iniciar(0);
  mod->iniciar(0);
  ctx.suspenderEm(0.25, [&] { mod->conectar(g->ganho); });
  ctx.suspenderEm(0.5, [&] { mod->desconectar(g->ganho); });
  auto b = ctx.renderizar();
  const auto& x = b->canais[0];
  EXPECT_EQ(x[1000], 1.0f);
  EXPECT_EQ(x[11136 + 10], 1.25f);
  EXPECT_EQ(x[22144 + 10], 1.0f);
}

// Resposta longa (mais de 64 partições do estágio grande): impulsos na resposta voltam na
// saída, nos mesmos frames e sem normalização.
TEST(Grafo, ConvolverComRespostaLonga) {
  const size_t L = 650000;  // ~14,7 s: 78 partições de 8 192 no último estágio
  auto ir = std::make_shared<BufferAudio>(1, L, 44100.0);
  const size_t picos[] = {0, 300000, 560000, 649999};
  for (size_t k = 0; k < 4; ++k) ir->canais[0][picos[k]] = float(k + 1);
  ContextoOffline ctx(1, L + 1000, 44100);
  auto imp = std::make_shared<BufferAudio>(1, 1, 44100.0);
  imp->canais[0][0] = 1;
  auto src = ctx.criarFonteBuffer();
  src->definirBuffer(imp);
  auto conv = ctx.criarConvolver();
  conv->definirNormalizar(false);
  conv->definirBuffer(ir);
  src->conectar(*conv);
  conv->conectar(ctx.destino());
  src->iniciar(0);
  auto b = ctx.renderizar();
  const auto& y = b->canais[0];
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(y[picos[k]], float(k + 1), 1e-4) << picos[k];
  double resto = 0;
  for (size_t i = 0; i < y.size(); ++i)
    if (i != picos[0] && i != picos[1] && i != picos[2] && i != picos[3]) resto = std::max(resto, double(std::abs(y[i])));
  EXPECT_LT(resto, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Grafo, Taxas, ::testing::Values(22050.0, 44100.0, 48000.0, 96000.0));

// Notas (oscilador → filtro → envelope) num barramento com reverb e compressor, criadas
// também numa suspensão e num onended. Um LFO serve a duas notas (ramos que não são independentes) e
// outra nota tem o seu próprio LFO num parâmetro. O render com a segunda thread tem de
// dar as mesmas amostras, bit a bit, que o serial.
BufferPtr renderNotas(bool paralelo) {
  ContextoOffline ctx(2, 44100 * 2, 44100);
  ctx.definirParalelo(paralelo);
  auto ir = std::make_shared<BufferAudio>(2, 30000, 44100.0);
  uint32_t x = 99;
  for (auto& c : ir->canais)
    for (size_t i = 0; i < c.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c[i] = float((double(x) / 4294967296.0 * 2 - 1) * std::pow(1 - double(i) / 30000, 3));
    }
  auto bus = ctx.criarGanho();
  auto rev = ctx.criarConvolver();
  rev->definirBuffer(ir);
  auto comp = ctx.criarCompressor();
  bus->conectar(*rev);
  bus->conectar(*comp);
  rev->conectar(*comp);
  comp->conectar(ctx.destino());
  std::vector<std::shared_ptr<No>> guardar;
  auto lfoComum = ctx.criarOscilador();
  lfoComum->frequencia.definirValor(3);
  lfoComum->iniciar(0);
  auto lfoGanho = ctx.criarGanho();
  lfoGanho->ganho.definirValor(300);
  lfoComum->conectar(*lfoGanho);
  guardar.insert(guardar.end(), {lfoComum, lfoGanho});
  std::function<void(int, double)> nota = [&](int k, double t) {
    auto o = ctx.criarOscilador();
    o->definirTipo(Oscilador::Tipo::DenteDeSerra);
    o->frequencia.definirValor(float(110 * (1 + k % 7)));
    o->iniciar(t);
    o->parar(t + 0.3);
    auto f = ctx.criarBiquad();
    f->frequencia.definirEm(300, t);
    f->frequencia.rampaExponencial(4000, t + 0.05);
    f->frequencia.rampaExponencial(500, t + 0.25);
    auto g = ctx.criarGanho();
    g->ganho.definirEm(0, t);
    g->ganho.rampaLinear(0.3f, t + 0.01);
    g->ganho.alvoEm(0, t + 0.1, 0.05);
    o->conectar(*f);
    f->conectar(*g);
    g->conectar(*bus);
    if (k % 11 == 3) lfoGanho->conectar(f->detune);
    if (k % 9 == 5) {
      auto lfo = ctx.criarOscilador();
      lfo->frequencia.definirValor(7);
      lfo->iniciar(t);
      lfo->parar(t + 0.3);
      lfo->conectar(g->ganho);
      guardar.push_back(lfo);
    }
    // Um onended que muda o grafo no meio do render.
    if (k == 7) o->aoTerminar([&] { nota(100, ctx.agora() + 0.01); });
    guardar.insert(guardar.end(), {o, f, g});
  };
  for (int k = 0; k < 30; ++k) nota(k, 0.025 * k);
  ctx.suspenderEm(0.7, [&] {
    for (int k = 30; k < 60; ++k) nota(k, 0.75 + 0.02 * (k - 30));
  });
  return ctx.renderizar();
}

TEST(Grafo, RenderDivididoEntreThreadsIgualAoSerial) {
  BufferPtr serial = renderNotas(false), dividido = renderNotas(true);
  ASSERT_EQ(serial->numCanais(), dividido->numCanais());
  double pico = 0;
  size_t diferentes = 0;
  for (size_t c = 0; c < serial->numCanais(); ++c)
    for (size_t i = 0; i < serial->frames(); ++i) {
      pico = std::max(pico, double(std::abs(serial->canais[c][i])));
      if (serial->canais[c][i] != dividido->canais[c][i]) ++diferentes;
    }
  EXPECT_GT(pico, 0.01);
  EXPECT_EQ(diferentes, 0u);
}

}  // namespace
}  // namespace velmo::grafo
