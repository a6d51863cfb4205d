// Arquivos hostis abertos pela oficina (o botão Abrir da janela): o aviso é uma frase em
// português e o projeto aberto não muda. Antes, o aninhamento fundo derrubava o programa
// (pilha) e o número 1e999 aparecia como texto da biblioteca de JSON.
#include <gtest/gtest.h>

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
  const struct {
    std::string texto, aviso;
  } casos[] = {
      {com(std::string(80000, '[') + std::string(80000, ']')),
       "JSON inválido: listas e objetos aninhados em mais de 200 níveis (linha 1, coluna 236)."},
      {com("1e999"), "JSON inválido: o número 1e999 é grande demais (linha 1, coluna 38)."},
  };
  for (auto& c : casos) {
    const std::string caminho = b.pasta + "/hostil.velmodaw";
    ASSERT_EQ(escreverArquivoAtomico(caminho, c.texto), "");
    abrirArquivo(*b.of, caminho);
    EXPECT_EQ(b.vista.avisos.back(), c.aviso);
    EXPECT_EQ(b.of->est.p, antes);
  }
}
