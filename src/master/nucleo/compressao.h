#pragma once
// As contas por quadro do compressor de faixa que não dependem do envelope,
// lane a lane: o caminho quadro a quadro (CompressorBanda) e o em bloco
// (blocos.h) usam as mesmas, então dão os mesmos bits.
#include "master/nucleo/vetores.h"

namespace velmo::master {

struct ParametrosCompressor {
  double limiar = 0.0, razao = 1.0, joelho = 6.0;
  double picoJoelho = 0.0;  // abaixo deste pico a redução é 0 dB
  double ganhoDb = 0.0, maquiagem = 1.0;
};

namespace vet {

constexpr double kLn10Sobre20 = 0.11512925464970228420;  // ln(10)/20
constexpr double k20SobreLn10 = 8.6858896380650365530;   // 20/ln(10)

// Redução estática em dB para o quadro (a, b) da faixa (detecção ligada).
template <int W>
VELMO_SEMPRE V<W> reducaoCompressor(V<W> a, V<W> b, const ParametrosCompressor& p) {
  const V<W> pk = maior<W>(absoluto<W>(a), absoluto<W>(b));
  const V<W> x = k20SobreLn10 * logPositivo<W>(maior<W>(pk, repetir<W>(1e-12))) - p.limiar;
  const double joelho = p.joelho, inclinacao = 1.0 / p.razao - 1.0;
  const V<W> s = x + joelho / 2.0;
  const V<W> curva = inclinacao * s * s / (2.0 * joelho);
  const V<W> reta = inclinacao * x;
  V<W> gr = 2.0 * absoluto<W>(x) <= joelho ? curva : reta;
  gr = 2.0 * x < -joelho ? repetir<W>(0.0) : gr;
  // Máscara explícita: com o ?: aqui o GCC compara lane a lane em escalar.
  return (V<W>)((I<W>)gr & (I<W>)(repetir<W>(p.picoJoelho) <= pk));
}

// Ganho linear para o envelope (dB); envelope zero dá o ganho de maquiagem exato.
template <int W>
VELMO_SEMPRE V<W> ganhoCompressor(V<W> envelope, const ParametrosCompressor& p) {
  const V<W> g = expV<W>((p.ganhoDb + envelope) * kLn10Sobre20);
  return envelope == 0.0 ? repetir<W>(p.maquiagem) : g;
}

}  // namespace vet
}  // namespace velmo::master
