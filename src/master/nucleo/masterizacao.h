#pragma once
// O núcleo de masterização: ouve a música inteira, decide os ajustes da
// cadeia com os motivos em português, procura o empurrão que leva ao alvo de
// loudness e devolve o relatório em JSON. A entrada em C fica em velmom.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "master/nucleo/cadeia.h"

namespace velmo::master {

struct Banda {
  const char* nome;
  double curvaDb;  // parcela da curva-alvo, em dB
};

// As seis faixas e a curva-alvo (as parcelas somam exatamente 1).
extern const std::array<Banda, 6> BANDAS;

struct Analise {
  double lufs = -70.0;
  double picoReal = -240.0;
  double lra = 0.0;
  double plr = -170.0;
  std::array<double, 6> bandas{};
  double correlacaoGrave = 0.0;
  double ladoMeioGraveDb = 0.0;
};

// Uma passada sobre os quadros (double, n por canal).
Analise analisar(const double* l, const double* r, size_t n, double fs);

struct Decisao {
  Ajustes ajustes;
  std::vector<std::string> motivos;
};

Decisao decidir(const Analise& a, double alvo, double teto);

struct Medicao {
  double lufs = -70.0;
  double picoReal = -240.0;
  double lra = 0.0;
};

struct ResultadoBusca {
  Medicao depois;
  double empurraoDb = 0.0;
  int tentativas = 0;        // renders medidos
  bool renderFinal = false;  // a melhor tentativa foi renderizada de novo
  // Passes da cadeia de fato rodados por masterizar: um empurrão repetido
  // (o render final incluído) reaproveita o passe que já deu aquele resultado.
  int passes = 0;
};

// A procura tenta até TENTATIVAS_MAX empurrões entre EMPURRAO_MIN e EMPURRAO_MAX dB. Um
// material baixo, denso ou largo precisa de mais que +18 dB para chegar a −8 LUFS pelo
// limitador, e a secante sozinha oscila perto do alvo quando a curva dobra: o alvo fica
// cercado entre o melhor empurrão abaixo e o melhor acima, e um passo que sai do cerco
// vira o meio dele.
constexpr int TENTATIVAS_MAX = 10;
constexpr double EMPURRAO_MIN = -6.0, EMPURRAO_MAX = 30.0;

// Procura do empurrão. `renderizar(empurraoDb)` roda a cadeia inteira e mede a saída.
ResultadoBusca buscarEmpurrao(double alvo, const std::function<Medicao(double)>& renderizar);

// Uma mensagem no formato de printf com um %s, cortada em 255 bytes (sem
// partir caracteres UTF-8), como todas as mensagens dos motivos.
std::string formatarMotivo(const char* modelo, const char* texto);

// O texto do relatório, sem espaços fora das strings.
std::string relatorioJson(const Analise& antes, const Medicao& depois, const Ajustes& ajustes,
                          const std::vector<std::string>& motivos);

// A chamada inteira, no lugar, sobre os dois canais float. Entradas absurdas
// têm resultado definido: amostras não finitas valem silêncio, n <= 0 é vazio,
// fs fora de 4 kHz a 768 kHz vai ao limite mais próximo (não finito vale 44,1 kHz),
// alvo e teto não finitos valem os de criação de `Ajustes`, e a saída fica
// dentro do alcance do float. Durante a chamada, denormais valem zero (FTZ/DAZ).
// Lança std::bad_alloc quando falta memória. `busca`, se dado, recebe o resumo
// da procura (quantos renders), para medições.
std::string masterizar(float* esquerda, float* direita, int32_t n, double fs, double alvo,
                       double teto, ResultadoBusca* busca = nullptr);

}  // namespace velmo::master
