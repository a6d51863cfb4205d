// A linha de comando de ponta a ponta: velmo importar-midi, stems e ableton.
#include <sstream>

#include "ajuda.h"
#include "projeto/arquivo.h"

namespace velmo {
namespace {

using namespace teste;

const std::string VELMO = std::string(VELMO_BIN_DIR) + "/src/app/velmo";

class Comandos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VELMO)) GTEST_SKIP() << "o executável velmo não foi montado: " << VELMO;
  }
  PastaTemp t;
  std::string c(const std::string& nome) const { return (t.p / nome).string(); }
};

std::string ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(Comandos, ImportarMidi) {
  const std::string mid = std::string(VELMO_FIXTURES) + "/compat/formato1.mid";
  auto s = rodar(VELMO + " importar-midi '" + mid + "' -o " + c("a.velmodaw"));
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_NE(s.texto.find("3 trilhas MIDI importadas (o MIDI estava em 128 BPM)."), std::string::npos) << s.texto;
  auto lido = lerArquivoProjeto(ler(c("a.velmodaw")));
  ASSERT_EQ(lido.projeto.faixas.size(), 5u);
  EXPECT_EQ(lido.projeto.faixas[2].nome, "Baixo grave");
  EXPECT_EQ(lido.projeto.faixas[3].tipo, TipoFaixa::Bateria);

  // Em cima de um projeto: as faixas somam.
  s = rodar(VELMO + " importar-midi '" + mid + "' --em " + c("a.velmodaw") + " -o " + c("b.velmodaw"));
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_EQ(lerArquivoProjeto(ler(c("b.velmodaw"))).projeto.faixas.size(), 8u);

  // Arquivo que não é MIDI: mensagem, status 1, nada escrito.
  std::ofstream(c("x.mid")) << "RIFF qualquer";
  s = rodar(VELMO + " importar-midi " + c("x.mid") + " -o " + c("c.velmodaw"));
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.texto.find("Este arquivo não é MIDI."), std::string::npos) << s.texto;
  EXPECT_FALSE(std::filesystem::exists(c("c.velmodaw")));
}

TEST_F(Comandos, StemsEAbletonDeUmProjetoComAmostra) {
  Projeto p = projetoVazio();
  p.nome = "Curta/Áudio";
  p.compassos = 8;
  p.faixas[0].vol = 0.3;
  Faixa voz = faixaNova("audio", 2);
  voz.nome = "Voz";
  Clipe cl;
  cl.id = novoId("c");
  cl.ini = 1;
  cl.comp = 2;
  cl.amostra = "a1";
  cl.bpmOrig = 124;
  cl.ajustar = true;
  cl.warp = ModoWarp::Batidas;
  voz.clipes.push_back(cl);
  p.faixas.push_back(voz);
  Amostras am;
  auto a = std::make_shared<Amostra>();
  a->id = "a1";
  a->nome = "voz gravada";
  grafo::BufferAudio b(1, 44100, 44100);
  for (size_t i = 0; i < b.frames(); ++i) b.canais[0][i] = float(0.2 * std::sin(i * 0.05));
  a->bytes = std::make_shared<Bytes>(wavFalso(b, std::nullopt));
  am.inserir(a);
  std::ofstream(c("p.velmodaw")) << arquivoProjeto(p, am);

  auto s = rodar(VELMO + " stems " + c("p.velmodaw") + " -o " + c("s.zip"));
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_NE(s.texto.find("Stems: 1 de 2 (Bateria)…"), std::string::npos) << s.texto;
  EXPECT_NE(s.texto.find("Stems: 2 de 2 (Voz)…"), std::string::npos) << s.texto;
  const std::string z = ler(c("s.zip"));
  auto es = lerZip(Bytes(z.begin(), z.end()));
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[1].nome, "02 Voz.wav");

  s = rodar(VELMO + " ableton " + c("p.velmodaw") + " -o " + c("a.zip"));
  ASSERT_EQ(s.status, 0) << s.texto;
  for (const char* msg : {"Preparando o set do Ableton…", "Gravando o som de Bateria…", "Montando o set do Ableton…"})
    EXPECT_NE(s.texto.find(msg), std::string::npos) << msg << "\n" << s.texto;
  const std::string za = ler(c("a.zip"));
  es = lerZip(Bytes(za.begin(), za.end()));
  std::vector<std::string> nomes;
  for (auto& e : es) nomes.push_back(e.nome);
  EXPECT_EQ(nomes, (std::vector<std::string>{"Curta-Áudio Project/Curta-Áudio.als",
                                             "Curta-Áudio Project/Samples/Imported/Bateria Velmo.wav",
                                             "Curta-Áudio Project/Samples/Imported/voz gravada.wav"}));
  const std::string xml = gunzip(es[0].dados);
  EXPECT_NE(xml.find("Samples/Imported/voz gravada.wav"), std::string::npos);
  if (temFerramenta("unzip")) EXPECT_EQ(rodar("unzip -t " + c("a.zip")).status, 0);

  s = rodar(VELMO + " stems " + c("nada.velmodaw") + " -o " + c("n.zip"));
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.texto.find("Não consegui abrir"), std::string::npos) << s.texto;
}

}  // namespace
}  // namespace velmo
