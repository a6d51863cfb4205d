#include "ia/geracao.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "projeto/musica.h"

namespace velmo::ia {

Aleatorio aleatorioPadrao() {
  return [] {
    thread_local std::mt19937_64 g{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(g);
  };
}

Aleatorio aleatorioComSemente(uint64_t semente) {
  auto g = std::make_shared<std::mt19937_64>(semente);
  // 53 bits: uniforme em [0, 1) sem depender da distribuição da biblioteca.
  return [g] { return double((*g)() >> 11) * 0x1.0p-53; };
}

const std::vector<std::array<int, 4>>& progressoes(ModoEscala modo) {
  static const std::vector<std::array<int, 4>> MENOR{
      {0, 5, 6, 4}, {0, 6, 5, 6}, {0, 3, 5, 4}, {0, 0, 5, 6}, {0, 3, 0, 4}};
  static const std::vector<std::array<int, 4>> MAIOR{
      {0, 4, 5, 3}, {0, 5, 3, 4}, {3, 4, 0, 5}, {0, 3, 4, 3}};
  return modo == ModoEscala::Maior ? MAIOR : MENOR;
}

int grau(const Tom& tom, int g, int oitavaBase) {
  const auto& e = escala(tom.modo);
  const int dentro = ((g % 7) + 7) % 7;
  const int oitavas = int(std::floor(g / 7.0));
  return oitavaBase + tom.raiz + e[size_t(dentro)] + 12 * oitavas;
}

int perto(int m, int lo, int hi) {
  // Mesmo resultado de somar 12 até alcançar lo e depois tirar 12 até caber
  // em hi, sem laço proporcional à distância.
  if (m < lo) m += 12 * ((lo - m + 11) / 12);
  if (m > hi) m -= 12 * ((m - hi + 11) / 12);
  return m;
}

namespace {

// Um sorteio de índice; fontes fora de [0, 1) não saem da lista.
template <class Lista>
const auto& escolher(const Lista& lista, const Aleatorio& rnd) {
  const double x = rnd();
  const auto n = std::size(lista);
  size_t i = std::isfinite(x) && x > 0 ? size_t(std::min(std::floor(x * double(n)), double(n - 1))) : 0;
  return lista[i];
}

}  // namespace

Padrao gerarBatida(std::string_view secao, const Aleatorio& rnd) {
  std::array<int, 16> kick{}, clap{}, hat{}, aberto{}, perc{};
  const bool intervalo = secao == "Break";
  const bool pontas = secao == "Intro" || secao == "Outro";
  const bool cheio = secao == "Groove" || secao == "Drop";

  if (!intervalo)
    for (int s : {0, 4, 8, 12}) kick[s] = 1;
  if (!pontas) {
    if (rnd() < 0.8)
      for (int s : {4, 12}) clap[s] = 1;
    else
      for (int s : {4, 12, 15}) clap[s] = 1;
  }
  if (intervalo) {
    clap = {};
    if (rnd() < 0.5)
      for (int s : {4, 12}) clap[s] = 2;
  }
  for (int s : {2, 6, 10, 14}) hat[s] = 1;
  if (cheio)
    for (int s : {1, 3, 5, 7, 9, 11, 13, 15})
      if (rnd() < 0.45) hat[s] = 2;
  if (secao == "Drop") {
    static const std::vector<std::vector<int>> ABERTOS{{2, 10}, {2, 6, 10, 14}, {6, 14}};
    for (int s : escolher(ABERTOS, rnd)) aberto[s] = 1;
  }
  if (cheio)
    for (int s : {3, 5, 7, 11, 13, 15})
      if (rnd() < 0.3) perc[s] = rnd() < 0.5 ? 1 : 2;

  Padrao p;
  const std::array<int, 16>* vozes[] = {&kick, &clap, &hat, &aberto, &perc};
  for (size_t i = 0; i < VOZES.size(); ++i)
    p.vozes.emplace_back(VOZES[i].id, std::vector<int>(vozes[i]->begin(), vozes[i]->end()));
  return p;
}

std::vector<Nota> gerarNotas(std::string_view tipo, const Tom& tom, int len, const Aleatorio& rnd) {
  std::vector<Nota> notas;
  auto nota = [&](int p, int t, int d, double v) {
    Nota n;
    n.p = p;
    n.t = t;
    n.d = d;
    n.v = v;
    notas.push_back(std::move(n));
  };
  const auto& prog = escolher(progressoes(tom.modo), rnd);
  for (int b = 0; b < len; ++b) {
    const int g = prog[size_t(b % 4)];
    const int triade[3] = {grau(tom, g, 48), grau(tom, g + 2, 48), grau(tom, g + 4, 48)};
    const int base = b * 16;
    if (tipo == "baixo") {
      static const std::vector<std::vector<double>> RITMOS{{2, 3}, {2}, {1, 2, 3}, {2, 3, 3.5}};
      const int raiz = perto(triade[0] - 24, 28, 40);
      const auto& ritmo = escolher(RITMOS, rnd);
      for (int q = 0; q < 4; ++q)
        for (double s : ritmo) {
          if (s != std::floor(s)) continue;
          nota(raiz, base + q * 4 + int(s), 1, s == 2 ? 0.95 : 0.72);
        }
      if (rnd() < 0.5) nota(raiz + 12, base + 15, 1, 0.6);
    } else if (tipo == "stab") {
      static const std::vector<std::vector<int>> RITMOS{
          {3, 10}, {2, 6, 10, 14}, {0, 3, 6, 10, 13}, {3, 6, 11}};
      for (int s : escolher(RITMOS, rnd))
        for (int n : triade) {
          const int d = rnd() < 0.5 ? 1 : 2;
          nota(perto(n, 52, 72), base + s, d, 0.85);
        }
    } else if (tipo == "pad") {
      for (int n : triade) nota(perto(n, 52, 72), base, 16, 0.8);
    } else {
      static const std::vector<std::array<int, 4>> ORDENS{{0, 1, 2, 1}, {0, 2, 1, 2}, {2, 1, 0, 1}};
      static const std::array<int, 2> PASSOS_ARPEJO{2, 4};
      const auto& ordem = escolher(ORDENS, rnd);
      const int passo = escolher(PASSOS_ARPEJO, rnd);
      for (int s = 0, k = 0; s < 16; s += passo, ++k)
        nota(perto(triade[ordem[size_t(k % 4)]] + 12, 64, 84), base + s, passo == 4 ? 2 : 1,
             s % 4 == 0 ? 0.9 : 0.7);
    }
  }
  return notas;
}

}  // namespace velmo::ia
