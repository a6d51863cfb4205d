#pragma once
// Warp: muda o andamento de um áudio sem mudar a altura. Roda fora do caminho
// de áudio (na edição, `aquecerWarps`), uma vez por amostra, modo e razão; o
// motor só toca o resultado guardado no cache da amostra.
#include <string>
#include <vector>
#include <string_view>

#include "grafo/buffer_audio.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::motor {

// Razões fora desta faixa são levadas para dentro dela: o projeto vai de
// 60 a 200 BPM e o áudio de 40 a 240, então 0,25…5 já cobre tudo o que é
// real, e o limite impede saídas de tamanho absurdo.
inline constexpr double RAZAO_MIN = 0.125;
inline constexpr double RAZAO_MAX = 8.0;
// Entradas de cache por amostra.
inline constexpr size_t MAX_ESTICADOS = 7;

// Entradas ruins têm resultado definido: razão 0, negativa, NaN ou infinita
// devolve uma cópia; sem canais, 1 canal de 1 frame mudo; a saída tem sempre
// ao menos 1 frame e nunca NaN nem infinito (viram 0).

// Fatias de uma semicolcheia na grade do próprio áudio, cada uma tocada na sua
// velocidade no lugar novo. `origem`: segundos de um ponto da grade (o `offset`).
// Sem andamento (bpmOrig ≤ 0) ou sem taxa não há grade: estica pelo WSOLA.
grafo::BufferAudio esticarBatidas(const grafo::BufferAudio& buf, double r, double bpmOrig,
                                  double origem = 0);
// WSOLA: janelas sobrepostas, cada uma onde melhor continua a anterior.
grafo::BufferAudio esticarCompleto(const grafo::BufferAudio& buf, double r);

// Chave do cache: modo, razão com 5 casas, bpmOrig, origem com 4 casas (só "batidas").
std::string chaveEsticado(ModoWarp modo, double r, double bpmOrig, double origem);
// Versão esticada da amostra, calculada no primeiro pedido e depois servida do
// cache. Nulo quando a amostra não tem áudio decodificado.
grafo::BufferPtr esticado(Amostra& a, ModoWarp modo, double r, double bpmOrig,
                          double origem);
// Põe no cache uma versão feita fora (numa thread de trabalho); na thread dona do banco.
void guardarEsticado(Amostra& a, ModoWarp modo, double r, double bpmOrig, double origem,
                     grafo::BufferPtr versao);
// Só consulta: nulo quando a versão ainda não foi calculada.
grafo::BufferPtr esticadoPronto(const Amostra& a, ModoWarp modo, double r,
                                double bpmOrig, double origem);

// O cache não tem trava: quem o preenche e quem o lê rodam na thread dona do
// banco de amostras (a do espaço de trabalho), nunca na de áudio.

// Para o aquecimento do espaço de trabalho: garante a versão no cache e diz se
// ela foi feita agora (false quando já estava lá ou a amostra não tem áudio).
bool esticarNoCache(Amostra& a, ModoWarp warp, double r, double bpmOrig, double offset);

// As versões esticadas que o arranjo de `p` toca: clipes de áudio que seguem o
// andamento em "batidas" ou "completo", com razão diferente de 1.
struct PedidoWarp {
  std::string amostra;
  ModoWarp modo;
  double r, bpmOrig, origem;
};
std::vector<PedidoWarp> warpsNecessarios(const Projeto& p);
// Calcula no cache o que falta; devolve quantas versões foram feitas. Só na
// thread dona de `amostras` (o render da linha de comando, o instantâneo de um render).
int aquecerWarps(const Projeto& p, const Amostras& amostras);

// Texto de número como o JavaScript escreve: `fixo` = toFixed (meios para
// longe do zero, sobre o valor binário exato); `curto` = o menor texto decimal
// que volta ao mesmo double.
std::string fixo(double x, int casas);
std::string curto(double x);

}  // namespace velmo::motor
