// O tipo da faixa é um enum no programa e texto no arquivo: a ida e a volta guardam o
// texto, e um tipo que não existe é um projeto inválido, com a faixa nomeada.
#include <gtest/gtest.h>

#include "projeto/projeto.h"

namespace velmo {
namespace {

TEST(TipoFaixa, TextoNoArquivoEnumNoPrograma) {
  Projeto p = projetoVazio();
  p.faixas.push_back(faixaNova("sampler", 2));
  p.faixas.push_back(faixaNova("audio", 3));
  const std::string texto = textoProjeto(p);
  for (const char* t : {"\"bateria\"", "\"synth\"", "\"sampler\"", "\"audio\""})
    EXPECT_NE(texto.find(std::string("\"tipo\":") + t), std::string::npos) << t;
  const Projeto lido = projetoDeTexto(texto);
  ASSERT_EQ(lido.faixas.size(), 4u);
  EXPECT_EQ(lido.faixas[0].tipo, TipoFaixa::Bateria);
  EXPECT_EQ(lido.faixas[1].tipo, TipoFaixa::Synth);
  EXPECT_EQ(lido.faixas[2].tipo, TipoFaixa::Sampler);
  EXPECT_EQ(lido.faixas[3].tipo, TipoFaixa::Audio);
  for (TipoFaixa t : {TipoFaixa::Bateria, TipoFaixa::Synth, TipoFaixa::Sampler, TipoFaixa::Audio})
    EXPECT_EQ(tipoFaixaDe(nomeTipo(t)), t);
}

TEST(TipoFaixa, TipoDesconhecidoEhProjetoInvalido) {
  Projeto p = projetoVazio();
  std::string texto = textoProjeto(p);
  const auto i = texto.find("\"synth\"");
  ASSERT_NE(i, std::string::npos);
  texto.replace(i, 7, "\"guitarra\"");
  try {
    projetoDeTexto(texto);
    FAIL() << "aceitou um tipo que não existe";
  } catch (const ErroProjeto& e) {
    EXPECT_EQ(std::string(e.what()),
              "Projeto inválido: projeto.faixas[1].tipo deveria ser bateria, synth, sampler ou audio.");
  }
}

}  // namespace
}  // namespace velmo
