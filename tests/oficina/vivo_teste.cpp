// O modo Ao vivo sem a janela: slots trazidos do arranjo, lançamentos e cenas na fila do
// motor, criação e seleção de slots, e a apresentação escrita no arranjo ao parar.
#include <gtest/gtest.h>

#include <algorithm>

#include "apoio.h"
#include "oficina/acoes.h"
#include "oficina/transporte.h"
#include "oficina/vivo.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

size_t slots(const Faixa& f) { return f.vivo ? f.vivo->size() : 0; }

const Clipe& slot(const Faixa& f, size_t i) { return *(*f.vivo)[i]; }

}  // namespace

struct Vivo : ::testing::Test {
  Bancada b;
  void SetUp() override { b.of->iniciar(); }
  Oficina& of() { return *b.of; }
  const Faixa& faixa(size_t i) { return of().est.p.faixas[i]; }
  EstadoVivo& motorVivo() {
    EXPECT_TRUE(b.motor && b.motor->estadoVivo);
    return *b.motor->estadoVivo;
  }
};

TEST_F(Vivo, DemoEnchePorMaterialSemRepetirAoVoltar) {
  alternarVivo(of());
  ASSERT_TRUE(of().est.aoVivo);
  // A bateria começa e termina com o mesmo padrão: um slot só para os dois.
  std::vector<size_t> esperado{4, 2, 1, 2, 0};
  for (size_t i = 0; i < esperado.size(); ++i) EXPECT_EQ(slots(faixa(i)), esperado[i]) << faixa(i).nome;
  EXPECT_EQ(linhasVivo(of().est.p), 5);
  EXPECT_EQ(b.vista.avisos.back(),
            "Ao vivo: clique num clipe para lançar no próximo compasso. Números lançam as cenas. Tab volta ao arranjo.");
  for (size_t i = 0; i < slots(faixa(0)); ++i) EXPECT_EQ(slot(faixa(0), i).ini, 0);
  ASSERT_TRUE(b.motor && b.motor->estadoVivo);

  // Voltar e entrar de novo não duplica; um clipe mudado no meio ganha um slot.
  alternarVivo(of());
  EXPECT_FALSE(of().est.aoVivo);
  EXPECT_FALSE(b.motor->estadoVivo);
  alternarVivo(of());
  EXPECT_EQ(slots(faixa(0)), 4u);
  of().mudar([](Projeto& p) { p.faixas[1].clipes[0].comp += 1; });
  alternarVivo(of());
  alternarVivo(of());
  EXPECT_EQ(slots(faixa(1)), 3u);
  EXPECT_EQ(slots(faixa(0)), 4u);

  // Entrar é desfeito num passo: os slots trazidos somem.
  alternarVivo(of());
  of().mudar([](Projeto& p) { p.faixas[2].clipes[0].comp += 1; });
  alternarVivo(of());
  EXPECT_EQ(slots(faixa(2)), 2u);
  of().desfazer();
  EXPECT_EQ(slots(faixa(2)), 1u);
}

TEST_F(Vivo, DozeSlotsNoMaximo) {
  Projeto p = of().est.p;
  Faixa& f = p.faixas[1];
  f.vivo.emplace();
  for (int i = 0; i < 11; ++i) {
    Clipe c = clipeNovo(f, 0, i + 1);
    f.vivo->push_back(c);
  }
  f.vivo->push_back(std::nullopt);  // uma vazia também conta
  ASSERT_EQ(f.vivo->size(), 12u);
  EXPECT_EQ(trazerDoArranjo(p), 4 + 1 + 2);  // bateria, stab e pad; o baixo já está cheio
  EXPECT_EQ(p.faixas[1].vivo->size(), 12u);
  EXPECT_EQ(linhasVivo(p), 12);

  // Abaixo de cheio, as cópias vão depois da última entrada (também das vazias).
  Projeto q = of().est.p;
  q.faixas[2].vivo.emplace(3);
  EXPECT_EQ(trazerDoArranjo(q), 4 + 2 + 1 + 2);
  ASSERT_EQ(q.faixas[2].vivo->size(), 4u);
  EXPECT_TRUE((*q.faixas[2].vivo)[3].has_value());
}

TEST_F(Vivo, LancarParadoComecaDoZeroComOClipeNaFila) {
  of().est.pos = 64;
  alternarVivo(of());
  const Faixa& baixo = faixa(1);
  lancarSlot(of(), baixo.id, 1);
  ASSERT_TRUE(b.motor->tocando());
  EXPECT_EQ(b.motor->inicios.back(), 0);
  ASSERT_EQ(motorVivo().fila.size(), 1u);
  EXPECT_EQ(motorVivo().fila[0].second, slot(baixo, 1).id);
  // A fila entra no primeiro passo.
  motorVivo().trocar(0);
  EXPECT_EQ(motorVivo().tocando.at(baixo.id).id, slot(baixo, 1).id);
  parar(of());
  EXPECT_EQ(of().est.pos, 64);

  // Uma parada com o transporte parado não o começa; um slot vazio é uma parada.
  const size_t inicios = b.motor->inicios.size();
  lancarSlot(of(), baixo.id, std::nullopt);
  EXPECT_FALSE(b.motor->tocando());
  EXPECT_EQ(b.motor->inicios.size(), inicios);
  lancarSlot(of(), baixo.id, 3);
  EXPECT_EQ(motorVivo().fila.back().second, std::nullopt);
}

TEST_F(Vivo, CenaTrocaOQueTemEParaOQueNaoTem) {
  alternarVivo(of());
  const Faixa &bat = faixa(0), &baixo = faixa(1), &stab = faixa(2);
  lancarCena(of(), 0);
  motorVivo().trocar(0);
  EXPECT_EQ(motorVivo().tocando.count(bat.id), 1u);
  EXPECT_EQ(motorVivo().tocando.count(stab.id), 1u);
  // Na linha 2 a bateria e o baixo têm clipe, o stab não: ele para na mesma linha de compasso.
  lancarCena(of(), 1);
  EXPECT_EQ(b.motor->inicios.size(), 1u);  // tocando: só entra na fila
  motorVivo().trocar(32);
  EXPECT_EQ(motorVivo().tocando.at(bat.id).id, slot(bat, 1).id);
  EXPECT_EQ(motorVivo().tocando.at(baixo.id).id, slot(baixo, 1).id);
  EXPECT_EQ(motorVivo().tocando.count(stab.id), 0u);
  EXPECT_EQ(motorVivo().tocando.at(bat.id).desde, 32);

  // Uma linha sem clipe nenhum não faz nada.
  const size_t fila = motorVivo().fila.size();
  lancarCena(of(), 4);
  EXPECT_EQ(motorVivo().fila.size(), fila);

  // Dois lançamentos na mesma faixa antes da linha: só o segundo.
  lancarSlot(of(), bat.id, 2);
  lancarSlot(of(), bat.id, 3);
  motorVivo().trocar(48);
  EXPECT_EQ(motorVivo().tocando.at(bat.id).id, slot(bat, 3).id);

  // "■ tudo" para todas.
  pararTodas(of());
  motorVivo().trocar(64);
  EXPECT_TRUE(motorVivo().tocando.empty());
}

TEST_F(Vivo, TeclasChegamAteANonaCena) {
  alternarVivo(of());
  EXPECT_NE(of().acoes.achar("cena-9"), nullptr);
  EXPECT_EQ(of().acoes.achar("cena-10"), nullptr);
  // Cena 10 existe só pelo botão: com um clipe na linha 10 ela lança.
  criarSlot(of(), faixa(1).id, 9);
  lancarCena(of(), 9);
  const auto& fila = motorVivo().fila;
  const std::pair<std::string, std::optional<std::string>> esperado{faixa(1).id, slot(faixa(1), 9).id};
  EXPECT_NE(std::find(fila.begin(), fila.end(), esperado), fila.end());
}

TEST_F(Vivo, ClipeNovoNoSlotVazioEAudioSoPeloArranjo) {
  alternarVivo(of());
  const Faixa& pad = faixa(3);
  criarSlot(of(), pad.id, 4);
  ASSERT_EQ(slots(faixa(3)), 5u);
  EXPECT_FALSE((*faixa(3).vivo)[2].has_value());
  const Clipe& novo = slot(faixa(3), 4);
  EXPECT_EQ(novo.comp, 4);
  EXPECT_EQ(novo.ini, 0);
  EXPECT_EQ(of().est.sel.c, novo.id);
  EXPECT_EQ(nomeSlot(faixa(3), novo, of().est.amostras), "0 notas");
  criarSlot(of(), faixa(0).id, 4);
  EXPECT_EQ(slot(faixa(0), 4).comp, 1);
  EXPECT_EQ(nomeSlot(faixa(0), slot(faixa(0), 4), of().est.amostras), "Batida");
  EXPECT_EQ(linhasVivo(of().est.p), 6);
  of().desfazer();
  EXPECT_EQ(slots(faixa(0)), 4u);

  const size_t antes = slots(faixa(4));
  criarSlot(of(), faixa(4).id, 0);
  EXPECT_EQ(slots(faixa(4)), antes);
  EXPECT_EQ(b.vista.avisos.back(),
            "Áudio entra pelo arranjo: solte ou grave lá, e ao voltar para o Ao vivo ele aparece aqui.");

  selecionarSlot(of(), faixa(1).id, slot(faixa(1), 1).id);
  EXPECT_EQ(of().est.sel.f, faixa(1).id);
  EXPECT_EQ(of().est.sel.c, slot(faixa(1), 1).id);
}

TEST_F(Vivo, ApresentacaoViraSeisClipesDesfeitosNumPasso) {
  of().est.pos = 16 * 16;
  of().est.midi.gravando = true;
  alternarVivo(of());
  // Um slot de 1 compasso e outro de 4 na mesma faixa (o pad, sem clipe em 16..27).
  const std::string fid = faixa(3).id;
  criarSlot(of(), fid, 5);
  criarSlot(of(), fid, 6);
  of().mudar([&](Projeto& p) {
    auto& v = *p.faixas[3].vivo;
    v[5]->comp = 1;
    v[5]->len = 1;
    v[6]->comp = 4;
  });
  of().mudar([](Projeto& p) { p.faixas[3].clipes.clear(); });
  const std::string um = slot(faixa(3), 5).id, quatro = slot(faixa(3), 6).id;
  lancarSlot(of(), fid, 5);
  motorVivo().trocar(0);
  lancarSlot(of(), fid, 6);
  motorVivo().trocar(64);
  b.motor->pos = 150.3;
  const size_t passos = of().historia.atras().size();
  parar(of());
  const auto& cl = faixa(3).clipes;
  ASSERT_EQ(cl.size(), 6u);
  std::vector<std::pair<int, int>> iniComp;
  for (const Clipe& c : cl) iniComp.push_back({c.ini, c.comp});
  std::sort(iniComp.begin(), iniComp.end());
  EXPECT_EQ(iniComp, (std::vector<std::pair<int, int>>{{16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 4}, {24, 2}}));
  for (const Clipe& c : cl) {
    EXPECT_NE(c.id, um);
    EXPECT_NE(c.id, quatro);
  }
  EXPECT_EQ(b.vista.avisos.back(),
            "O que você tocou ao vivo virou 6 clipes no arranjo, a partir do compasso 17. ⌘Z desfaz.");
  EXPECT_EQ(of().historia.atras().size(), passos + 1);
  of().desfazer();
  EXPECT_TRUE(faixa(3).clipes.empty());
}

TEST_F(Vivo, SemGravarOuSemNadaTocadoNadaMuda) {
  alternarVivo(of());
  const Projeto antes = of().est.p;
  lancarSlot(of(), faixa(1).id, 0);
  motorVivo().trocar(0);
  b.motor->pos = 40;
  parar(of());  // ● desligado: a apresentação é descartada
  EXPECT_EQ(of().est.p.faixas[1].clipes.size(), antes.faixas[1].clipes.size());

  // Um slot apagado depois de lançado não deixa nada; o compasso final cresce em múltiplos de 8.
  of().est.midi.gravando = true;
  EXPECT_EQ(vivoParaArranjo(of(), {{faixa(1).id, std::string("sumiu"), 0}}, 64), 0);
  of().est.pos = 0;
  of().mudar([](Projeto& p) { p.compassos = 8; });
  // O pad de 8 compassos até o passo 147: um inteiro e um de 2 compassos.
  EXPECT_EQ(vivoParaArranjo(of(), {{faixa(3).id, slot(faixa(3), 0).id, 0}}, 16 * 9 + 3), 2);
  EXPECT_EQ(of().est.p.compassos, 16);
}

TEST_F(Vivo, QuadroRedesenhaAGradeSoQuandoOEstadoMuda) {
  alternarVivo(of());
  lancarSlot(of(), faixa(1).id, 0);
  motorVivo().trocar(0);
  b.motor->pos = 3;
  int antes = b.vista.redesenhos;
  quadro(of());
  EXPECT_EQ(b.vista.redesenhos, antes + 1);
  EXPECT_TRUE(b.vista.ultimas.tem(Parte::Vivo));
  b.motor->pos = 5;
  antes = b.vista.redesenhos;
  quadro(of());
  EXPECT_EQ(b.vista.redesenhos, antes);
  const Clipe& s = slot(faixa(1), 0);
  const VistaSlot v = vistaSlot(of(), faixa(1), s, 16.0 * s.comp + 8);
  EXPECT_TRUE(v.tocando);
  EXPECT_NEAR(v.progresso, 8.0 / (16.0 * s.comp), 1e-9);
  lancarSlot(of(), faixa(1).id, 1);
  EXPECT_TRUE(vistaSlot(of(), faixa(1), slot(faixa(1), 1), 6).naFila);
}
