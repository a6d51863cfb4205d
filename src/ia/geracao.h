#pragma once
// Ideias prontas para um clipe: um compasso de bateria conforme a seção da
// música e notas que seguem uma progressão no tom do projeto. A fonte de
// números aleatórios é argumento; a ordem dos sorteios faz parte da definição,
// então uma fonte com semente reproduz o mesmo resultado.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::ia {

// Devolve números uniformes em [0, 1).
using Aleatorio = std::function<double()>;
Aleatorio aleatorioPadrao();
// Fonte reproduzível (mt19937_64) para testes e para `velmo gerar --semente`.
Aleatorio aleatorioComSemente(uint64_t semente);

// Progressões de acordes (graus a partir de 0 = tônica), um acorde por compasso.
const std::vector<std::array<int, 4>>& progressoes(std::string_view modo);

struct TomSimples {
  int raiz = 9;
  std::string modo = "menor";
};

// Nota MIDI do grau g (pode passar de 6: cada 7 graus somam uma oitava).
int grau(const TomSimples& tom, int g, int oitavaBase);
// Leva m por oitavas para dentro de [lo, hi].
int perto(int m, int lo, int hi);

struct PassoVoz {
  std::string voz;
  std::array<int, 16> passos{};
};
// Vozes na ordem kick, clap, hat, aberto, perc.
using PadraoGerado = std::vector<PassoVoz>;

struct NotaGerada {
  int p = 60;
  int t = 0;
  int d = 1;
  double v = 0.9;
};

PadraoGerado gerarBatida(std::string_view secao, const Aleatorio& rnd);
std::vector<NotaGerada> gerarNotas(std::string_view tipo, const TomSimples& tom, int len,
                                   const Aleatorio& rnd);

}  // namespace velmo::ia
