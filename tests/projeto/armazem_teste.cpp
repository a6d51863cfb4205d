#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>

#include "../projeto/disco_limitado.h"
#include "projeto/armazem.h"
#include "projeto/demo.h"

using namespace velmo;
namespace fs = std::filesystem;

class ArmazemTeste : public ::testing::Test {
 protected:
  fs::path pasta = fs::temp_directory_path() / ("velmo-armazem-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string caminho() const { return (pasta / "sub" / "db.sqlite").string(); }
  void TearDown() override { fs::remove_all(pasta); }
};

static AmostraPtr amostra(const std::string& id, size_t n) {
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = id;
  a->bytes = std::make_shared<const Bytes>(n, uint8_t(id.back()));
  return a;
}

static int linhas(const std::string& caminho, const std::string& tabela = "amostras_atual") {
  sqlite3* db;
  sqlite3_open(caminho.c_str(), &db);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + tabela).c_str(), -1, &st, nullptr);
  sqlite3_step(st);
  int n = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

TEST_F(ArmazemTeste, ChaveValorELocal) {
  Armazem a(caminho());
  ASSERT_TRUE(a.aberto());
  EXPECT_FALSE(a.ler("midi-mapa"));
  EXPECT_TRUE(a.guardar("midi-mapa", std::string("{\"x\":1}\0bin", 11)));
  EXPECT_EQ(*a.ler("midi-mapa"), std::string("{\"x\":1}\0bin", 11));
  EXPECT_TRUE(a.guardarLocal("velmodaw-atraso", "12"));
  EXPECT_EQ(*a.lerLocal("velmodaw-atraso"), "12");
}

TEST_F(ArmazemTeste, IndisponivelNuncaLanca) {
  fs::create_directories(pasta);
  fs::create_directories(pasta / "pasta.sqlite");  // um diretório no lugar do banco
  Armazem a((pasta / "pasta.sqlite").string());
  EXPECT_FALSE(a.aberto());
  EXPECT_FALSE(a.guardar("x", "y"));
  EXPECT_FALSE(a.ler("x"));
  EXPECT_FALSE(a.guardarAtual("{}", Amostras{}));
  EXPECT_FALSE(a.lerAtual());
}

TEST_F(ArmazemTeste, AtualRestauraProjetoEAmostras) {
  Projeto p = projetoDemo();
  Amostras am;
  am.inserir(amostra("a1", 3000));
  am.inserir(amostra("a2", 10));
  {
    Armazem a(caminho());
    ASSERT_TRUE(a.guardarAtual(textoProjeto(p), am));
  }
  Armazem b(caminho());
  auto r = b.lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto), p);
  ASSERT_EQ(r->amostras.size(), 2u);
  EXPECT_EQ(r->amostras[0].id, "a1");
  EXPECT_EQ(*r->amostras[0].bytes, *am.por("a1")->bytes);
  EXPECT_EQ(*r->amostras[1].bytes, *am.por("a2")->bytes);
}

TEST_F(ArmazemTeste, AmostrasQueSaemDoBancoSaemDoDisco) {
  Armazem a(caminho());
  Amostras am;
  am.inserir(amostra("a1", 100));
  am.inserir(amostra("a2", 100));
  ASSERT_TRUE(a.guardarAtual("{}", am));
  EXPECT_EQ(linhas(caminho()), 2);
  Amostras so;
  so.inserir(am.por("a2"));
  ASSERT_TRUE(a.guardarAtual("{}", so));
  EXPECT_EQ(linhas(caminho()), 1);
  EXPECT_EQ(linhas(caminho(), "amostras_dados"), 1);
  // Bytes novos com o mesmo id (arquivo aberto por cima) são regravados.
  Amostras troca;
  troca.inserir(amostra("a2", 7));
  ASSERT_TRUE(a.guardarAtual("{}", troca));
  Armazem b(caminho());
  EXPECT_EQ(b.lerAtual()->amostras[0].bytes->size(), 7u);
}

TEST_F(ArmazemTeste, PrimeiraEscritaLimpaRestosDeOutraSessao) {
  Amostras am;
  am.inserir(amostra("a1", 100));
  am.inserir(amostra("a2", 100));
  { Armazem(caminho()).guardarAtual("{}", am); }
  Amostras nova;
  nova.inserir(amostra("a3", 5));
  Armazem b(caminho());
  ASSERT_TRUE(b.guardarAtual("{}", nova));
  auto r = b.lerAtual();
  ASSERT_EQ(r->amostras.size(), 1u);
  EXPECT_EQ(r->amostras[0].id, "a3");
}

using velmo::teste::DiscoLimitado;

TEST_F(ArmazemTeste, DiscoCheioNaAberturaAindaRestaura) {
  const std::string texto = textoProjeto(projetoDemo());
  Amostras am;
  am.inserir(amostra("a1", 3 << 20));
  {
    Armazem a(caminho());
    ASSERT_TRUE(a.guardarAtual(texto, am));
  }
  {
    // O banco (3 MB) já passa do limite: a abertura para escrita falha.
    DiscoLimitado cheio(16 * 1024);
    Armazem a(caminho());
    ASSERT_TRUE(a.aberto());
    EXPECT_TRUE(a.soLeitura());
    auto r = a.lerAtual();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->projeto, texto);
    ASSERT_EQ(r->amostras.size(), 1u);
    EXPECT_EQ(r->amostras[0].bytes->size(), size_t(3 << 20));
    EXPECT_FALSE(a.guardarAtual(texto + " ", am));
    EXPECT_FALSE(a.ultimoErro().empty());
  }
  // Com espaço de novo, a mesma abertura volta a escrever.
  Armazem a(caminho());
  EXPECT_FALSE(a.soLeitura());
  EXPECT_TRUE(a.guardarAtual(texto, am));
}

TEST_F(ArmazemTeste, EscritaQueFalhaNaoTocaORegistro) {
  Armazem a(caminho());
  Amostras am;
  am.inserir(amostra("a1", 100000));
  ASSERT_TRUE(a.guardarAtual("{\"v\":1}", am));
  Amostras outras;
  outras.inserir(amostra("a2", 2 << 20));
  {
    DiscoLimitado cheio(256 * 1024);
    EXPECT_FALSE(a.guardarAtual("{\"v\":2}", outras));
    EXPECT_FALSE(a.ultimoErro().empty());
  }
  Armazem b(caminho());
  auto r = b.lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->projeto, "{\"v\":1}");
  ASSERT_EQ(r->amostras.size(), 1u);
  EXPECT_EQ(r->amostras[0].id, "a1");
  // A tentativa seguinte, com espaço, grava.
  EXPECT_TRUE(a.guardarAtual("{\"v\":2}", outras));
  EXPECT_EQ(Armazem(caminho()).lerAtual()->projeto, "{\"v\":2}");
}

TEST_F(ArmazemTeste, GuardarAparteCopiaSemSobrescrever) {
  Armazem a(caminho());
  Amostras am;
  am.inserir(amostra("a1", 5000));
  ASSERT_TRUE(a.guardarAtual("{texto cortad", am));
  auto c1 = a.guardarAparte();
  auto c2 = a.guardarAparte();
  ASSERT_TRUE(c1 && c2);
  EXPECT_NE(*c1, *c2);
  EXPECT_EQ(fs::path(*c1).parent_path(), fs::path(caminho()).parent_path());
  EXPECT_NE(fs::path(*c1).filename().string().find("db-ilegivel-"), std::string::npos) << *c1;
  for (auto& c : {*c1, *c2}) {
    Armazem copia(c);
    auto r = copia.lerAtual();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->projeto, "{texto cortad");
    ASSERT_EQ(r->amostras.size(), 1u);
    EXPECT_EQ(*r->amostras[0].bytes, *am.por("a1")->bytes);
  }
  // Sem espaço para a cópia: nada, e nenhum resto dela.
  {
    DiscoLimitado cheio(1024);
    EXPECT_FALSE(a.guardarAparte());
  }
  size_t arquivos = 0;
  for (auto& e : fs::directory_iterator(fs::path(caminho()).parent_path()))
    arquivos += e.path().filename().string().find("ilegivel") != std::string::npos;
  EXPECT_EQ(arquivos, 2u);
}
