#pragma once
// A cadeia de masterização: ganho de entrada, EQ de três filtros, compressor
// de três faixas com detecção estéreo ligada, largura das faixas de cima,
// grave em mono, empurrão, saturação e limitador de pico real com antecipação,
// seguidos do medidor de loudness e do detector de pico da saída.
// Tudo em double, quadro a quadro. A cadeia não decide nada: obedece a `Ajustes`.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "master/nucleo/compressao.h"
#include "master/nucleo/medidor.h"

namespace velmo::master {

struct Ajustes {
  double entradaDb = 0.0;
  double empurraoDb = 0.0;
  double graveDb = 0.0;
  double graveHz = 90.0;
  double medioDb = 0.0;
  double medioHz = 350.0;
  double medioQ = 0.9;
  double agudoDb = 0.0;
  double agudoHz = 9000.0;
  double corteGraveHz = 120.0;
  double corteAgudoHz = 4000.0;
  double forca = 0.5;
  bool graveMono = true;
  double monoHz = 120.0;
  double largura = 1.0;
  double saturacao = 0.15;
  double teto = -1.0;
  double alvo = -8.0;
};

// Uma seção biquad em forma direta II transposta, com estado por canal.
struct SecaoBiquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  alignas(16) double z1[2] = {0.0, 0.0};
  alignas(16) double z2[2] = {0.0, 0.0};

  double processar(double x, int canal) {
    const double y = b0 * x + z1[canal];
    z1[canal] = z2[canal] + b1 * x - a1 * y;
    z2[canal] = b2 * x - a2 * y;
    return y;
  }
  void processar(double& l, double& r) {
    l = processar(l, 0);
    r = processar(r, 1);
  }
  // Os dois canais de uma vez (estado do canal 0 na lane 0, do 1 na lane 1).
  Par processar(Par x) {
    Par a, b;
    __builtin_memcpy(&a, z1, sizeof a);
    __builtin_memcpy(&b, z2, sizeof b);
    const Par y = b0 * x + a;
    a = b + b1 * x - a1 * y;
    b = b2 * x - a2 * y;
    __builtin_memcpy(z1, &a, sizeof a);
    __builtin_memcpy(z2, &b, sizeof b);
    return y;
  }
  void zerar() { z1[0] = z1[1] = z2[0] = z2[1] = 0.0; }

  // Coeficientes (normalizados por a0). Uma frequência na Nyquist ou acima
  // daria polos fora do círculo unitário; ali o filtro vira o seu limite:
  // passa-baixas deixa tudo passar, passa-altas não deixa nada, prateleiras e
  // sino ficam neutros (a prateleira grave vira o ganho inteiro).
  void passaBaixas(double f, double fs);
  void passaAltas(double f, double fs);
  void prateleiraGrave(double f, double db, double fs);
  void sino(double f, double q, double db, double fs);
  void prateleiraAguda(double f, double db, double fs);
  void identidade() { b0 = 1.0, b1 = b2 = a1 = a2 = 0.0; }
};

// Linkwitz–Riley de 4ª ordem: duas seções Butterworth iguais em série.
struct FiltroLR4 {
  SecaoBiquad s[2];
  void passaBaixas(double f, double fs) { s[0].passaBaixas(f, fs), s[1] = s[0]; }
  void passaAltas(double f, double fs) { s[0].passaAltas(f, fs), s[1] = s[0]; }
  double processar(double x, int canal) { return s[1].processar(s[0].processar(x, canal), canal); }
  Par processar(Par x) { return s[1].processar(s[0].processar(x)); }
  void zerar() { s[0].zerar(), s[1].zerar(); }
};

struct CompressorBanda {
  double limiar = 0.0;
  double razao = 1.0;
  double joelho = 6.0;
  double ataqueMs = 10.0;
  double solturaMs = 100.0;
  double ganhoDb = 0.0;
  double fs = 44100.0;
  double coefAtaque = 0.0;
  double coefSoltura = 0.0;
  double envelope = 0.0;

  void preparar(double limiar, double razao, double joelho, double ataqueMs, double solturaMs,
                double ganhoDb, double fs);
  // Ganho linear para o quadro (a, b) da faixa.
  double ganho(double a, double b);
  // O passo do envelope para a redução estática gr (dB) de um quadro.
  double seguir(double gr) {
    const double c = gr < envelope ? coefAtaque : coefSoltura;
    envelope = c * envelope + (1.0 - c) * gr;
    return envelope;
  }
  // O que o caminho em bloco precisa (reducoesCompressor, ganhosCompressor).
  const ParametrosCompressor& parametros() const { return parametros_; }

 private:
  ParametrosCompressor parametros_;
};

class LimitadorPico {
 public:
  double teto = -1.0;
  double solturaMs = 80.0;
  double antecipacaoMs = 5.0;

  void preparar(double fs);
  void reiniciar();
  // Processa o quadro e devolve, no lugar, o quadro atrasado e limitado.
  void processar(double& l, double& r);
  // O limiar linear do teto atual (o teto menos a margem de 0,15 dB).
  double limiar();
  // O mesmo que processar sobre n quadros, para quem tem o sinal em bloco:
  // q[j] é o ganho pedido pelo quadro j (limiar/p acima do limiar, senão 1),
  // com antecipacao() quadros de história antes de q[0] (1 antes do começo), e
  // l/r trazem antecipacao() + DetectorPico::kAtraso quadros de história antes de l[0] (fazem o
  // papel da linha de atraso). Uma passada usa só processar ou só este.
  // `medidor`, se dado, é alimentado com a saída no mesmo laço: as duas
  // recorrências (ganho e filtros do medidor) andam lado a lado.
  void processarBloco(const double* q, const double* l, const double* r, double* saidaL,
                      double* saidaR, size_t n, Medidor* medidor = nullptr);
  int32_t antecipacao() const { return antecipacao_; }
  double ganho() const { return ganho_; }

 private:
  struct Entrada {
    int64_t indice;
    double ganho;
  };
  template <class M>
  void processarBlocoCom(const double* q, const double* l, const double* r, double* saidaL,
                         double* saidaR, size_t n, M& medidor);
  DetectorPico detector_;
  double fs_ = 44100.0;
  double coefSoltura_ = 0.0;
  double ganho_ = 1.0;
  double somaMedia_ = 0.0;
  double tetoVisto_ = 1e9;
  double limiarLinear_ = 1.0;
  int32_t antecipacao_ = 1;
  int32_t posMedia_ = 0;
  int32_t posAtraso_ = 0;
  int64_t quadro_ = 0;
  // Fila de mínimo deslizante num anel fixo: no máximo antecipacao + 1 entradas.
  std::vector<Entrada> fila_;
  size_t filaIni_ = 0, filaTam_ = 0;
  std::vector<double> anelMedia_;
  std::vector<double> prefixo_, sufixo_;  // mínimos por trecho do caminho em bloco
  std::vector<double> atrasoL_, atrasoR_;
};

class Cadeia {
 public:
  Ajustes ajustes;

  void preparar(double fs);
  void processar(double& l, double& r);
  // Prepara e roda o sinal inteiro compensando a latência: a saída tem os
  // mesmos n quadros, alinhados com a entrada. Entrada e saída podem coincidir.
  void processarTudo(const double* entradaL, const double* entradaR, double* saidaL,
                     double* saidaR, size_t n, double fs);
  int32_t latencia() const { return limitador_.antecipacao() + DetectorPico::kAtraso; }

  // A procura do empurrão renderiza a música várias vezes mudando só o
  // empurrão, e tudo o que vem antes dele não depende dele. `renderizarAntes`
  // prepara e roda essa primeira parte uma vez sobre o sinal inteiro mais a
  // cauda de latência (no lugar em l/r; os L quadros da cauda em caudaL/R);
  // `renderizarDepois` roda só empurrão, saturação, limitador e medidores a
  // partir daí, com o empurrão atual. O par dá exatamente o que processarTudo dá.
  void renderizarAntes(double* l, double* r, size_t n, double fs, std::vector<double>& caudaL,
                       std::vector<double>& caudaR);
  void renderizarDepois(const double* antesL, const double* antesR, const std::vector<double>& caudaL,
                        const std::vector<double>& caudaR, double* saidaL, double* saidaR, size_t n);
  // O mesmo, com a saída já em float (cada valor limitado ao alcance do float).
  void renderizarDepois(const double* antesL, const double* antesR, const std::vector<double>& caudaL,
                        const std::vector<double>& caudaR, float* saidaL, float* saidaR, size_t n);

  const Medidor& medidorSaida() const { return medidor_; }
  const DetectorPico& detectorSaida() const { return detector_; }
  double fs() const { return fs_; }

 private:
  Par etapaAntes(Par x);                   // passos 1 a 10: até o grave em mono
  // etapaAntes em duas metades, em volta dos compressores: filtros até as
  // três faixas, e as faixas com os ganhos até o grave em mono.
  void filtrosAntes(Par x, Par& grave, Par& medio, Par& agudo);
  Par juntarFaixas(Par grave, Par medio, Par agudo, double g1, double g2, double g3);
  void etapaDepois(double& l, double& r);  // passos 11 a 14: do empurrão aos medidores
  void reiniciarDepois();
  template <class T>
  void renderizarDepoisEm(const double* antesL, const double* antesR, const std::vector<double>& caudaL,
                          const std::vector<double>& caudaR, T* saidaL, T* saidaR, size_t n);

  double fs_ = 44100.0;
  double alvoEntrada_ = 1.0, ganhoEntrada_ = 1.0;
  double alvoEmpurrao_ = 1.0, ganhoEmpurrao_ = 1.0;
  double suavizacao_ = 0.0;
  SecaoBiquad prateleiraGrave_, sino_, prateleiraAguda_;
  FiltroLR4 graveBaixas_, graveAltas_;      // corte em corteGraveHz
  FiltroLR4 medioBaixas_, agudoAltas_;      // corte em corteAgudoHz
  FiltroLR4 passaTudoBaixas_, passaTudoAltas_;  // passa-tudo da faixa grave
  FiltroLR4 monoBaixas_, monoAltas_;        // grave em mono
  CompressorBanda compGrave_, compMedio_, compAgudo_;
  LimitadorPico limitador_;
  Medidor medidor_;
  DetectorPico detector_;
  double misturaSaturacao_ = 0.0, kSaturacao_ = 1.0;
};

}  // namespace velmo::master
