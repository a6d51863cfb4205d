#pragma once
// Medidores do núcleo de masterização: loudness integrada e faixa dinâmica
// (portas BS.1770 e percentis do LRA) e pico real por sobreamostragem 4x.
// Ambos recebem um quadro estéreo por vez, em double, a qualquer taxa.
// Só a biblioteca padrão: o núcleo não depende de mais nada do projeto.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmo::master {

// Um quadro estéreo num registrador SIMD (extensão de vetores do GCC/Clang):
// cada operação vale pela mesma operação IEEE em cada canal, então o
// resultado é idêntico ao cálculo canal a canal, com metade das instruções.
using Par = double __attribute__((vector_size(16)));

class Medidor;
class DetectorPico;

// Medidor e detector (só o máximo) sobre um bloco, de 64 em 64 quadros: os
// dados de cada trecho ainda estão no cache quando o segundo passa por eles.
void alimentarMedidores(Medidor& medidor, DetectorPico& detector, const double* l, const double* r,
                        size_t n);

// Energia média quadrática -> LUFS.
inline double loudnessDe(double energia) {
  return -0.691 + 10.0 * std::log10(energia > 1e-20 ? energia : 1e-20);
}

class Medidor {
 public:
  // Três horas de sub-blocos de 100 ms: uma música normal nunca realoca.
  static constexpr size_t kReservaBlocos = 108000;

  Medidor() { preparar(44100.0); }

  void preparar(double fs);

  // Os coeficientes dos dois estágios repetidos nas duas lanes.
  struct Coeficientes {
    Par b0, b1, b2, a1, a2;  // estágio 1
    Par c1, c2;              // a1 e a2 do estágio 2
  };

  void alimentar(double l, double r) {
    acumulado_ += ponderar(Par{l, r}, coeficientes(), z1a_, z2a_, z1b_, z2b_);
    if (++contagem_ == quadrosPorBloco_) fecharSubBloco();
  }

  // O mesmo que alimentar quadro a quadro, com o estado em variáveis locais:
  // a recorrência não passa pela memória a cada quadro.
  void alimentar(const double* l, const double* r, size_t n) {
    Par z1a = z1a_, z2a = z2a_, z1b = z1b_, z2b = z2b_;
    const Coeficientes k = coeficientes();
    size_t i = 0;
    while (i < n) {
      const size_t fim = i + std::min<size_t>(n - i, size_t(quadrosPorBloco_ - contagem_));
      double acumulado = acumulado_;
      for (size_t j = i; j < fim; ++j) acumulado += ponderar(Par{l[j], r[j]}, k, z1a, z2a, z1b, z2b);
      acumulado_ = acumulado;
      contagem_ += int32_t(fim - i);
      i = fim;
      if (contagem_ == quadrosPorBloco_) fecharSubBloco();
    }
    z1a_ = z1a, z2a_ = z2a, z1b_ = z1b, z2b_ = z2b;
  }

  // Para quem alimenta o medidor de dentro do seu próprio laço: o estado numa
  // variável local (`abrir`), um quadro por `passo`, e `fechar` no fim. Entre
  // abrir e fechar o medidor só anda por esse cursor. O cursor leva cópias dos
  // coeficientes: escritas do laço em arrays de double não obrigam a relê-los.
  struct Cursor {
    Coeficientes k;
    Par z1a, z2a, z1b, z2b;
    double acumulado;
    int32_t contagem, porBloco;
  };
  Cursor abrir() const {
    return Cursor{coeficientes(), z1a_, z2a_, z1b_, z2b_, acumulado_, contagem_, quadrosPorBloco_};
  }
  void passo(Cursor& c, Par x) {
    c.acumulado += ponderar(x, c.k, c.z1a, c.z2a, c.z1b, c.z2b);
    if (++c.contagem == c.porBloco) {
      acumulado_ = c.acumulado;
      fecharSubBloco();
      c.acumulado = 0.0;
      c.contagem = 0;
    }
  }
  void fechar(const Cursor& c) {
    z1a_ = c.z1a, z2a_ = c.z2a, z1b_ = c.z1b, z2b_ = c.z2b;
    acumulado_ = c.acumulado;
    contagem_ = c.contagem;
  }

  double integrado() const { return integradoDe(blocos400_); }
  double faixaDinamica() const { return faixaDinamicaDe(blocos3s_); }

  // As portas e os percentis sobre listas de energias de blocos.
  static double integradoDe(const std::vector<double>& blocos400);
  static double faixaDinamicaDe(const std::vector<double>& blocos3s);

  double fs() const { return fs_; }
  int32_t quadrosPorBloco() const { return quadrosPorBloco_; }
  const std::vector<double>& blocos100() const { return blocos100_; }
  const std::vector<double>& blocos400() const { return blocos400_; }
  const std::vector<double>& blocos3s() const { return blocos3s_; }

 private:
  void fecharSubBloco();

  // Estágio 1 (prateleira) e estágio 2 (passa-altas, b = 1, −2, 1), forma
  // direta II transposta, os dois canais de uma vez; devolve wl² + wr².
  static double ponderar(Par x, const Coeficientes& k, Par& z1a, Par& z2a, Par& z1b, Par& z2b) {
    const Par w = k.b0 * x + z1a;
    z1a = z2a + k.b1 * x - k.a1 * w;
    z2a = k.b2 * x - k.a2 * w;
    const Par y = w + z1b;
    z1b = z2b - 2.0 * w - k.c1 * y;
    z2b = w - k.c2 * y;
    return y[0] * y[0] + y[1] * y[1];
  }
  Coeficientes coeficientes() const {
    auto par = [](double v) { return Par{v, v}; };
    return {par(e1_[0]), par(e1_[1]), par(e1_[2]), par(e1_[3]), par(e1_[4]), par(e2_[3]), par(e2_[4])};
  }

  double fs_ = 44100.0;
  double e1_[5] = {};  // b0 b1 b2 a1 a2
  double e2_[5] = {};  // 1 -2 1 a1 a2
  Par z1a_ = {0, 0}, z2a_ = {0, 0}, z1b_ = {0, 0}, z2b_ = {0, 0};
  double acumulado_ = 0.0;
  int32_t contagem_ = 0;
  int32_t quadrosPorBloco_ = 4410;
  std::vector<double> blocos100_, blocos400_, blocos3s_;
};

// Pico real (BS.1770-4, anexo 2) por sobreamostragem 4x: em cada amostra, ela mesma e os
// pontos a 1/4, 1/2 e 3/4 do caminho até a seguinte. Cada ponto entre amostras é um
// interpolador de kTaps taps (seno cardinal com janela de Kaiser, β = 4), plano a ±0,1 dB
// até 20 kHz já a 44,1 kHz. A amostra avaliada fica kAtraso quadros atrás da mais nova.
class DetectorPico {
 public:
  static constexpr int kTaps = 32;
  static constexpr int kAtraso = kTaps / 2;

  DetectorPico() { preparar(); }

  void preparar();

  // Devolve o maior valor absoluto (amostra ou interpolado) deste quadro.
  double alimentar(double l, double r) {
    escrever(l, r);
    return interpolar();
  }

  // Para quem só quer `maximo`: o mesmo resultado, mas o quadro só é
  // interpolado quando pode passar de `maximo` (cota de Σ|h| vezes o maior
  // |x| da janela). Depois do primeiro pico forte quase nada é calculado.
  void alimentarMaximo(double l, double r) {
    escrever(l, r);
    if (picoJanela_ * kCota > maximo_) interpolar();
  }

  // O mesmo que alimentarMaximo quadro a quadro, sobre um bloco: trechos de
  // 64 quadros que não podem passar de `maximo` só atualizam a história.
  void alimentarMaximo(const double* l, const double* r, size_t n);

  // Quando as kTaps − 1 amostras antes de l[0] estão no próprio array: o máximo pelos
  // laços em vetor (blocos.h) e a história guardada, o mesmo que m alimentarMaximo.
  void alimentarMaximoComHistoria(const double* l, const double* r, size_t m);

  // As duas metades do passo em bloco, para quem intercala outro trabalho:
  // se nenhum quadro dos m pode passar de `maximo`, guarda a história e
  // devolve true; senão não mexe em nada e devolve false.
  bool pularSeNaoPassa(const double* l, const double* r, size_t m);

  // Para o limitador, que só precisa do valor quando ele passa de `limiar`:
  // devolve o valor do quadro quando ele pode passar de `limiar` e 0 quando
  // certamente não passa. `maximo` só acompanha os quadros calculados.
  double alimentarAcimaDe(double l, double r, double limiar) {
    escrever(l, r);
    return picoJanela_ * kCota > limiar ? interpolar() : 0.0;
  }

  double picoDb() const { return 20.0 * std::log10(maximo_ > 1e-12 ? maximo_ : 1e-12); }
  double maximo() const { return maximo_; }
  // Para quem calculou os valores de um trecho por fora (valoresPico).
  void juntarMaximo(double v) {
    if (v > maximo_) maximo_ = v;
  }

  // Maior Σ|h| entre as fases (a do meio, 2,6103), com folga para o arredondamento:
  // nenhum valor passa de kCota vezes o maior |x| da janela.
  static constexpr double kCota = 2.6103141117103905 * (1.0 + 1e-9);

  // Peso de x[n − j] (j = 0 é a amostra mais nova) na fase k: 0 é a amostra x[n − kAtraso]
  // e k = 1, 2, 3 o ponto a k/4 do caminho dela até a seguinte (atraso kAtraso − k/4).
  static double coeficiente(int k, int j);

 private:
  void escrever(double l, double r) {
    const int p = posEscrita_;
    histL_[p] = histL_[p + kTaps] = l;
    histR_[p] = histR_[p + kTaps] = r;
    ultima_ = p;
    posEscrita_ = p == kTaps - 1 ? 0 : p + 1;
    // Maior |x| das amostras guardadas, mantido sem varrer a janela a cada quadro.
    const double a = std::max(std::fabs(l), std::fabs(r));
    if (a >= picoJanela_) {
      picoJanela_ = a;
      idadePico_ = 0;
    } else if (++idadePico_ >= kTaps) {
      picoJanela_ = 0.0;
      for (int i = 0; i < kTaps; ++i)
        picoJanela_ = std::max(picoJanela_, std::max(std::fabs(histL_[i]), std::fabs(histR_[i])));
      idadePico_ = 0;  // conservador: a cota só pode ficar maior que o necessário
    }
  }

  // Guarda as últimas kTaps amostras dos m quadros (pk: o maior |x| deles).
  void guardar(const double* l, const double* r, size_t m, double pk);

  double interpolar() {
    // histX_[p + 1 .. p + kTaps] são as amostras, da mais antiga à recém-escrita. As fases
    // 1–2 num par e a 3 noutro, acumulando da mais antiga para a mais nova.
    const double* xl = histL_ + ultima_ + 1;
    const double* xr = histR_ + ultima_ + 1;
    Par l12 = {0, 0}, l3 = {0, 0}, r12 = {0, 0}, r3 = {0, 0};
#pragma GCC unroll 8
    for (int i = 0; i < kTaps; ++i) {
      const Par a = {xl[i], xl[i]}, b = {xr[i], xr[i]};
      l12 += coefPar_[i][0] * a;
      l3 += coefPar_[i][1] * a;
      r12 += coefPar_[i][0] * b;
      r3 += coefPar_[i][1] * b;
    }
    const int amostra = kTaps - 1 - kAtraso;
    double v = std::max(std::fabs(xl[amostra]), std::fabs(xr[amostra]));
    for (double yk : {l12[0], l12[1], l3[0], r12[0], r12[1], r3[0]}) {
      const double a = std::fabs(yk);
      v = a > v ? a : v;
    }
    if (v > maximo_) maximo_ = v;
    return v;
  }

  // coefPar_[i] = fases {1, 2} e {3, 0} aplicadas à i-ésima amostra mais antiga.
  Par coefPar_[kTaps][2] = {};
  double histL_[2 * kTaps] = {}, histR_[2 * kTaps] = {};
  int32_t posEscrita_ = 0;
  int32_t ultima_ = 0;
  double maximo_ = 0.0;
  double picoJanela_ = 0.0;
  int32_t idadePico_ = 0;
};

}  // namespace velmo::master
