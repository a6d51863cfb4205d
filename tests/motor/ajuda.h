#pragma once
// Construtores pequenos para os testes do motor.
#include <cmath>
#include <memory>

#include "grafo/grafo.h"
#include "motor/motor.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::teste {

// O motor em tempo real sobre um dispositivo falso (44,1 kHz, estéreo, blocos de 128): o
// teste faz o papel da thread de áudio (`disp->bombear`) e do timer (`relogio->disparar`).
struct MotorNoFalso {
  grafo::DispositivoFalso* disp;
  std::unique_ptr<grafo::ContextoTempoReal> ctx;
  TiqueManual* relogio;
  std::unique_ptr<Motor> motor;

  MotorNoFalso() {
    auto d = std::make_unique<grafo::DispositivoFalso>();
    disp = d.get();
    ctx = std::make_unique<grafo::ContextoTempoReal>(std::move(d), 44100, 2, 128);
    std::string erro;
    ctx->iniciar(erro);
    auto r = std::make_unique<TiqueManual>();
    relogio = r.get();
    motor = std::make_unique<Motor>(*ctx, Aleatorio(3), std::move(r));
  }
};

inline Projeto projeto120(int compassos = 8) {
  Projeto p = projetoVazio();
  p.bpm = 120;
  p.compassos = compassos;
  p.faixas.clear();
  return p;
}

// Bateria com um clipe de `comp` compassos: `voz` forte nos passos dados.
inline Faixa bateria(std::initializer_list<std::pair<const char*, std::vector<int>>> hits, int comp = 8, int ini = 0) {
  Faixa f = faixaNova("bateria");
  Clipe c = clipeNovo(f, ini, comp);
  for (auto& v : VOZES) c.padrao->vozOuNova(v.id).assign(16, 0);
  for (auto& [voz, passos] : hits)
    for (int s : passos) c.padrao->vozOuNova(voz)[size_t(s)] = 1;
  f.clipes = {c};
  return f;
}

// Buffer mono de `seg` segundos, silencioso, com impulsos de 0.5 nos tempos dados.
inline grafo::BufferPtr impulsos(double seg, std::initializer_list<double> tempos, double taxa = 44100) {
  auto b = std::make_shared<grafo::BufferAudio>(1, size_t(seg * taxa), taxa);
  for (double t : tempos) b->canais[0][size_t(std::lround(t * taxa))] = 0.5f;
  return b;
}

inline AmostraPtr amostra(const std::string& id, grafo::BufferPtr buf) {
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = id;
  a->buffer = std::move(buf);
  return a;
}

inline Faixa faixaAudio(const std::string& amostraId, int ini, int comp, double offset = 0) {
  Faixa f = faixaNova("audio");
  Clipe c;
  c.id = novoId("c");
  c.ini = ini;
  c.comp = comp;
  c.amostra = amostraId;
  c.bpmOrig = 120;
  c.ajustar = false;
  c.repetir = false;
  c.offset = offset;
  f.clipes = {c};
  return f;
}

// Primeiro índice em [de, ate) com |x| > limiar, ou -1.
inline long inicioSom(const std::vector<float>& x, float limiar, size_t de = 0, size_t ate = SIZE_MAX) {
  for (size_t i = de; i < std::min(ate, x.size()); ++i)
    if (std::fabs(x[i]) > limiar) return long(i);
  return -1;
}

inline size_t maiorEm(const std::vector<float>& x, size_t de, size_t ate) {
  size_t k = de;
  for (size_t i = de; i < std::min(ate, x.size()); ++i)
    if (std::fabs(x[i]) > std::fabs(x[k])) k = i;
  return k;
}

inline double rms(const std::vector<float>& x, size_t de, size_t ate) {
  double s = 0;
  ate = std::min(ate, x.size());
  for (size_t i = de; i < ate; ++i) s += double(x[i]) * x[i];
  return ate > de ? std::sqrt(s / double(ate - de)) : 0;
}

}  // namespace velmo::teste
