#pragma once
// Medidores do núcleo de masterização: loudness integrada e faixa dinâmica
// (portas BS.1770 e percentis do LRA) e pico real por interpolação 4x.
// Ambos recebem um quadro estéreo por vez, em double, a qualquer taxa.
// Só a biblioteca padrão: o núcleo não depende de mais nada do projeto.
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmo::master {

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

  void alimentar(double l, double r) {
    const double wl = filtrar(l, 0);
    const double wr = filtrar(r, 1);
    acumulado_ += wl * wl + wr * wr;
    if (++contagem_ == quadrosPorBloco_) fecharSubBloco();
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
  double filtrar(double x, int c) {
    // Estágio 1 (prateleira) e estágio 2 (passa-altas), forma direta II transposta.
    double y = e1_[0] * x + z1a_[c];
    z1a_[c] = z2a_[c] + e1_[1] * x - e1_[3] * y;
    z2a_[c] = e1_[2] * x - e1_[4] * y;
    const double w = y;
    y = w + z1b_[c];  // b0 = 1
    z1b_[c] = z2b_[c] - 2.0 * w - e2_[3] * y;
    z2b_[c] = w - e2_[4] * y;
    return y;
  }
  void fecharSubBloco();

  double fs_ = 44100.0;
  double e1_[5] = {};  // b0 b1 b2 a1 a2
  double e2_[5] = {};  // 1 -2 1 a1 a2
  double z1a_[2] = {}, z2a_[2] = {}, z1b_[2] = {}, z2b_[2] = {};
  double acumulado_ = 0.0;
  int32_t contagem_ = 0;
  int32_t quadrosPorBloco_ = 4410;
  std::vector<double> blocos100_, blocos400_, blocos3s_;
};

class DetectorPico {
 public:
  DetectorPico() { preparar(); }

  void preparar();

  // Devolve o maior valor absoluto interpolado deste quadro.
  double alimentar(double l, double r) {
    const int p = posEscrita_;
    histL_[p] = histL_[p + 12] = l;
    histR_[p] = histR_[p + 12] = r;
    posEscrita_ = p == 11 ? 0 : p + 1;
    // histX_[p + 1 .. p + 12] são as 12 amostras, da mais antiga à recém-escrita.
    const double* xl = histL_ + p + 1;
    const double* xr = histR_ + p + 1;
    double yl[4] = {0, 0, 0, 0}, yr[4] = {0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
      for (int k = 0; k < 4; ++k) {
        yl[k] += coef_[i][k] * xl[i];
        yr[k] += coef_[i][k] * xr[i];
      }
    }
    double v = 0.0;
    for (int k = 0; k < 4; ++k) {
      const double a = std::fabs(yl[k]), b = std::fabs(yr[k]);
      v = a > v ? a : v;
      v = b > v ? b : v;
    }
    if (v > maximo_) maximo_ = v;
    return v;
  }

  double picoDb() const { return 20.0 * std::log10(maximo_ > 1e-12 ? maximo_ : 1e-12); }
  double maximo() const { return maximo_; }

  // h[n] da janela de 48 pontos (para testes e documentação do filtro).
  static double tap(int n);

 private:
  // coef_[i][k] = h[4·(11 − i) + k]: a fase k aplicada à i-ésima amostra mais antiga.
  double coef_[12][4] = {};
  double histL_[24] = {}, histR_[24] = {};
  int32_t posEscrita_ = 0;
  double maximo_ = 0.0;
};

}  // namespace velmo::master
