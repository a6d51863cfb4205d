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

#include "projeto/projeto.h"

namespace velmo::ia {

// Devolve números uniformes em [0, 1).
using Aleatorio = std::function<double()>;
Aleatorio aleatorioPadrao();
// Fonte reproduzível (mt19937_64) para testes e para `velmo gerar --semente`.
Aleatorio aleatorioComSemente(uint64_t semente);

// Progressões de acordes (graus a partir de 0 = tônica), um acorde por compasso.
const std::vector<std::array<int, 4>>& progressoes(ModoEscala modo);

// Nota MIDI do grau g (pode passar de 6: cada 7 graus somam uma oitava).
int grau(const Tom& tom, int g, int oitavaBase);
// Leva m por oitavas para dentro de [lo, hi].
int perto(int m, int lo, int hi);

// O `padrao` de um clipe de bateria, vozes na ordem de VOZES.
Padrao gerarBatida(std::string_view secao, const Aleatorio& rnd);
// As `notas` de um padrão de `len` compassos; `tipo` é o papel do som
// ("baixo", "stab", "pad"; qualquer outro é solo).
std::vector<Nota> gerarNotas(std::string_view tipo, const Tom& tom, int len, const Aleatorio& rnd);

}  // namespace velmo::ia
