// O contexto em tempo real com um dispositivo falso: as mesmas amostras que o offline
// (com buffers de dispositivo que não são múltiplos de 128), e nenhuma alocação ou
// liberação na thread de áudio enquanto um grafo movimentado toca e muda.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include "grafo/caso.h"
#include "util_teste.h"

#include "../alocacoes_audio.h"

namespace velmo::grafo {
namespace {

using teste::lerTexto;
using teste::pastaCasos;

// Renderiza um caso no contexto em tempo real, puxando o dispositivo falso em blocos de
// `bloco` frames e aplicando as suspensões no limite de quantum, como o offline faz.
BufferAudio renderTempoReal(const std::string& nome, int bloco) {
  auto caso = Caso::ler(lerTexto(pastaCasos() + nome + ".json"));
  auto disp = std::make_unique<DispositivoFalso>();
  DispositivoFalso* d = disp.get();
  ContextoTempoReal ctx(std::move(disp), caso.taxa(), caso.canais(), bloco);
  caso.montar(ctx);
  std::vector<std::pair<uint64_t, size_t>> susp;
  for (size_t i = 0; i < caso.numSuspensoes(); ++i)
    susp.emplace_back(caso.frameSuspensao(i), i);
  std::stable_sort(susp.begin(), susp.end());
  const size_t total = caso.frames();
  const int nc = caso.canais();
  BufferAudio out(size_t(nc), total, caso.taxa());
  std::vector<float> inter(size_t(bloco) * size_t(nc));
  size_t feito = 0, s = 0;
  while (feito < total) {
    while (s < susp.size() && susp[s].first <= feito) caso.aplicarSuspensao(susp[s++].second);
    size_t alvo = s < susp.size() ? std::min<size_t>(susp[s].first, total) : total;
    while (feito < alvo) {
      const int n = int(std::min<size_t>(size_t(bloco), alvo - feito));
      d->bombear(inter.data(), n);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < nc; ++c) out.canais[size_t(c)][feito + size_t(i)] = inter[size_t(i) * size_t(nc) + size_t(c)];
      feito += size_t(n);
      ctx.processarPendentes();
    }
  }
  return out;
}

class Equivalencia : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(Equivalencia, TempoRealDaAsMesmasAmostrasQueOOffline) {
  const auto& [nome, bloco] = GetParam();
  auto caso = Caso::ler(lerTexto(pastaCasos() + nome + ".json"));
  BufferPtr off = caso.renderizar();
  BufferAudio rt = renderTempoReal(nome, bloco);
  ASSERT_EQ(rt.numCanais(), off->numCanais());
  double maxDif = 0;
  for (size_t c = 0; c < rt.numCanais(); ++c)
    for (size_t i = 0; i < rt.frames(); ++i) maxDif = std::max(maxDif, double(std::abs(rt.canais[c][i] - off->canais[c][i])));
  EXPECT_EQ(maxDif, 0.0) << nome << " com blocos de " << bloco;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Equivalencia,
    ::testing::Combine(::testing::Values("param-automation", "dynamics-compressor", "convolver-estereo", "delay-ciclo",
                                         "suspensao-repeticao", "modulacao-audio", "fontebuffer-loop",
                                         "waveshaper-4x", "canais-mistura"),
                       ::testing::Values(100, 441, 128, 1024)),
    [](const auto& info) {
      std::string s = std::get<0>(info.param);
      for (auto& c : s)
        if (c == '-') c = '_';
      return s + "_" + std::to_string(std::get<1>(info.param));
    });

// Os mesmos casos em 48 e 96 kHz (casos/taxas), com blocos do dispositivo sorteados entre
// 64 e 2048 frames (semente fixa: o nome do teste diz o bloco).
std::vector<std::tuple<std::string, int>> casosEmOutrasTaxas() {
  std::mt19937 sorteio(20261213);
  std::uniform_int_distribution<int> bloco(64, 2048);
  std::vector<std::tuple<std::string, int>> v;
  for (const char* nome : {"param-automation", "dynamics-compressor", "convolver-estereo", "delay-ciclo",
                           "suspensao-repeticao", "modulacao-audio", "fontebuffer-loop", "waveshaper-4x",
                           "canais-mistura"})
    for (const char* taxa : {"48000", "96000"}) {
      const std::string n = std::string("taxas/") + nome + "-" + taxa;
      v.emplace_back(n, bloco(sorteio));
      v.emplace_back(n, bloco(sorteio));
    }
  return v;
}

// As falhas achadas pelo teste diferencial (casos/diferencial), cada uma com um bloco sorteado.
std::vector<std::tuple<std::string, int>> casosDiferenciais() {
  std::mt19937 sorteio(16);
  std::uniform_int_distribution<int> bloco(64, 2048);
  std::vector<std::string> nomes;
  for (auto& e : std::filesystem::directory_iterator(pastaCasos() + "diferencial"))
    if (e.path().extension() == ".json") nomes.push_back("diferencial/" + e.path().stem().string());
  std::sort(nomes.begin(), nomes.end());
  std::vector<std::tuple<std::string, int>> v;
  for (auto& n : nomes) v.emplace_back(n, bloco(sorteio));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Diferenciais, Equivalencia, ::testing::ValuesIn(casosDiferenciais()), [](const auto& info) {
      std::string s = std::get<0>(info.param).substr(12);
      for (auto& c : s)
        if (c == '-') c = '_';
      return s + "_" + std::to_string(std::get<1>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(
    OutrasTaxas, Equivalencia, ::testing::ValuesIn(casosEmOutrasTaxas()), [](const auto& info) {
      std::string s = std::get<0>(info.param).substr(6);
      for (auto& c : s)
        if (c == '-') c = '_';
      return s + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(TempoReal, AgoraAvancaComOsFramesELatenciaEInformada) {
  auto disp = std::make_unique<DispositivoFalso>();
  disp->latencia_ = 0.0123;
  DispositivoFalso* d = disp.get();
  ContextoTempoReal ctx(std::move(disp), 48000, 2, 300);
  EXPECT_EQ(ctx.agora(), 0.0);
  std::vector<float> x(600);
  d->bombear(x.data(), 300);
  // 300 frames pedidos: três quanta renderizados (384 frames).
  EXPECT_DOUBLE_EQ(ctx.agora(), 384.0 / 48000);
  EXPECT_DOUBLE_EQ(ctx.latenciaSaida(), 0.0123);
}

// Um grafo movimentado: barramento → convolver → compressor → destino, com notas
// (dois osciladores, filtro com envelope, ganho com envelope) criadas à frente pela
// thread dona enquanto a thread de áudio toca; notas que terminam são liberadas.
TEST(TempoReal, ThreadDeAudioNaoAlocaNemLibera) {
  auto disp = std::make_unique<DispositivoFalso>();
  DispositivoFalso* d = disp.get();
  ContextoTempoReal ctx(std::move(disp), 44100, 2, 256);
  auto ir = std::make_shared<BufferAudio>(2, 44100, 44100.0);
  uint32_t semente = 1;
  for (auto& c : ir->canais)
    for (size_t i = 0; i < c.size(); ++i) {
      semente = semente * 1664525u + 1013904223u;
      c[i] = (float(semente) / 4294967296.0f * 2 - 1) * float(std::pow(1 - double(i) / double(c.size()), 3));
    }
  auto bus = ctx.criarGanho();
  auto rev = ctx.criarConvolver();
  rev->definirBuffer(ir);
  auto comp = ctx.criarCompressor();
  auto eco = ctx.criarAtraso(1.0);
  eco->tempo.definirValor(0.2f);
  auto volta = ctx.criarGanho();
  volta->ganho.definirValor(0.4f);
  auto medidor = ctx.criarAnalisador();
  bus->conectar(*rev);
  bus->conectar(*comp);
  bus->conectar(*eco);
  eco->conectar(*volta);
  volta->conectar(*eco);
  volta->conectar(*comp);
  rev->conectar(*comp);
  comp->conectar(*medidor);
  medidor->conectar(ctx.destino());

  std::atomic<bool> parar{false};
  std::thread audio([&] {
    std::vector<float> x(256 * 2);
    naThreadDeAudio = true;
    while (!parar.load()) {
      d->bombear(x.data(), 256);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    naThreadDeAudio = false;
  });

  double proxima = 0.05;
  int notas = 0;
  while (ctx.agora() < 3.0) {
    const double t = ctx.agora();
    while (proxima < t + 0.1) {
      auto a = ctx.criarOscilador();
      auto b = ctx.criarOscilador();
      a->definirTipo(Oscilador::Tipo::DenteDeSerra);
      b->definirTipo(Oscilador::Tipo::Quadrada);
      a->frequencia.definirValor(110.0f * float(1 + notas % 5));
      b->detune.definirValor(7);
      auto f = ctx.criarBiquad();
      f->frequencia.definirEm(300, proxima).rampaExponencial(5000, proxima + 0.02).rampaExponencial(400, proxima + 0.2);
      auto g = ctx.criarGanho();
      g->ganho.definirEm(0, proxima).rampaLinear(0.3f, proxima + 0.005).alvoEm(0, proxima + 0.05, 0.05);
      a->conectar(*f);
      b->conectar(*f);
      f->conectar(*g);
      g->conectar(*bus);
      a->iniciar(proxima);
      b->iniciar(proxima);
      a->parar(proxima + 0.25);
      b->parar(proxima + 0.25);
      if (notas % 7 == 3) g->desconectar();  // algumas notas saem antes do fim
      proxima += 0.03;
      ++notas;
    }
    eco->tempo.alvoEm(0.1f + 0.05f * float(notas % 3), t, 0.01);
    ctx.processarPendentes();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  parar = true;
  audio.join();
  ctx.processarPendentes();
  EXPECT_GT(notas, 50);
  if (!VELMO_CONTA_ALOCACOES) GTEST_SKIP() << "contagem de alocações indisponível sob o ThreadSanitizer";
  EXPECT_EQ(alocacoesNoAudio.load(), 0);
  EXPECT_EQ(liberacoesNoAudio.load(), 0);
  // As notas terminadas e sem dono foram liberadas: restam só as vivas e o grafo fixo.
  EXPECT_LT(ctx.nosRegistrados(), 60u);
}

}  // namespace
}  // namespace velmo::grafo
