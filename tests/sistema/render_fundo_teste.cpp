// O render como trabalho de fundo: progresso até 1, cancelamento, erro em português, e o
// fim entregue na thread de quem pediu.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../motor/ajuda.h"
#include "oficina/relogio.h"
#include "sistema/render_fundo.h"

namespace velmo {
namespace {

using namespace teste;

OpcoesRender semente() {
  OpcoesRender o;
  o.semente = 7;
  return o;
}

// Roda a tarefa em threads de verdade e espera o fim chegar pela fila da interface.
std::string rodarAteOFim(oficina::Tarefa t, oficina::TrabalhoPtr* guardar = nullptr, bool cancelar = false) {
  oficina::RelogioFalso relogio;
  oficina::TrabalhosEmThreads trabalhos(relogio);
  std::string erro = "nunca terminou";
  t.aoTerminar = [&](oficina::Trabalho& tr) { erro = tr.erro(); };
  auto tr = trabalhos.rodar(std::move(t));
  if (cancelar) tr->cancelar();
  for (int i = 0; i < 3000 && trabalhos.emAndamento() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    relogio.avancar(10);
  }
  if (guardar) *guardar = tr;
  return erro;
}

TEST(RenderNoFundo, ProgressoAteOFimEBufferCompleto) {
  Projeto p = projeto120(4);
  p.faixas = {bateria({{"kick", {0, 4, 8, 12}}}, 4)};
  std::atomic<int> chamadas{0};
  OpcoesRender o = semente();
  o.progresso = [&](double) { ++chamadas; };
  auto saida = std::make_shared<grafo::BufferPtr>();
  oficina::TrabalhoPtr tr;
  EXPECT_EQ(rodarAteOFim(sistema::tarefaRender(p, Amostras{}, o, saida), &tr), "");
  EXPECT_DOUBLE_EQ(tr->progresso(), 1);
  EXPECT_GT(chamadas.load(), 3);
  ASSERT_TRUE(*saida);
  EXPECT_EQ((*saida)->frames(), size_t(std::ceil(10 * 44100.0)));  // 8 s de música + 2 s de cauda
}

TEST(RenderNoFundo, CanceladoEPedidoImpossivel) {
  Projeto p = projeto120(64);
  p.faixas = {bateria({{"kick", {0}}}, 64)};
  auto saida = std::make_shared<grafo::BufferPtr>();
  EXPECT_EQ(rodarAteOFim(sistema::tarefaRender(p, Amostras{}, semente(), saida), nullptr, true), "Render cancelado.");
  EXPECT_FALSE(*saida);

  OpcoesRender o = semente();
  o.taxa = 10;
  EXPECT_THROW(renderizar(p, Amostras{}, o), ErroRender);
  EXPECT_NE(rodarAteOFim(sistema::tarefaRender(p, Amostras{}, o, saida)), "");
}

}  // namespace
}  // namespace velmo
