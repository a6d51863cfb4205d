// `velmo conta`, `velmo nuvem`, `velmo assistente` e `velmo sons` de verdade, contra o
// serviço em 127.0.0.1, com duas pastas de dados (dois aparelhos).
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "ajuda.h"

namespace velmo::servico::teste {
namespace {

struct Saida {
  int status;
  std::string texto;
};

// Runs the velmo executable with VELMO_DADOS pointing at one device's folder and reads all of
// stdout, while stderr is discarded. status is the exit code taken from pclose. args goes straight
// into a shell command, so callers single-quote paths.
Saida rodar(const fs::path& dadosLocal, const std::string& args) {
  std::string cmd = "VELMO_DADOS='" + dadosLocal.string() + "' '" VELMO_EXE "' " + args + " 2>/dev/null";
  Saida s{0, ""};
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.texto.append(buf, n);
  s.status = WEXITSTATUS(pclose(f));
  return s;
}

// Parses without exceptions, so output that is not JSON becomes a discarded value and the checks
// fail instead of throwing.
Json saidaJson(const Saida& s) { return Json::parse(s.texto, nullptr, false); }

class Comandos : public ClienteEmTeste {
 protected:
  fs::path aparelho1, aparelho2;
  // Seeds the service with one sound file and a library index that lists it, so "sons listar" has
  // exactly one entry.
  void configurar(servidor::Configuracao& c) override {
    fs::create_directories(c.dados / "sons" / "kicks");
    std::ofstream(c.dados / "sons" / "kicks" / "Bumbo Velmo.wav") << "RIFF";
    std::ofstream(c.dados / "sons" / "biblioteca.json")
        << R"({"categorias":{"kicks":"Bumbos"},"sons":[{"arquivo":"kicks/Bumbo Velmo.wav","nome":"Bumbo Velmo","cat":"kicks","voz":"bumbo","seg":0.4}]})";
  }
  void SetUp() override {
    ClienteEmTeste::SetUp();
    // Two separate data folders act as two devices, each with its own login and stored base.
    aparelho1 = pastaTemporaria("aparelho1");
    aparelho2 = pastaTemporaria("aparelho2");
  }
  void TearDown() override {
    ClienteEmTeste::TearDown();
    fs::remove_all(aparelho1);
    fs::remove_all(aparelho2);
  }
  // Only the first login command on a device needs --api. Later commands use the base it stored.
  std::string api() const { return " --api " + urlServico(); }
};

TEST_F(Comandos, ContaNuvemEntreDoisAparelhos) {
  // The demo project uses two samples of 100 KiB each.
  auto [p, am] = demoComAmostras(2, 100 * 1024);
  fs::path arq = aparelho1 / "musica.velmodaw";
  ASSERT_EQ(escreverArquivoAtomico(arq.string(), arquivoProjeto(p, am)), "");

  auto criar = rodar(aparelho1, "conta criar Ana ana@exemplo.com senha-boa-123" + api());
  ASSERT_EQ(criar.status, 0) << criar.texto;
  // The token is kept in the device folder and never printed.
  EXPECT_FALSE(saidaJson(criar).contains("token"));
  EXPECT_EQ(saidaJson(rodar(aparelho1, "conta eu"))["logado"], true);  // a base ficou guardada

  auto salvo = rodar(aparelho1, "nuvem salvar '" + arq.string() + "'");
  ASSERT_EQ(salvo.status, 0) << salvo.texto;
  std::string id = saidaJson(salvo)["id"];
  EXPECT_EQ(saidaJson(salvo)["listagem"]["projetos"][0]["id"], id);
  // De novo: o arquivo já aponta para a mesma cópia e nada sobe.
  auto salvo2 = saidaJson(rodar(aparelho1, "nuvem salvar '" + arq.string() + "'"));
  EXPECT_EQ(salvo2["id"], id);
  // The second save reports zero bytes sent.
  EXPECT_EQ(salvo2["enviados"], 0);

  // Outro aparelho: entra e abre com todo o áudio.
  ASSERT_EQ(rodar(aparelho2, "conta entrar ana@exemplo.com senha-boa-123" + api()).status, 0);
  EXPECT_EQ(saidaJson(rodar(aparelho2, "nuvem listar"))["projetos"].size(), 1u);
  fs::path copia = aparelho2 / "copia.velmodaw";
  auto aberto = rodar(aparelho2, "nuvem abrir " + id + " -o '" + copia.string() + "'");
  ASSERT_EQ(aberto.status, 0) << aberto.texto;
  auto lido = lerArquivoProjeto(*lerArquivo(copia.string()));
  EXPECT_EQ(lido.projeto.nuvemId, id);
  ASSERT_EQ(lido.amostras.size(), 2u);
  // Compares the second opened sample, by id, with the original bytes.
  EXPECT_EQ(*lido.amostras[1].bytes, *am.por(lido.amostras[1].id)->bytes);

  // O assistente muda o projeto aberto e diz o que fez.
  fs::path depois = aparelho2 / "depois.velmodaw";
  auto as = rodar(aparelho2, "assistente 'Muda para 126 BPM e Fá menor' '" + copia.string() + "' -o '" +
                                 depois.string() + "'");
  ASSERT_EQ(as.status, 0) << as.texto;
  Json r = saidaJson(as);
  EXPECT_FALSE(r["texto"].get<std::string>().empty());
  EXPECT_FALSE(r["feitas"].empty());
  auto mudado = lerArquivoProjeto(*lerArquivo(depois.string()));
  EXPECT_EQ(mudado.projeto.bpm, 126);
  EXPECT_EQ(mudado.amostras.size(), 2u);

  auto sons = saidaJson(rodar(aparelho2, "sons listar"));
  EXPECT_EQ(sons["sons"][0]["arquivo"], "kicks/Bumbo Velmo.wav");

  // apagar prints the remaining listing, which is now empty.
  EXPECT_EQ(saidaJson(rodar(aparelho2, "nuvem apagar " + id))["projetos"].size(), 0u);
  ASSERT_EQ(rodar(aparelho2, "conta sair").status, 0);
  EXPECT_EQ(saidaJson(rodar(aparelho2, "conta eu"))["logado"], false);
  // After "conta sair", cloud commands exit nonzero.
  EXPECT_NE(rodar(aparelho2, "nuvem listar").status, 0);
}

TEST_F(Comandos, SemServicoFalhaComMensagemENaoEscreve) {
  fs::path saida = aparelho1 / "nao.velmodaw";
  // The assistant against an unreachable API exits nonzero and leaves no output file behind.
  EXPECT_NE(rodar(aparelho1, "assistente 'oi' demo -o '" + saida.string() + "' --api http://127.0.0.1:1").status, 0);
  EXPECT_FALSE(fs::exists(saida));
  EXPECT_NE(rodar(aparelho1, "sons listar").status, 0);
  // Even without a service "conta eu" prints JSON, with modo "offline".
  EXPECT_EQ(saidaJson(rodar(aparelho1, "conta eu"))["modo"], "offline");
}

}  // namespace
}  // namespace velmo::servico::teste
