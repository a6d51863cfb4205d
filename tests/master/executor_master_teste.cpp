// O trabalhador da masterização: criado no primeiro trabalho e mantido, um
// trabalho por vez, canais movidos (não copiados), falhas como erro do trabalho.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "master/executor_master.h"

using namespace velmo::master;

namespace {

TrabalhoMaster trabalho(size_t n, double alvo) {
  TrabalhoMaster t;
  t.l.resize(n);
  t.r.resize(n);
  for (size_t i = 0; i < n; ++i) {
    t.l[i] = 0.3f * std::sin(float(i) * 0.05f);
    t.r[i] = 0.3f * std::sin(float(i) * 0.07f);
  }
  t.fs = 44100;
  t.alvo = alvo;
  return t;
}

std::atomic<int> chamadas{0};
const char* nucleoSemMemoria(float*, float*, int32_t, double, double, double) { return nullptr; }
const char* nucleoQueLanca(float*, float*, int32_t, double, double, double) {
  if (chamadas++ == 0) throw std::runtime_error("falha simulada");
  return "{}";
}

}  // namespace

TEST(ExecutorMaster, TrabalhadorCriadoNoPrimeiroTrabalhoEMantido) {
  ExecutorMaster ex;
  EXPECT_FALSE(ex.trabalhadorCriado());
  TrabalhoMaster t = trabalho(44100, -8);
  const float* dadosL = t.l.data();
  const float* dadosR = t.r.data();
  ResultadoMaster a = ex.masterizar(std::move(t)).get();
  ASSERT_TRUE(ex.trabalhadorCriado());
  const auto id = ex.idTrabalhador();
  EXPECT_NE(id, std::this_thread::get_id());
  // Os mesmos buffers voltam: movidos, não copiados.
  EXPECT_EQ(a.l.data(), dadosL);
  EXPECT_EQ(a.r.data(), dadosR);
  EXPECT_EQ(a.l.size(), 44100u);
  const auto j = nlohmann::json::parse(a.relatorio);
  EXPECT_TRUE(j.contains("depois"));
  ex.masterizar(trabalho(1000, -14)).get();
  EXPECT_EQ(ex.idTrabalhador(), id);
}

// Dois pedidos seguidos: cada um recebe a sua resposta, na ordem.
TEST(ExecutorMaster, UmPorVezCadaUmComSuaResposta) {
  ExecutorMaster ex;
  auto f1 = ex.masterizar(trabalho(44100 * 2, -8));
  auto f2 = ex.masterizar(trabalho(44100 * 2, -20));
  const ResultadoMaster r2 = f2.get();
  const ResultadoMaster r1 = f1.get();
  const auto j1 = nlohmann::json::parse(r1.relatorio), j2 = nlohmann::json::parse(r2.relatorio);
  EXPECT_NEAR(j1["depois"]["lufs"].get<double>(), -8.0, 0.3);
  EXPECT_NEAR(j2["depois"]["lufs"].get<double>(), -20.0, 0.3);
}

TEST(ExecutorMaster, FalhasViramErroDoTrabalho) {
  {
    ExecutorMaster ex(&nucleoSemMemoria);
    auto f = ex.masterizar(trabalho(100, -8));
    try {
      f.get();
      FAIL() << "devia falhar";
    } catch (const ErroMaster& e) {
      EXPECT_STREQ(e.what(), "memória esgotada no núcleo de masterização");
    }
  }
  {
    chamadas = 0;
    ExecutorMaster ex(&nucleoQueLanca);
    EXPECT_THROW(ex.masterizar(trabalho(100, -8)).get(), ErroMaster);
    // O trabalhador sobrevive à falha e atende o próximo.
    EXPECT_EQ(ex.masterizar(trabalho(100, -8)).get().relatorio, "{}");
  }
  {
    ExecutorMaster ex;
    TrabalhoMaster t = trabalho(100, -8);
    t.r.pop_back();
    try {
      ex.masterizar(std::move(t)).get();
      FAIL() << "devia falhar";
    } catch (const ErroMaster& e) {
      EXPECT_STREQ(e.what(), "os dois canais têm tamanhos diferentes");
    }
  }
}

// Destruir o executor com pedidos na fila não trava e não deixa future quebrado.
TEST(ExecutorMaster, DestruirComFilaNaoTrava) {
  std::future<ResultadoMaster> f2;
  {
    ExecutorMaster ex;
    auto f1 = ex.masterizar(trabalho(44100, -8));
    f2 = ex.masterizar(trabalho(44100, -8));
    f1.get();
  }
  try {
    f2.get();  // ou rodou antes do fim, ou recebeu o erro
  } catch (const ErroMaster& e) {
    EXPECT_STREQ(e.what(), "o Velmo Master parou");
  }
}
