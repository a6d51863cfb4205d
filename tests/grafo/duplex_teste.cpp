// O dispositivo duplex: a entrada chega ao consumidor no mesmo callback da saída, com o
// relógio de frames da saída, e só quando há entrada aberta e alguém para ouvir.
#include <gtest/gtest.h>

#include <array>

#include "grafo/grafo.h"

namespace velmo::grafo {
namespace {

struct Anotador : ConsumidorEntrada {
  std::array<int64_t, 16> quadros{};
  std::array<float, 16> primeiros{};
  int blocos = 0, canais = 0;
  void entrada(const float* x, int frames, int c, int64_t quadro) noexcept override {
    quadros[size_t(blocos)] = quadro;
    primeiros[size_t(blocos)] = x[0];
    canais = c;
    ++blocos;
    (void)frames;
  }
};

TEST(Duplex, EntradaComORelogioDaSaida) {
  auto d = std::make_unique<DispositivoFalso>();
  DispositivoFalso* disp = d.get();
  d->pedirEntrada(1);
  ContextoTempoReal ctx(std::move(d), 44100, 2, 128);
  std::string erro;
  ASSERT_TRUE(ctx.iniciar(erro)) << erro;
  auto k = ctx.criarConstante();
  k->conectar(ctx.destino());
  k->iniciar(0);
  Anotador a;
  std::vector<float> saida(2 * 300), entrada(300);
  // Sem consumidor: a entrada é ignorada e o relógio anda igual.
  disp->bombear(saida.data(), entrada.data(), 100);
  EXPECT_EQ(ctx.quadrosEntregues(), 100);
  ctx.definirEntrada(&a);
  for (int b = 0; b < 3; ++b) {
    const int n = b == 1 ? 300 : 100;  // blocos de tamanhos diferentes: o relógio soma frames
    for (int i = 0; i < n; ++i) entrada[size_t(i)] = float(b + 1);
    disp->bombear(saida.data(), entrada.data(), n);
    // A saída continua sendo o grafo (a constante 1), não a entrada.
    EXPECT_FLOAT_EQ(saida[0], 1.0f);
  }
  ASSERT_EQ(a.blocos, 3);
  EXPECT_EQ(a.canais, 1);
  EXPECT_EQ(a.quadros[0], 100);
  EXPECT_EQ(a.quadros[1], 200);
  EXPECT_EQ(a.quadros[2], 500);
  EXPECT_EQ(a.primeiros[2], 3.0f);
  // Só saída (entrada nula no callback): o consumidor não é chamado.
  disp->bombear(saida.data(), 128);
  EXPECT_EQ(a.blocos, 3);
  EXPECT_EQ(ctx.quadrosEntregues(), 728);
  ctx.definirEntrada(nullptr);
}

}  // namespace
}  // namespace velmo::grafo
