// Os conjuntos fechados são enums no programa e texto no arquivo: a ida e a volta guardam o
// texto, e um texto fora do conjunto é um projeto inválido, com o campo nomeado (menos o
// modo do tom e o alvo do master, que sempre leram o desconhecido como o padrão).
#include <gtest/gtest.h>

#include "projeto/demo.h"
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

// Troca a primeira ocorrência de `de` por `para` no texto do projeto e lê.
Projeto lerTrocando(const Projeto& p, const std::string& de, const std::string& para) {
  std::string texto = textoProjeto(p);
  const auto i = texto.find(de);
  EXPECT_NE(i, std::string::npos) << de;
  if (i != std::string::npos) texto.replace(i, de.size(), para);
  return projetoDeTexto(texto);
}

// Um projeto com um valor de cada conjunto fora do padrão.
Projeto comTodosOsConjuntos() {
  Projeto p = projetoDemo();
  p.tom.modo = ModoEscala::Maior;
  p.master = Master{true, AlvoMaster::Streaming};
  Faixa sampler = faixaNova("sampler", 5);
  sampler.som->modo = ModoSampler::UmTiro;
  p.faixas.push_back(sampler);
  for (Faixa& f : p.faixas)
    if (f.tipo == TipoFaixa::Synth) f.som->forma = Forma::Triangulo;
  Faixa audio = faixaNova("audio", 6);
  Clipe c;
  c.id = "ca";
  c.amostra = "a1";
  c.ajustar = true;
  c.warp = ModoWarp::Vinil;
  audio.clipes.push_back(c);
  p.faixas.push_back(audio);
  return p;
}

TEST(Conjuntos, CadaValorVaiEVoltaPeloTexto) {
  const Projeto p = comTodosOsConjuntos();
  const std::string texto = textoProjeto(p);
  for (const char* t : {R"("modo":"maior")", R"("modo":"streaming")", R"("modo":"umTiro")", R"("forma":"triangle")",
                        R"("warp":"vinil")"})
    EXPECT_NE(texto.find(t), std::string::npos) << t;
  EXPECT_EQ(projetoDeTexto(texto), p);
  // Os nomes de cada conjunto voltam ao mesmo valor.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(deNome<Forma>(nomeDe(Forma(i))), Forma(i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(deNome<ModoWarp>(nomeDe(ModoWarp(i))), ModoWarp(i));
  EXPECT_EQ(nomesAceitos<ModoWarp>(), "batidas, completo ou vinil");
}

TEST(Conjuntos, TextoForaDoConjunto) {
  const Projeto p = comTodosOsConjuntos();
  struct Caso {
    const char* de;
    const char* para;
    const char* mensagem;  // vazio: lê com o padrão
  };
  const Caso casos[] = {
      {R"("warp":"vinil")", R"("warp":"elastico")", "deveria ser batidas, completo ou vinil."},
      {R"("forma":"triangle")", R"("forma":"Triangle")", "deveria ser tabela, sawtooth, square, triangle ou sine."},
      {R"("modo":"umTiro")", R"("modo":"dois")", "deveria ser nota ou umTiro."},
      {R"("warp":"vinil")", R"("warp":3)", "deveria ser um texto."},
      {R"("modo":"maior")", R"("modo":"dórico")", ""},
      {R"("modo":"streaming")", R"("modo":"radio")", ""},
  };
  for (const auto& c : casos) {
    if (!*c.mensagem) {
      const Projeto q = lerTrocando(p, c.de, c.para);
      EXPECT_EQ(q.tom.modo, std::string(c.de).find("maior") != std::string::npos ? ModoEscala::Menor : ModoEscala::Maior)
          << c.para;
      EXPECT_EQ(q.master->modo, std::string(c.de).find("streaming") != std::string::npos ? AlvoMaster::Pista
                                                                                      : AlvoMaster::Streaming)
          << c.para;
      continue;
    }
    try {
      lerTrocando(p, c.de, c.para);
      ADD_FAILURE() << "aceitou " << c.para;
    } catch (const ErroProjeto& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("Projeto inválido: projeto.faixas[", 0), 0u) << m;
      EXPECT_NE(m.find(c.mensagem), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace velmo
