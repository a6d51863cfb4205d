#include <set>

#include "ajuda.h"
#include "compat/nomes.h"
#include "compat/stems.h"
#include "projeto/demo.h"

namespace velmo {
namespace {

using namespace teste;

Faixa faixaCom(const std::string& tipo, const std::string& nome, int n, bool comClipe = true) {
  Faixa f = faixaNova(tipo, n);
  f.nome = nome;
  if (comClipe) f.clipes.push_back(clipeNovo(f, 0, 4));
  return f;
}

// Nível médio do canal 0 de um WAV de 16 bits (o render falso é constante).
double nivelWav(const Bytes& w) { return int16_t(u16(w, 44)) / 32767.0; }

TEST(Stems, NomesDuracaoESoloDeCadaFaixa) {
  Projeto p = projetoVazio();
  p.bpm = 128;
  p.compassos = 64;
  p.faixas.clear();
  p.faixas.push_back(faixaCom("bateria", "Bass", 0));
  p.faixas.push_back(faixaCom("synth", "Só vivo", 1, false));  // sem clipe no arranjo: sem stem
  p.faixas.push_back(faixaCom("synth", "Bass", 2));
  p.faixas.push_back(faixaCom("synth", "A/B", 3));
  p.faixas[2].mudo = true;  // volta a soar no seu próprio stem
  p.faixas[3].solo = true;  // não muda os outros stems
  const Projeto antes = p;

  std::vector<std::string> progresso;
  const Bytes z = stems(p, Amostras{}, renderizadorFalso(), [&](size_t i, size_t n, const std::string& nome) {
    progresso.push_back(std::to_string(i) + "/" + std::to_string(n) + " " + nome);
  });
  EXPECT_EQ(p, antes);
  EXPECT_EQ(progresso, (std::vector<std::string>{"0/3 Bass", "1/3 Bass", "2/3 A/B"}));

  const auto es = lerZip(z);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].nome, "01 Bass.wav");
  EXPECT_EQ(es[1].nome, "02 Bass.wav");
  EXPECT_EQ(es[2].nome, "03 A-B.wav");
  const size_t indice[] = {0, 2, 3};
  for (size_t i = 0; i < es.size(); ++i) {
    const Bytes& w = es[i].dados;
    // 64 compassos a 128 BPM: exatamente 120 s, sem a cauda do render.
    EXPECT_EQ(u32(w, 40), 5292000u * 4) << es[i].nome;
    EXPECT_EQ(w.size(), 44u + 5292000u * 4);
    EXPECT_NEAR(nivelWav(w), nivelFalso(indice[i], 0), 1e-4) << "só a própria faixa soa em " << es[i].nome;
    EXPECT_EQ(es[i].flags, 0x0800);
  }
}

TEST(Stems, ProjetoSemClipesDaArquivoVazio) {
  Projeto p = projetoVazio();
  for (auto& f : p.faixas) f.clipes.clear();
  int chamadas = 0;
  const Bytes z = stems(p, Amostras{}, renderizadorFalso(), [&](size_t, size_t, const std::string&) { ++chamadas; });
  EXPECT_EQ(z.size(), 22u);
  EXPECT_EQ(chamadas, 0);
}

TEST(Stems, FalhaDoRenderNaoDevolveNada) {
  Projeto p = projetoDemo();
  Renderizador r = renderizadorFalso();
  int n = 0;
  r.renderizar = [&](const Projeto& q, const Amostras& a) {
    if (++n == 2) throw std::runtime_error("sem memória");
    return renderFalso(q, a);
  };
  EXPECT_THROW(stems(p, Amostras{}, r), std::runtime_error);
}

TEST(Stems, NomesHostisNaoSaemDaPastaENaoColidem) {
  Projeto p = projetoVazio();
  p.compassos = 8;
  p.faixas.clear();
  const std::vector<std::string> nomes = {"../../x", "a/b", "c\\d:e*f?g\"h<i>j|k", std::string("ctl\n\t\x01\x7f", 8),
                                          std::string(400, 'z'), "Áudio", "áudio", "", "..", "/"};
  for (size_t i = 0; i < nomes.size(); ++i) p.faixas.push_back(faixaCom("synth", nomes[i], int(i)));
  const auto es = lerZip(stems(p, Amostras{}, renderizadorFalso()));
  ASSERT_EQ(es.size(), nomes.size());
  std::set<std::string> vistos;
  for (auto& e : es) {
    EXPECT_EQ(e.nome.find('/'), std::string::npos) << e.nome;
    EXPECT_EQ(e.nome.find('\\'), std::string::npos) << e.nome;
    for (unsigned char c : e.nome) EXPECT_GE(c, 0x20) << e.nome;
    EXPECT_LE(e.nome.size(), 255u) << "nome maior que o limite do sistema de arquivos";
    EXPECT_TRUE(vistos.insert(semCaixa(e.nome)).second) << "nome repetido " << e.nome;
  }
  EXPECT_EQ(es[0].nome, "01 ..-..-x.wav");
  EXPECT_EQ(es[5].nome, "06 Áudio.wav");

  if (!temFerramenta("unzip")) GTEST_SKIP() << "sem unzip para extrair de verdade";
  PastaTemp t;
  const std::string arq = t.gravar("s.zip", stems(p, Amostras{}, renderizadorFalso()));
  std::filesystem::create_directory(t.p / "dentro");
  auto s = rodar("cd " + (t.p / "dentro").string() + " && unzip -q " + arq);
  EXPECT_EQ(s.status, 0) << s.texto;
  size_t extraidos = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(t.p / "dentro")) extraidos += e.is_regular_file();
  EXPECT_EQ(extraidos, nomes.size());
  for (auto& e : std::filesystem::directory_iterator(t.p))
    EXPECT_TRUE(e.path().filename() == "dentro" || e.path().filename() == "s.zip") << e.path();
}

}  // namespace
}  // namespace velmo
