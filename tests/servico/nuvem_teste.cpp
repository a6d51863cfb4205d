// Projetos na conta contra `velmo servico` em 127.0.0.1: só o que falta sobe, em
// pedaços; abrir baixa só o que o aparelho não tem e confere cada hash; um envio
// cortado em qualquer ponto e repetido termina, e a conta nunca fica com um
// projeto apontando para um arquivo que não está lá.
#include <set>
#include <thread>

#include "ajuda.h"

namespace velmo::servico::teste {
namespace {

constexpr uint64_t PEDACO = 64 * 1024;

class Nuvem : public ClienteEmTeste {
 protected:
  AjustesNuvem aj;
  void configurar(servidor::Configuracao& c) override {
    c.pedaco = PEDACO;
    c.limiteConta = 64u << 20;
  }
  void SetUp() override {
    ClienteEmTeste::SetUp();
    aj.pausasMs = {5, 10};
    entrar();
  }

  // O que abre da conta, conferido contra o projeto e as amostras salvas.
  void confereAberto(const std::string& id, const Projeto& p, const Amostras& am) {
    Aberto a = abrir(*cli, id, {}, {}, nullptr, aj);
    Projeto esperado = p;
    esperado.nuvemId = id;
    EXPECT_EQ(a.projeto, esperado);
    auto lista = amostrasUsadas(p);
    std::set<std::string> usadas(lista.begin(), lista.end());
    ASSERT_EQ(a.amostras.size(), usadas.size());
    for (auto& s : a.amostras) {
      ASSERT_TRUE(am.tem(s.id));
      EXPECT_EQ(*s.bytes, *am.por(s.id)->bytes) << s.id;
    }
  }
};

TEST_F(Nuvem, SalvarDeNovoSoMandaOTextoNovoEAbrirReusaOQueOAparelhoTem) {
  auto [p, am] = demoComAmostras();
  // Uma amostra que nenhum clipe usa não sobe; duas iguais sobem uma vez.
  am.inserir(amostraDe("solta", bytesDeTeste(1000, 99)));
  am.inserir(amostraDe("gemea", bytesDeTeste(700 * 1024, 1)));
  p.faixas.back().clipes.push_back(p.faixas.back().clipes.front());
  p.faixas.back().clipes.back().id = "c-gemea";
  p.faixas.back().clipes.back().ini = 40;
  p.faixas.back().clipes.back().amostra = "gemea";

  std::vector<std::pair<uint64_t, uint64_t>> andamento;
  Salvo s = salvar(*cli, p, am, [&](uint64_t f, uint64_t t) { andamento.push_back({f, t}); }, nullptr, aj);
  ASSERT_FALSE(s.nuvemId.empty());
  EXPECT_EQ(s.shasNovos.size(), 4u);  // as quatro usadas; "solta" não
  uint64_t texto = textoProjeto([&] {
                     Projeto q = p;
                     q.nuvemId = s.nuvemId;
                     return q;
                   }()).size();
  EXPECT_EQ(s.enviados, texto + 3 * 700 * 1024);
  ASSERT_FALSE(andamento.empty());
  EXPECT_EQ(andamento.back().first, andamento.back().second);
  ASSERT_EQ(s.listagem["projetos"].size(), 1u);
  EXPECT_EQ(s.listagem["projetos"][0]["id"], s.nuvemId);
  EXPECT_EQ(s.listagem["projetos"][0]["nome"], p.nome);
  for (auto& [a, sha] : s.shasNovos) a->sha = sha;

  // Sem mudança nada sobe, e o registro ainda é gravado.
  p.nuvemId = s.nuvemId;
  Salvo s2 = salvar(*cli, p, am, {}, nullptr, aj);
  EXPECT_EQ(s2.enviados, 0u);
  EXPECT_TRUE(s2.shasNovos.empty());
  EXPECT_EQ(s2.nuvemId, s.nuvemId);
  // Só o texto mudou: só ele sobe.
  p.bpm = 126;
  Salvo s3 = salvar(*cli, p, am, {}, nullptr, aj);
  EXPECT_EQ(s3.enviados, textoProjeto(p).size());
  EXPECT_EQ(s3.listagem["projetos"][0]["bpm"], 126);

  confereAberto(s.nuvemId, p, am);
  // No aparelho que salvou, só o texto do projeto desce.
  Aberto a = abrir(
      *cli, s.nuvemId,
      [&](const std::string& id, const std::string& sha) -> BytesPtr {
        auto e = am.por(id);
        return e && e->sha == sha ? e->bytes : nullptr;
      },
      {}, nullptr, aj);
  EXPECT_EQ(a.baixados, 1);

  Json l = apagar(*cli, s.nuvemId);
  EXPECT_TRUE(l["projetos"].empty());
  EXPECT_THROW(abrir(*cli, s.nuvemId, {}, {}, nullptr, aj), ErroCliente);
}

TEST_F(Nuvem, PedacosNumeradosComTotalETamanho) {
  auto& h = porHostil(Hostilidade::Nenhuma);
  Projeto p = projetoDemo();
  Amostras am;
  size_t tam = 2 * PEDACO + PEDACO / 2;  // 2,5 pedaços
  am.inserir(amostraDe("a", bytesDeTeste(tam, 7)));
  Faixa f = faixaNova("audio", 9);
  Clipe c;
  c.id = "c1";
  c.amostra = "a";
  f.clipes.push_back(c);
  p.faixas.push_back(f);
  std::string textoAntes;
  Salvo s = salvar(*cli, p, am, {}, nullptr, aj);
  // O texto cabe num pedaço; a amostra vai em 0, 1 e 2, cada um com total 3.
  EXPECT_EQ(h.pedidos.load(), 1 + 1 + 3 + 1);
  confereAberto(s.nuvemId, p, am);
}

TEST_F(Nuvem, QuinhentosNumTercoDosPedacosAindaSalva) {
  auto [p, am] = demoComAmostras(2, 300 * 1024);
  porHostil(Hostilidade::Erro500CadaTerceiro);
  Salvo s = salvar(*cli, p, am, {}, nullptr, aj);
  porHostil(Hostilidade::Nenhuma);
  confereAberto(s.nuvemId, p, am);
}

TEST_F(Nuvem, EnvioCortadoEmQualquerPontoERepetidoTermina) {
  auto [p, am] = demoComAmostras(2, 300 * 1024);
  p.nuvemId = "n-fixo";
  // Primeiro salvamento completo; depois uma edição cortada no meio.
  Salvo base = salvar(*cli, p, am, {}, nullptr, aj);
  Projeto editado = p;
  editado.bpm = 131;
  am.inserir(amostraDe("s9", bytesDeTeste(250 * 1024, 42)));
  editado.faixas.back().clipes.front().amostra = "s9";

  // Cortes entre pedaços: cada tentativa cortada deixa a versão anterior inteira e o
  // que já subiu fica lá, então a próxima tem menos a mandar, até uma terminar.
  for (int corte = 1;; ++corte) {
    std::atomic<bool> cancelar{false};
    int n = 0;
    bool salvou = true;
    try {
      salvar(*cli, editado, am, [&](uint64_t, uint64_t) { if (++n == corte) cancelar = true; }, &cancelar, aj);
    } catch (const ErroCliente& e) {
      EXPECT_STREQ(e.what(), "cancelado");
      salvou = false;
    }
    if (salvou) {
      confereAberto("n-fixo", editado, am);
      break;
    }
    confereAberto("n-fixo", p, am);
    ASSERT_LT(corte, 20);
  }
  // Cortes por tempo, no meio de um pedaço ou de um pedido qualquer.
  editado.bpm = 133;
  am.inserir(amostraDe("s10", bytesDeTeste(600 * 1024, 43)));
  editado.faixas.back().clipes.back().amostra = "s10";
  for (int ms : {1, 3, 8, 15}) {
    std::atomic<bool> cancelar{false};
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      cancelar = true;
    });
    try {
      salvar(*cli, editado, am, {}, &cancelar, aj);
    } catch (const ErroCliente&) {
    }
    t.join();
    auto lista = listar(*cli);
    ASSERT_EQ(lista["projetos"].size(), 1u);
    // Ou a versão velha ou a nova, sempre inteira.
    Aberto a = abrir(*cli, "n-fixo", {}, {}, nullptr, aj);
    EXPECT_TRUE(a.projeto.bpm == 131 || a.projeto.bpm == 133) << a.projeto.bpm;
  }
  salvar(*cli, editado, am, {}, nullptr, aj);
  confereAberto("n-fixo", editado, am);
  (void)base;
}

TEST_F(Nuvem, DownloadsRuinsNaoAbrem) {
  auto [p, am] = demoComAmostras(2, 200 * 1024);
  Salvo s = salvar(*cli, p, am, {}, nullptr, aj);
  struct Caso {
    Hostilidade h;
    std::string mensagem;
  } casos[] = {
      {Hostilidade::HashErrado, "um arquivo do projeto chegou estragado"},
      {Hostilidade::DownloadEnorme, "um arquivo do projeto não veio"},
      {Hostilidade::PaginaHtml, "sem servidor"},
      {Hostilidade::RedirecionaOutroHost, "sem servidor"},
  };
  for (auto& c : casos) {
    auto& h = porHostil(c.h);
    auto t0 = std::chrono::steady_clock::now();
    try {
      abrir(*cli, s.nuvemId, {}, {}, nullptr, aj);
      ADD_FAILURE() << c.mensagem;
    } catch (const ErroCliente& e) {
      EXPECT_EQ(e.what(), c.mensagem);
    }
    EXPECT_LT(msDesde(t0), 5000);
    EXPECT_EQ(h.noOutroHost.load(), 0);
  }
}

TEST_F(Nuvem, SalvarContraServicoHostilFalhaSemMexerNaConta) {
  auto [p, am] = demoComAmostras(1, 100 * 1024);
  for (auto h : {Hostilidade::PaginaHtml, Hostilidade::RedirecionaOutroHost}) {
    auto& in = porHostil(h);
    try {
      salvar(*cli, p, am, {}, nullptr, aj);
      ADD_FAILURE();
    } catch (const ErroCliente& e) {
      EXPECT_STREQ(e.what(), "sem servidor");
    }
    EXPECT_EQ(in.noOutroHost.load(), 0);
  }
  porHostil(Hostilidade::Nenhuma);
  EXPECT_TRUE(listar(*cli)["projetos"].empty());
  // Uma resposta cortada não diz o que falta nem o tamanho do pedaço: nada sobe.
  porHostil(Hostilidade::JsonCortado);
  try {
    salvar(*cli, p, am, {}, nullptr, aj);
    ADD_FAILURE();
  } catch (const ErroCliente& e) {
    EXPECT_STREQ(e.what(), "resposta inválida do serviço");
  }
  porHostil(Hostilidade::Nenhuma);
  EXPECT_TRUE(listar(*cli)["projetos"].empty());
}

class NuvemCheia : public Nuvem {
  void configurar(servidor::Configuracao& c) override {
    c.pedaco = PEDACO;
    c.limiteConta = 150 * 1024;
  }
};

TEST_F(NuvemCheia, ContaCheiaDizQuePrecisaDeEspaco) {
  auto [p, am] = demoComAmostras(1, 200 * 1024);
  auto& h = porHostil(Hostilidade::Nenhuma);
  try {
    salvar(*cli, p, am, {}, nullptr, aj);
    FAIL();
  } catch (const ErroCliente& e) {
    EXPECT_EQ(e.precisa, "espaco") << e.what() << " " << e.status;
    EXPECT_LT(e.status, 500);
  }
  // Um 413 não se tenta de novo: o que falta, o texto e o primeiro pedaço da amostra.
  EXPECT_EQ(h.pedidos.load(), 3);
  EXPECT_TRUE(listar(*cli)["projetos"].empty());
}

}  // namespace
}  // namespace velmo::servico::teste
