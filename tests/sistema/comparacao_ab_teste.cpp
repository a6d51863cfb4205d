// A comparação antes/depois no motor de verdade, com a saída lida amostra a amostra num
// dispositivo falso: as duas versões andam juntas desde o ponto pedido, cada uma com o
// seu ganho, e a troca não abre buraco nem pula de lugar.
#include <gtest/gtest.h>

#include <cmath>

#include "grafo/grafo.h"
#include "sistema/audio_real.h"

namespace velmo {
namespace {

// Uma rampa que diz a posição: a amostra i vale escala × i / n.
grafo::BufferPtr rampa(size_t n, float escala) {
  auto b = std::make_shared<grafo::BufferAudio>(2, n, 44100);
  for (size_t i = 0; i < n; ++i) b->canais[0][i] = b->canais[1][i] = escala * float(i) / float(n);
  return b;
}

TEST(ComparacaoAB, TrocaSoOGanhoNoMesmoLugarSemSilencio) {
  grafo::DispositivoFalso* disp = nullptr;
  sistema::OpcoesAudio op;
  op.dispositivo = [&disp] {
    auto d = std::make_unique<grafo::DispositivoFalso>();
    disp = d.get();
    return d;
  };
  oficina::Audio audio = sistema::audioDoSistema(std::move(op));
  std::string erro;
  auto motor = audio.criarMotor(Amostras{}, erro);
  ASSERT_TRUE(motor) << erro;
  ASSERT_TRUE(disp);

  const size_t n = 44100 * 4;
  const double desde = 1.0;  // começa em 1 s de cada versão
  ASSERT_TRUE(motor->compararAB(rampa(n, 0.8f), rampa(n, 0.4f), desde, 0.5f, 1.0f, false));
  EXPECT_TRUE(motor->tocandoAB());

  std::vector<float> saida(2 * 44100);
  disp->bombear(saida.data(), 44100 / 2);  // 0,5 s
  // Entrou perto de 30 ms depois, tocando o "antes" × 0,5 a partir de 1 s.
  size_t inicio = 0;
  while (inicio < 44100 / 2 && saida[2 * inicio] == 0) ++inicio;
  ASSERT_LT(inicio, size_t(44100 * 0.05));
  for (size_t k = inicio + 1; k < 44100 / 2; k += 997) {
    const double pos = 44100 * desde + double(k - inicio);
    EXPECT_NEAR(saida[2 * k], 0.5 * 0.8 * pos / double(n), 1e-4) << k;
  }

  // A troca: depois de 10 ms de rampa, a mesma posição no "depois" × 1,0; no meio, nunca
  // abaixo do menor dos dois (nem buraco, nem salto de posição).
  motor->ouvirAB(true);
  std::vector<float> depois(2 * 44100);
  disp->bombear(depois.data(), 44100 / 2);
  const size_t jaTocou = 44100 / 2 - inicio;
  for (size_t k = 0; k < 44100 / 2; ++k) {
    const double pos = 44100 * desde + double(jaTocou + k);
    const double a = 0.5 * 0.8 * pos / double(n), b = 1.0 * 0.4 * pos / double(n);
    if (k > 44100 * 0.02) {
      ASSERT_NEAR(depois[2 * k], b, 1e-4) << k;
    } else {
      ASSERT_GE(depois[2 * k], std::min(a, b) - 1e-4) << k;
      ASSERT_LE(depois[2 * k], std::max(a, b) + 1e-4) << k;
    }
  }

  motor->pararAB();
  EXPECT_FALSE(motor->tocandoAB());
  disp->bombear(depois.data(), 1024);
  disp->bombear(depois.data(), 1024);
  EXPECT_EQ(depois[2 * 1000], 0.0f);
}

}  // namespace
}  // namespace velmo
