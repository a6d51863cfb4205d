// As ações do assistente, cada uma com seus limites, e o pedido inteiro num passo de
// desfazer contra o serviço de verdade em 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "../servidor/ajuda.h"
#include "../oficina/apoio.h"
#include "oficina/assistente.h"
#include "oficina/conta.h"
#include "projeto/demo.h"
#include "projeto/efeitos_tabela.h"
#include "projeto/enderecos.h"

namespace velmo::oficina::teste {
namespace {

ResultadoAcoes aplicar(Projeto& p, const char* acoes) { return aplicarAcoes(p, Json::parse(acoes)); }

Projeto comFaixas() {
  Projeto p = projetoVazio();
  p.faixas.clear();
  p.faixas.push_back(faixaNova("bateria", 0, {{"nome", "Bateria"}}));
  p.faixas.push_back(faixaNova("synth", 1, {{"nome", "Baixo grave"}}));
  p.faixas.push_back(faixaNova("sampler", 2, {{"nome", "Vocal"}}));
  return p;
}

TEST(Acoes, FaixaPorIdNomeOuPrefixo) {
  Projeto q = comFaixas();
  q.faixas[2].nome = q.faixas[0].id;  // um nome igual ao id de outra faixa
  auto r2 = aplicarAcoes(q, Json::array({Json{{"tipo", "mix"}, {"faixa", q.faixas[0].id}, {"ajustes", Json::array({{{"nome", "vol"}, {"valor", 0.1}}})}},
                                         Json{{"tipo", "mix"}, {"faixa", "baixo"}, {"ajustes", Json::array({{{"nome", "pan"}, {"valor", -3}}})}},
                                         Json{{"tipo", "mix"}, {"faixa", "nada"}, {"ajustes", Json::array()}},
                                         Json{{"tipo", "mix"}}}));
  EXPECT_DOUBLE_EQ(q.faixas[0].vol, 0.1);
  EXPECT_DOUBLE_EQ(q.faixas[2].vol, 0.8);
  EXPECT_DOUBLE_EQ(q.faixas[1].pan, -1);
  EXPECT_EQ(r2.feitas, (std::vector<std::string>{"mix de Bateria", "mix de Baixo grave"}));
  EXPECT_EQ(r2.puladas, (std::vector<std::string>{"faixa \"nada\" não existe", "mix sem faixa"}));
}

TEST(Acoes, BatidaPresaEMusicaCresceAte512) {
  Projeto p = comFaixas();
  auto r = aplicar(p, R"([{"tipo":"batida","faixa":"bateria","compasso_inicio":600,"compassos":2,
                           "kick":[1,0,0,0,2.6,0,-1,0,1],"clap":[0,0,0,0,1.4]},
                          {"tipo":"batida","faixa":"baixo","compasso_inicio":1,"compassos":1}])");
  auto& c = p.faixas[0].clipes.back();
  EXPECT_EQ(c.ini, 511);
  EXPECT_EQ(c.comp, 2);
  EXPECT_EQ(p.compassos, 512);
  ASSERT_TRUE(c.padrao);
  std::string bumbo = VOZES[0].id;
  std::vector<int> esperado(16, 0);
  esperado[0] = 1;
  esperado[4] = 2;
  esperado[8] = 1;
  EXPECT_EQ(*c.padrao->voz(bumbo), esperado);
  EXPECT_EQ(r.feitas, (std::vector<std::string>{"batida em Bateria, compassos 512 a 513"}));
  EXPECT_EQ(r.puladas, (std::vector<std::string>{"batida não cabe na faixa Baixo grave"}));
}

TEST(Acoes, NotasComPadraoDeQuatroQuandoARepeticaoNaoVale) {
  Projeto p = comFaixas();
  auto r = aplicar(p, R"([{"tipo":"notas","faixa":"baixo","compasso_inicio":3,"compassos":4,"repete_a_cada":3,
                           "notas":[{"nota":45,"casa":0,"duracao":2},{"nota":200,"casa":64,"duracao":1},
                                    {"nota":47.6,"casa":60,"duracao":10,"forca":0.01},{"nota":40,"casa":-1}]}])");
  auto& c = p.faixas[1].clipes.back();
  EXPECT_EQ(c.len, 4);
  EXPECT_EQ(c.ini, 2);
  ASSERT_EQ(c.notas->size(), 2u);
  EXPECT_EQ((*c.notas)[1].p, 48);
  EXPECT_DOUBLE_EQ((*c.notas)[1].d, 4);
  EXPECT_DOUBLE_EQ((*c.notas)[1].vel(), 0.05);
  EXPECT_DOUBLE_EQ((*c.notas)[0].vel(), 0.9);
  EXPECT_EQ(r.feitas, (std::vector<std::string>{"2 notas em Baixo grave, compassos 3 a 6"}));
}

TEST(Acoes, EfeitoComVirgulaEEscolhaForaDasOpcoes) {
  // Um tipo com um parâmetro numérico e um de escolha, da própria tabela.
  const TipoEfeito* te = nullptr;
  const ParamEfeito *num = nullptr, *esc = nullptr;
  for (auto& t : EFEITOS) {
    num = esc = nullptr;
    for (auto& pe : t.p) {
      if (pe.escolha && !esc) esc = &pe;
      if (!pe.escolha && !num && pe.max > 3.5 && pe.min < 3.5) num = &pe;
    }
    if (num && esc) {
      te = &t;
      break;
    }
  }
  ASSERT_TRUE(te);
  Projeto p = comFaixas();
  Json a = {{"tipo", "efeito"}, {"faixa", "baixo"}, {"efeito", te->tipo},
            {"ajustes", Json::array({{{"nome", num->nome}, {"valor", "3,5"}}, {{"nome", esc->nome}, {"valor", "nenhuma-opcao"}}})}};
  auto r = aplicarAcoes(p, Json::array({a, Json{{"tipo", "efeito"}, {"faixa", "baixo"}, {"efeito", "nada"}}}));
  auto& e = p.faixas[1].efeitos->back();
  EXPECT_EQ(e.tipo, te->tipo);
  EXPECT_TRUE(e.liga);
  EXPECT_DOUBLE_EQ(std::get<double>(*param(e.p, num->nome)), 3.5);
  EXPECT_EQ(std::get<std::string>(*param(e.p, esc->nome)), esc->padraoTexto);
  EXPECT_EQ(r.feitas, (std::vector<std::string>{te->nome + " em Baixo grave"}));
  EXPECT_EQ(r.puladas, (std::vector<std::string>{"efeito nada"}));
}

TEST(Acoes, MixIgnoraTextoEPrendeValores) {
  Projeto p = comFaixas();
  aplicar(p, R"([{"tipo":"mix","faixa":"vocal","ajustes":[{"nome":"vol","valor":"0.5"},{"nome":"rev","valor":7},
                 {"nome":"duck","valor":-2},{"nome":"eco","valor":0.25}]}])");
  EXPECT_DOUBLE_EQ(p.faixas[2].vol, 0.8);
  EXPECT_DOUBLE_EQ(p.faixas[2].rev, 1);
  EXPECT_DOUBLE_EQ(p.faixas[2].duck, 0);
  EXPECT_DOUBLE_EQ(p.faixas[2].eco, 0.25);
}

TEST(Acoes, AutomacaoDeEfeitoPeloTipo) {
  Projeto p = comFaixas();
  p.compassos = 32;
  auto r = aplicar(p, R"([{"tipo":"automacao","faixa":"baixo","alvo":"fx:filtro:freq",
                           "pontos":[{"compasso":40,"valor":99999},{"compasso":0,"valor":40}]},
                          {"tipo":"automacao","faixa":"baixo","alvo":"fx:naoexiste:freq","pontos":[]},
                          {"tipo":"automacao","faixa":"baixo","alvo":"inventado","pontos":[]}])");
  auto& f = p.faixas[1];
  ASSERT_TRUE(f.efeitos);
  std::string chave = "fx:" + f.efeitos->back().id + ":freq";
  auto* pts = f.auto_(chave);
  ASSERT_TRUE(pts);
  ASSERT_EQ(pts->size(), 2u);
  EXPECT_EQ((*pts)[0][0], 0);
  EXPECT_NEAR((*pts)[0][1], 0, 1e-9);
  EXPECT_EQ((*pts)[1][0], 32 * 16);
  EXPECT_NEAR((*pts)[1][1], 1, 1e-9);
  EXPECT_EQ(f.autoVer, chave);
  EXPECT_EQ(f.autoAberta, true);
  ASSERT_EQ(r.feitas.size(), 1u);
  EXPECT_EQ(r.puladas, (std::vector<std::string>{"alvo fx:naoexiste:freq", "automação inventado em Baixo grave"}));
}

TEST(Acoes, ProjetoEstruturaENovaFaixa) {
  Projeto p = comFaixas();
  p.tom.raiz = 0;
  Clipe c = clipeNovo(p.faixas[1], 0);
  c.notas = std::vector<Nota>{Nota{60, 0, 1}};
  p.faixas[1].clipes = {c};
  auto r = aplicar(p, R"([{"tipo":"projeto","bpm":127.3,"tom_raiz":7,"tom_modo":"maior"},
                          {"tipo":"estrutura","secoes":[{"nome":"Drop","compasso_inicio":45,"compassos":16},
                                                         {"nome":"Intro","compasso_inicio":1,"compassos":8}]},
                          {"tipo":"nova_faixa","tipo_faixa":"synth","som":"lead"},
                          {"tipo":"nova_faixa","tipo_faixa":"synth","nome":"Um nome comprido demais para caber aqui","som":"baixo"},
                          {"tipo":"voar"}])");
  EXPECT_DOUBLE_EQ(p.bpm, 127.5);
  EXPECT_EQ(p.tom.raiz, 7);
  EXPECT_EQ(p.tom.modo, ModoEscala::Maior);
  EXPECT_EQ((*p.faixas[1].clipes[0].notas)[0].p, 55);  // desce 5 semitons
  ASSERT_EQ(p.secoes.size(), 2u);
  EXPECT_EQ(p.secoes[0].nome, "Intro");
  EXPECT_EQ(p.compassos, 64);  // a última seção acaba no compasso 61
  EXPECT_EQ(p.faixas[3].nome, "Faixa");
  EXPECT_EQ(p.faixas[3].som->preset, "lead");
  EXPECT_DOUBLE_EQ(p.faixas[3].duck, 0);
  EXPECT_EQ(p.faixas[4].nome, "Um nome comprido demais para c");
  EXPECT_DOUBLE_EQ(p.faixas[4].duck, 0.75);
  EXPECT_EQ(r.feitas, (std::vector<std::string>{"127.5 BPM", "tom novo", "estrutura", "faixa nova \"Faixa\"",
                                                "faixa nova \"Um nome comprido demais para c\""}));
  EXPECT_EQ(r.puladas, (std::vector<std::string>{"ação voar"}));
}

TEST(Resumo, CamposDoProjeto) {
  Projeto p = projetoDemo();
  Json r = resumo(p, Amostras{});
  EXPECT_EQ(r["bpm"], 124);
  EXPECT_EQ(r["secoes"][0]["compasso_inicio"], 1);
  auto& bat = r["faixas"][0];
  EXPECT_EQ(bat["tipo"], "bateria");
  std::string bumbo = bat["clipes"][0]["batida"][VOZES[0].id];
  EXPECT_EQ(bumbo.size(), 16u);
  EXPECT_EQ(bumbo[0], 'x');
}

// O pedido inteiro: o serviço responde com ações, a oficina aplica num passo só.
class PedidoAoAssistente : public servidor::teste::ServicoEmTeste {};

TEST_F(PedidoAoAssistente, CincoAcoesDesfazemNumPasso) {
  Bancada b;
  b.of->iniciar();
  b.of->trocarProjeto(projetoDemo(), "");
  servico::LocalNaMemoria local;
  servico::Cliente cli(local);
  cli.definirBase("http://127.0.0.1:" + std::to_string(porta));
  EstadoServico s(cli);
  auto esperar = [&](auto pronto) {
    for (int i = 0; i < 4000 && !pronto(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      b.relogio.avancar(10);
    }
  };
  // Sem conta: pede para entrar, nada é mandado.
  std::string motivo;
  s.aoPedirEntrada = [&](const std::string& m) { motivo = m; };
  carregarConta(*b.of, s);
  esperar([&] { return s.conta["modo"] == "ok"; });
  enviarPedido(*b.of, s, "Muda para 126 BPM e Fá menor");
  EXPECT_EQ(motivo, "assistente");
  EXPECT_TRUE(s.log.empty());

  std::string erro = "?";
  criarContaNova(*b.of, s, "Ana", "ana@exemplo.com", "senha-boa-123", true, [&](const std::string& e) { erro = e; });
  esperar([&] { return erro != "?"; });
  ASSERT_EQ(erro, "");
  ASSERT_TRUE(logado(s));

  std::string antes = textoProjeto(b.of->est.p);
  enviarPedido(*b.of, s, "Muda para 126 BPM e Fá menor");
  EXPECT_TRUE(s.enviando);
  esperar([&] { return !s.enviando; });
  ASSERT_EQ(s.log.size(), 2u);
  EXPECT_EQ(b.of->est.p.bpm, 126);
  EXPECT_EQ(b.of->est.p.tom.raiz, 5);
  enviarPedido(*b.of, s, "Faz um baixo rolando no drop");
  esperar([&] { return !s.enviando; });
  ASSERT_EQ(s.log.size(), 4u);
  EXPECT_FALSE(s.log[3].feitas.empty()) << s.log[3].texto;

  // Cinco ações de uma vez, aplicadas como se viessem do serviço: um desfazer volta tudo.
  std::string meio = textoProjeto(b.of->est.p);
  ResultadoAcoes res;
  b.of->mudar([&](Projeto& p) {
    res = aplicarAcoes(p, Json::parse(R"([{"tipo":"projeto","bpm":90},{"tipo":"mix","faixa":"baixo","ajustes":[{"nome":"vol","valor":0.1}]},
      {"tipo":"nova_faixa","tipo_faixa":"bateria","nome":"B2"},{"tipo":"batida","faixa":"B2","compasso_inicio":1,"compassos":1,"kick":[1]},
      {"tipo":"estrutura","secoes":[{"nome":"Intro","compasso_inicio":1,"compassos":8}]}])"));
  });
  EXPECT_EQ(res.feitas.size(), 5u);
  b.of->desfazer();
  EXPECT_EQ(textoProjeto(b.of->est.p), meio);
  b.of->desfazer();
  b.of->desfazer();
  EXPECT_EQ(textoProjeto(b.of->est.p), antes);
}

}  // namespace
}  // namespace velmo::oficina::teste
