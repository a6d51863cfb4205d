#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;

static AmostraPtr amostra(const std::string& id, size_t n, uint8_t semente) {
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = "som " + id;
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + semente);
  a->bytes = std::make_shared<const Bytes>(std::move(b));
  return a;
}

TEST(Base64, IdaEVoltaEInvalido) {
  for (size_t n = 0; n < 20; ++n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(255 - i * 7);
    std::string t = base64(b.data(), b.size());
    EXPECT_EQ(t.size() % 4, 0u);
    EXPECT_EQ(deBase64(t), b) << n;
  }
  const uint8_t ola[] = {'o', 'l', 'a', '!'};
  EXPECT_EQ(base64(ola, 4), "b2xhIQ==");
  EXPECT_THROW(deBase64("b2x*IQ=="), ErroProjeto);
  EXPECT_THROW(deBase64("b2xhI"), ErroProjeto);
  EXPECT_THROW(deBase64("b2xh=IQ"), ErroProjeto);
}

TEST(Arquivo, EscreveSoAsAmostrasUsadasUmaVez) {
  Projeto p = projetoDemo();
  Amostras am;
  am.inserir(amostra("a1", 1000, 1));
  am.inserir(amostra("a2", 500, 2));  // não usada
  am.inserir(amostra("a3", 10, 3));
  Clipe c = clipeNovo(p.faixas[4], 0, 4);
  c.amostra = "a1";
  p.faixas[4].clipes.push_back(c);
  p.faixas[0].som->amostras = std::vector<std::pair<std::string, std::string>>{{"kick", "a1"}, {"clap", "a3"}, {"hat", "faltando"}};
  std::string texto = arquivoProjeto(p, am);
  EXPECT_EQ(texto.rfind(R"({"formato":"velmodaw","projeto":{)", 0), 0u);

  ArquivoLido l = lerArquivoProjeto(texto);
  EXPECT_EQ(l.projeto, p);
  ASSERT_EQ(l.amostras.size(), 2u);
  EXPECT_EQ(l.amostras[0].id, "a1");
  EXPECT_EQ(l.amostras[0].nome, "som a1");
  EXPECT_EQ(*l.amostras[0].bytes, *am.por("a1")->bytes);
  EXPECT_EQ(l.amostras[1].id, "a3");
  EXPECT_EQ(*l.amostras[1].bytes, *am.por("a3")->bytes);
}

TEST(Arquivo, NaoEProjeto) {
  const char* casos[] = {
      R"({"formato":"outro","projeto":{"faixas":[]}})",
      R"({"formato":"velmodaw","projeto":{"nome":"x"}})",
      R"({"formato":"velmodaw"})",
      R"([1,2,3])",
      R"("velmodaw")",
  };
  for (auto* c : casos) {
    try {
      lerArquivoProjeto(c);
      ADD_FAILURE() << c;
    } catch (const ErroProjeto& e) {
      EXPECT_STREQ(e.what(), MSG_NAO_E_PROJETO) << c;
    }
  }
}

TEST(Arquivo, JsonQuebradoDaAMensagemDoAnalisador) {
  std::string bom = arquivoProjeto(projetoDemo(), Amostras{});
  for (size_t corte : {size_t(1), size_t(10), bom.size() / 2, bom.size() - 1}) {
    try {
      lerArquivoProjeto(bom.substr(0, corte));
      ADD_FAILURE() << corte;
    } catch (const ErroProjeto& e) {
      EXPECT_EQ(std::string(e.what()).rfind("JSON inválido: ", 0), 0u) << e.what();
    }
  }
}

TEST(Arquivo, AmostrasRuinsOuRepetidas) {
  Projeto p = projetoVazio();
  std::string proj = textoProjeto(p);
  auto arquivo = [&](const std::string& amostras) {
    return R"({"formato":"velmodaw","projeto":)" + proj + R"(,"amostras":)" + amostras + "}";
  };
  EXPECT_THROW(lerArquivoProjeto(arquivo(R"([{"id":"a1","nome":"x","dados":"@@@"}])")), ErroProjeto);
  EXPECT_THROW(lerArquivoProjeto(arquivo(R"([{"id":"a1","nome":"x"}])")), ErroProjeto);
  EXPECT_THROW(lerArquivoProjeto(arquivo(R"({"a":1})")), ErroProjeto);
  auto l = lerArquivoProjeto(arquivo(R"([{"id":"a1","nome":"x","dados":"AAAA"},{"id":"a1","nome":"y","dados":"AQID"}])"));
  ASSERT_EQ(l.amostras.size(), 1u);
  EXPECT_EQ(l.amostras[0].nome, "y");
  EXPECT_EQ(*l.amostras[0].bytes, (Bytes{1, 2, 3}));
  // Sem a lista de amostras: projeto sem áudio.
  EXPECT_TRUE(lerArquivoProjeto(R"({"formato":"velmodaw","projeto":)" + proj + "}").amostras.empty());
  // Espaços e quebras entre os campos, como num arquivo formatado à mão.
  auto f = lerArquivoProjeto("{ \"formato\" : \"velmodaw\",\n \"projeto\" : " + proj +
                             ",\n \"amostras\" : [ { \"id\" : \"a9\", \"dados\" : \"AQID\" } ] }");
  EXPECT_EQ(*f.amostras[0].bytes, (Bytes{1, 2, 3}));
}

TEST(Arquivo, CampoDadosDentroDoProjetoNaoERecortado) {
  Projeto p = projetoVazio();
  p.extras["dados"] = "AQID";
  p.faixas[0].extras["x"] = Json{{"dados", "texto qualquer"}};
  Amostras am;
  auto l = lerArquivoProjeto(arquivoProjeto(p, am));
  EXPECT_EQ(l.projeto.extras["dados"], "AQID");
  EXPECT_EQ(l.projeto.faixas[0].extras["x"]["dados"], "texto qualquer");
}

TEST(Arquivo, EscritaAtomica) {
  namespace fs = std::filesystem;
  fs::path pasta = fs::temp_directory_path() / ("velmo-arq-" + std::to_string(getpid()));
  fs::create_directories(pasta);
  std::string caminho = (pasta / "a.velmodaw").string();
  EXPECT_EQ(escreverArquivoAtomico(caminho, "um"), "");
  EXPECT_EQ(*lerArquivo(caminho), "um");
  EXPECT_EQ(escreverArquivoAtomico(caminho, "dois"), "");
  EXPECT_EQ(*lerArquivo(caminho), "dois");
  // Pasta inexistente: erro e nada criado.
  EXPECT_EQ(escreverArquivoAtomico((pasta / "nao/existe.velmodaw").string(), "x"), "a pasta ou o arquivo não existe");
  size_t n = 0;
  for (auto& e : fs::directory_iterator(pasta)) (void)e, ++n;
  EXPECT_EQ(n, 1u);  // nenhum temporário esquecido
  std::string erro;
  EXPECT_FALSE(lerArquivo((pasta / "nada").string(), &erro));
  EXPECT_FALSE(erro.empty());
  fs::remove_all(pasta);
}

TEST(AdivinharBpm, Casos) {
  struct Caso {
    const char* nome;
    double segundos, bpmProjeto, bpm;
    const char* certeza;
  } casos[] = {
      {"loop 124bpm.wav", 60, 120, 124, "nome"},
      {"groove 100,5bpm.mp3", 60, 120, 100.5, "nome"},
      {"Bass_126.wav", 60, 120, 126, "nome"},
      {"drums-95-loop.aif", 60, 120, 95, "nome"},
      {"Kick 01.wav", 8, 124, 120, "tamanho"},
      {"loop 250bpm 120.wav", 8, 124, 120, "tamanho"},
      {"sem numero.wav", 8, 124, 120, "tamanho"},
      {"x.wav", 3, 120, 80, "tamanho"},
      {"x.wav", 60, 123, 123, "nenhuma"},
      {"128 BPM.wav", 60, 120, 128, "nome"},
      {"x.wav", 0, 120, 120, "nenhuma"},
  };
  for (auto& c : casos) {
    auto r = adivinharBpm(c.nome, c.segundos, c.bpmProjeto);
    EXPECT_DOUBLE_EQ(r.bpm, c.bpm) << c.nome;
    EXPECT_EQ(r.certeza, c.certeza) << c.nome;
  }
}
