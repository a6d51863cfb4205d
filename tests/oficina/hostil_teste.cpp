// Arquivos hostis abertos pela oficina (o botão Abrir da janela): o aviso é uma frase em
// português e o projeto aberto não muda. Antes, o aninhamento fundo derrubava o programa
// (pilha) e o número 1e999 aparecia como texto da biblioteca de JSON.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "apoio.h"
#include "oficina/arquivos.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;
using namespace velmo::oficina::teste;

TEST(ArquivoHostil, AbrirNaoDerrubaNemMudaOProjeto) {
  Bancada b;
  b.of->iniciar();
  b.of->mudar([](Projeto& p) { p.nome = "Atual"; });
  const Projeto antes = b.of->est.p;
  Amostras vazio;
  const std::string base = arquivoProjeto(projetoDemo(), vazio);
  const std::string marca = R"("projeto":{)";
  auto com = [&](const std::string& trecho) {
    std::string t = base;
    return t.insert(t.find(marca) + marca.size(), R"("x":)" + trecho + ",");
  };
  // O aviso diz a linha; o lugar exato vai para o registro (stderr).
  const struct {
    std::string texto, aviso, registro;
  } casos[] = {
      {com(std::string(80000, '[') + std::string(80000, ']')), "O arquivo não é um projeto válido (linha 1).",
       "JSON inválido: listas e objetos aninhados em mais de 200 níveis (linha 1, coluna 236)."},
      {com("1e999"), "O arquivo não é um projeto válido (linha 1).",
       "JSON inválido: o número 1e999 é grande demais (linha 1, coluna 38)."},
      {"Lista de compras\nleite\n", "O arquivo não é um projeto válido (linha 1).", "JSON inválido na linha 1, coluna 1."},
      {"{\"formato\": \"velmodaw\",\n\"projeto\": {]}", "O arquivo não é um projeto válido (linha 2).",
       "JSON inválido na linha 2"},
  };
  for (auto& c : casos) {
    const std::string caminho = b.pasta + "/hostil.velmodaw";
    ASSERT_EQ(escreverArquivoAtomico(caminho, c.texto), "");
    std::ostringstream registro;
    auto* antigo = std::cerr.rdbuf(registro.rdbuf());
    abrirArquivo(*b.of, caminho);
    std::cerr.rdbuf(antigo);
    EXPECT_EQ(b.vista.avisos.back(), c.aviso);
    EXPECT_NE(registro.str().find(c.registro), std::string::npos) << registro.str();
    EXPECT_EQ(b.of->est.p, antes);
  }
}
