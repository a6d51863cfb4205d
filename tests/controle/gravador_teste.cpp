// A captura no dispositivo falso, com os carimbos exatos do relógio de frames: o anel sem
// trava, a entrada mono, o buraco de um bloco perdido, o corte no instante do play (atraso,
// silêncio, volta do loop) e nenhuma alocação na thread de áudio.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../alocacoes_audio.h"
#include "controle/gravador.h"

namespace velmo {
namespace {

// O valor que a entrada tem no frame q do relógio: identifica de onde veio cada frame.
float marca(int64_t q) { return float(q % 65536) / 65536.0f; }

struct Bancada {
  grafo::DispositivoFalso* disp = nullptr;
  std::unique_ptr<grafo::ContextoTempoReal> ctx;
  Gravador grav;
  int canais;
  explicit Bancada(int canaisEntrada = 2, double segundosAnel = 1.0) : grav(44100, segundosAnel), canais(canaisEntrada) {
    auto d = std::make_unique<grafo::DispositivoFalso>();
    disp = d.get();
    d->pedirEntrada(canais);
    ctx = std::make_unique<grafo::ContextoTempoReal>(std::move(d), 44100, 2, 128);
    std::string erro;
    ctx->iniciar(erro);
    ctx->definirEntrada(&grav);
  }
  ~Bancada() { ctx->definirEntrada(nullptr); }
  // Um bloco de `n` frames: a entrada traz a marca do seu frame (o direito, negada).
  void bloco(int n) {
    const int64_t q = ctx->quadrosEntregues();
    std::vector<float> saida(size_t(n) * 2), entrada(size_t(n) * size_t(canais));
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < canais; ++c) entrada[size_t(i * canais + c)] = c == 0 ? marca(q + i) : -marca(q + i);
    disp->bombear(saida.data(), entrada.data(), n);
  }
};

std::vector<float> esquerdo(const grafo::BufferAudio& b) { return b.canais[0]; }

TEST(Gravador, CapturaComOCarimboDoRelogioDaSaida) {
  Bancada b;
  EXPECT_EQ(b.grav.nivel(), 0.0f);
  b.bloco(300);  // antes de iniciar: não entra na tomada, mas o medidor anda
  EXPECT_EQ(b.grav.nivel(), 0.0f) << "a janela do medidor é de 1024 frames";
  b.grav.iniciar();
  for (int i = 0; i < 10; ++i) b.bloco(i % 2 ? 128 : 200);
  EXPECT_NEAR(b.grav.nivel(), marca(1155), 1e-6) << "o pico da última janela fechada";
  Tomada t = b.grav.parar();
  b.bloco(128);  // depois de parar: fora
  EXPECT_EQ(t.inicio(), 300);
  ASSERT_EQ(t.frames(), 5 * 128 + 5 * 200);
  auto r = recortarTomada(t, 300 / 44100.0, 0, std::nullopt, 0);
  ASSERT_TRUE(r);
  auto buf = montarTomada(std::move(t), *r);
  ASSERT_EQ(buf->frames(), size_t(1640));
  for (size_t i = 0; i < buf->frames(); i += 97) {
    EXPECT_EQ(buf->canais[0][i], marca(300 + int64_t(i)));
    EXPECT_EQ(buf->canais[1][i], -marca(300 + int64_t(i)));
  }
  EXPECT_EQ(b.grav.fimCapturado(), 300 + 1640 + 128);
}

TEST(Gravador, EntradaMonoViraOsDoisLados) {
  Bancada b(1);
  b.grav.iniciar();
  for (int i = 0; i < 4; ++i) b.bloco(256);
  Tomada t = b.grav.parar();
  auto buf = montarTomada(std::move(t), *recortarTomada(t, 0, 0, std::nullopt, 0));
  ASSERT_EQ(buf->frames(), size_t(1024));
  EXPECT_EQ(buf->canais[0], buf->canais[1]);
  EXPECT_EQ(buf->canais[0][700], marca(700));
}

TEST(Gravador, AnelCheioViraSilencioNoLugarCerto) {
  // Anel de 1 s; a interface não drena por 1,5 s: o que não coube vira silêncio, e o que
  // veio depois fica no frame do seu carimbo.
  Bancada b;
  b.grav.iniciar();
  for (int i = 0; i < 517; ++i) b.bloco(128);  // ~1,5 s
  EXPECT_GT(b.grav.perdidos(), 0);
  b.grav.drenar();
  for (int i = 0; i < 10; ++i) b.bloco(128);
  Tomada t = b.grav.parar();
  ASSERT_EQ(t.frames(), 527 * 128);
  auto buf = montarTomada(std::move(t), *recortarTomada(t, 0, 0, std::nullopt, 0));
  const auto l = esquerdo(*buf);
  EXPECT_EQ(l[1000], marca(1000));                  // antes de encher
  EXPECT_EQ(l[size_t(40000 * 1.0) + 20000], 0.0f);  // perdido
  const size_t depois = 517 * 128 + 5;
  EXPECT_EQ(l[depois], marca(int64_t(depois)));     // voltou no lugar
}

TEST(Gravador, CorteNoInstanteDoPlay) {
  // Uma tomada de 2 s começando no frame 44100 (t = 1 s).
  auto tomada = [] {
    Tomada t(44100);
    t.comecarEm(44100);
    std::vector<float> x(2 * 88200);
    for (int64_t i = 0; i < 88200; ++i) x[size_t(2 * i)] = x[size_t(2 * i + 1)] = marca(44100 + i);
    t.anexar(x.data(), 88200);
    return t;
  };
  struct Caso {
    const char* nome;
    double t0, atraso;
    std::optional<double> volta;
    int64_t antes;
    int64_t primeiro;  // o frame do relógio no começo da parte com som (-1: silêncio)
    int64_t silencio, frames;
  };
  const Caso casos[] = {
      // O som do t0 chega 20 ms depois: os primeiros 20 ms depois do t0 saem.
      {"atraso corta", 1.0, 0.02, std::nullopt, 0, 44100 + 882, 0, 88200 - 882},
      // Captura começou 0,1 s depois do t0 + atraso: silêncio no lugar.
      {"silêncio preenche", 0.88, 0.02, std::nullopt, 0, 44100, 4410, 88200 + 4410},
      // Silêncio até a linha do compasso antes de tudo.
      {"compasso", 1.0, 0.0, std::nullopt, 22050, 44100, 22050, 88200 + 22050},
      // 2 s com voltas de 0,6 s: 3 voltas inteiras, fica a terceira.
      {"volta", 1.0, 0.0, 0.6, 0, 44100 + 2 * 26460, 0, 26460},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Tomada t = tomada();
    auto r = recortarTomada(t, c.t0, c.atraso, c.volta, c.antes);
    ASSERT_TRUE(r);
    auto buf = montarTomada(std::move(t), *r);
    ASSERT_EQ(int64_t(buf->frames()), c.frames);
    const auto l = esquerdo(*buf);
    for (int64_t i = 0; i < c.silencio; i += 101) ASSERT_EQ(l[size_t(i)], 0.0f);
    EXPECT_EQ(l[size_t(c.silencio)], marca(c.primeiro));
    EXPECT_EQ(l.back(), marca(c.primeiro + c.frames - c.silencio - 1));
  }
  Tomada t = tomada();
  EXPECT_FALSE(recortarTomada(t, 3.5, 0, std::nullopt, 0)) << "play depois do fim da captura";
  EXPECT_FALSE(recortarTomada(Tomada(44100), 0, 0, std::nullopt, 0));
}

TEST(Gravador, TomadaLongaEmPedacosSemRealocar) {
  // Mais de um pedaço, cortado no meio de um: o corte atravessa as fronteiras.
  Tomada t(48000);
  std::vector<float> x(2 * 1000);
  for (int64_t k = 0; k < 3 * Tomada::PEDACO / 1000 + 2; ++k) {
    for (int i = 0; i < 1000; ++i) x[size_t(2 * i)] = x[size_t(2 * i + 1)] = marca(k * 1000 + i);
    t.anexar(x.data(), 1000);
  }
  const int64_t de = Tomada::PEDACO - 10;
  auto r = recortarTomada(t, double(de) / 48000, 0, std::nullopt, 0);
  auto buf = montarTomada(std::move(t), *r);
  EXPECT_EQ(buf->canais[1][0], marca(de));
  EXPECT_EQ(buf->canais[1][Tomada::PEDACO + 20], marca(de + Tomada::PEDACO + 20));
  EXPECT_TRUE(t.vazia());
}

TEST(Gravador, WavDaTomadaVoltaIgualEm16Bits) {
  grafo::BufferAudio b(2, 3000, 48000);
  for (size_t i = 0; i < 3000; ++i) {
    b.canais[0][i] = std::sin(float(i) * 0.01f) * 0.9f;
    b.canais[1][i] = i == 7 ? 2.0f : -0.5f;  // fora da escala: satura
  }
  const Bytes w = wavDaTomada(b);
  auto d = grafo::decodificar(w, 48000);
  ASSERT_TRUE(d.ok()) << d.erro;
  ASSERT_EQ(d.buffer->frames(), 3000u);
  // O dither é aleatório: até alguns passos de 16 bits, nunca mais.
  for (size_t i = 0; i < 3000; i += 37) EXPECT_NEAR(d.buffer->canais[0][i], b.canais[0][i], 4.0 / 32768);
  EXPECT_NEAR(d.buffer->canais[1][7], 1.0, 1e-4);
  EXPECT_NEAR(d.buffer->canais[1][8], -0.5, 4.0 / 32768);
}

#if VELMO_CONTA_ALOCACOES
TEST(Gravador, ThreadDeAudioNaoAlocaNemLibera) {
  Bancada b(2, 5.0);  // cabe tudo mesmo se a interface não chegar a drenar
  b.grav.iniciar();
  std::vector<float> saida(2 * 512), entrada(2 * 512, 0.25f);
  alocacoesNoAudio = 0;
  liberacoesNoAudio = 0;
  std::thread audio([&] {
    naThreadDeAudio = true;
    for (int i = 0; i < 400; ++i) b.disp->bombear(saida.data(), entrada.data(), i % 3 ? 128 : 512);
    naThreadDeAudio = false;
  });
  // A interface drena ao mesmo tempo (o anel é de um produtor e um consumidor).
  std::atomic<bool> fim{false};
  std::thread interface([&] {
    while (!fim) b.grav.drenar();
  });
  audio.join();
  fim = true;
  interface.join();
  EXPECT_EQ(alocacoesNoAudio.load(), 0);
  EXPECT_EQ(liberacoesNoAudio.load(), 0);
  Tomada t = b.grav.parar();
  EXPECT_EQ(t.frames(), int64_t(266 * 128 + 134 * 512));
}
#endif

}  // namespace
}  // namespace velmo
