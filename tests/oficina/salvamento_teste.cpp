// O salvamento automático quando o disco enche e quando o registro salvo não pode ser
// lido: o usuário é avisado, e nada do que estava guardado se perde.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "../projeto/disco_limitado.h"
#include "apoio.h"
#include "projeto/demo.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;
namespace fs = std::filesystem;

namespace {

using velmo::teste::DiscoLimitado;

// Counts the warnings that contain the fragment. A warning counts once however often the fragment
// appears in it.
size_t contar(const std::vector<std::string>& avisos, const std::string& trecho) {
  size_t n = 0;
  for (auto& a : avisos) n += a.find(trecho) != std::string::npos;
  return n;
}

// Builds a sample of n + 3 bytes, with the filler letter chosen by the id length.
AmostraPtr amostraGrande(const std::string& id, size_t n) {
  return amostraFalsa(id, "BOM" + std::string(n, char('a' + id.size() % 20)));
}

}  // namespace

TEST(Salvamento, FalhaAvisadaUmaVezEAVoltaTambem) {
  Bancada b;
  b.of->iniciar();
  definirNome(*b.of, "Antes do disco encher");
  // The first edit after one second of clock saves normally, so no save warning exists yet.
  b.relogio.avancar(1000);
  EXPECT_EQ(contar(b.vista.avisos, "salvamento automático"), 0u);
  {
    // While cheio lives, writes are capped at 64 KB. With the 1 MB sample in the store, every
    // autosave in the loop fails.
    DiscoLimitado cheio(64 * 1024);
    // Uma amostra de 1 MB não cabe: o salvamento falha, e o aviso vem uma vez só.
    b.of->est.amostras.inserir(amostraGrande("grande", 1 << 20));
    for (int i = 0; i < 4; ++i) {
      definirNome(*b.of, "Cheio " + std::to_string(i));
      // Each round edits and advances the clock for a save, so four saves fail but the warning is
      // counted once.
      b.relogio.avancar(1000);
    }
    EXPECT_EQ(contar(b.vista.avisos, "O salvamento automático falhou"), 1u);
    EXPECT_EQ(contar(b.vista.avisos, "Salve o projeto num arquivo"), 1u);
  }
  // The cap ends with the block. The next save succeeds and reports recovery once, and a further
  // save adds no second recovery message.
  definirNome(*b.of, "Com espaço");
  b.relogio.avancar(1000);
  EXPECT_EQ(contar(b.vista.avisos, "voltou a funcionar"), 1u);
  definirNome(*b.of, "Com espaço 2");
  b.relogio.avancar(1000);
  EXPECT_EQ(contar(b.vista.avisos, "voltou a funcionar"), 1u);
  // Reading the database directly shows that the last save holds the newest name and the one
  // sample.
  auto r = Armazem(b.pasta + "/velmo-daw.sqlite").lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto).nome, "Com espaço 2");
  EXPECT_EQ(r->amostras.size(), 1u);
}

TEST(Salvamento, DiscoCheioNaAberturaRestauraOProjetoDoUsuario) {
  const std::string pasta = pastaTemporaria();
  const std::string banco = pasta + "/velmo-daw.sqlite";
  {
    Armazem a(banco);
    Projeto p = projetoDemo();
    p.nome = "Meu projeto";
    Amostras am;
    am.inserir(amostraGrande("loop", 2 << 20));
    ASSERT_TRUE(a.guardarAtual(textoProjeto(p), am));
  }
  {
    DiscoLimitado cheio(16 * 1024);
    // The Bancada's Armazem and Oficina are replaced by ones on the seeded file, so startup
    // happens under a 16 KB write cap.
    Bancada b(false);
    b.armazem = std::make_unique<Armazem>(banco);
    ASSERT_TRUE(b.armazem->aberto());
    Audio au;
    au.decodificar = decodificarFalso;
    b.of = std::make_unique<Oficina>(b.vista, b.relogio, au, b.armazem.get());
    b.of->iniciar();
    EXPECT_EQ(b.of->est.p.nome, "Meu projeto");
    EXPECT_TRUE(b.of->est.amostras.tem("loop"));
    definirNome(*b.of, "Editado sem espaço");
    b.relogio.avancar(1000);
    EXPECT_EQ(contar(b.vista.avisos, "O salvamento automático falhou"), 1u);
  }
  // The failed save left the stored record as it was.
  auto r = Armazem(banco).lerAtual();
  EXPECT_EQ(projetoDeTexto(r->projeto).nome, "Meu projeto");
  fs::remove_all(pasta);
}

TEST(Salvamento, RegistroIlegivelFicaGuardadoAParte) {
  const std::string pasta = pastaTemporaria();
  const std::string banco = pasta + "/velmo-daw.sqlite";
  Projeto p = projetoDemo();
  p.nome = "Quase inteiro";
  std::string texto = textoProjeto(p);
  // Dropping the last byte makes the stored text unreadable as a project.
  texto.pop_back();  // um byte a menos
  const auto sample = amostraGrande("amostra-de-3mb", 3 << 20);
  {
    Armazem a(banco);
    Amostras am;
    am.inserir(sample);
    ASSERT_TRUE(a.guardarAtual(texto, am));
  }
  std::string aviso;
  {
    Bancada b(false);
    b.armazem = std::make_unique<Armazem>(banco);
    Audio au;
    au.decodificar = decodificarFalso;
    b.of = std::make_unique<Oficina>(b.vista, b.relogio, au, b.armazem.get());
    b.of->iniciar();
    // Startup falls back to the demo project and warns exactly once; the warning text is kept for
    // checks after the workshop closes.
    EXPECT_EQ(b.of->est.p.nome, projetoDemo().nome);
    ASSERT_EQ(contar(b.vista.avisos, "Não consegui ler o projeto salvo"), 1u);
    aviso = b.vista.avisos.back();
    // A primeira mudança salva por cima do registro "atual"...
    definirNome(*b.of, "Depois");
    b.relogio.avancar(1000);
  }
  EXPECT_EQ(projetoDeTexto(Armazem(banco).lerAtual()->projeto).nome, "Depois");
  // ...mas o registro ilegível e a sua amostra estão na cópia que o aviso nomeia.
  std::string copia;
  // Finds the copy by its name prefix and .sqlite extension; the warning must quote this exact
  // path.
  for (auto& e : fs::directory_iterator(pasta))
    if (e.path().filename().string().rfind("velmo-daw-ilegivel-", 0) == 0 && e.path().extension() == ".sqlite")
      copia = e.path().string();
  ASSERT_FALSE(copia.empty());
  EXPECT_NE(aviso.find("Uma cópia dele ficou em " + copia + ":"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("troque velmo-daw.sqlite por essa cópia"), std::string::npos) << aviso;
  auto r = Armazem(copia).lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->projeto, texto);
  ASSERT_EQ(r->amostras.size(), 1u);
  EXPECT_EQ(*r->amostras[0].bytes, *sample->bytes);
  // Seguindo o aviso (a cópia no lugar do banco), o registro volta inteiro.
  fs::rename(copia, banco);
  EXPECT_EQ(Armazem(banco).lerAtual()->projeto, texto);
  fs::remove_all(pasta);
}

TEST(Salvamento, SemCopiaPossivelNadaESobrescrito) {
  const std::string pasta = pastaTemporaria();
  const std::string banco = pasta + "/velmo-daw.sqlite";
  {
    Armazem a(banco);
    Amostras am;
    am.inserir(amostraGrande("a", 1 << 20));
    ASSERT_TRUE(a.guardarAtual("{cortado", am));
  }
  {
    Bancada b(false);
    b.armazem = std::make_unique<Armazem>(banco);
    Audio au;
    au.decodificar = decodificarFalso;
    b.of = std::make_unique<Oficina>(b.vista, b.relogio, au, b.armazem.get());
    {
      // The 4 KB cap lasts only through iniciar, so only the copy fails; the later save runs
      // without the cap.
      DiscoLimitado cheio(4 * 1024);  // nem a cópia cabe
      b.of->iniciar();
    }
    EXPECT_EQ(contar(b.vista.avisos, "nem guardar uma cópia"), 1u);
    definirNome(*b.of, "Depois");
    b.relogio.avancar(1000);
  }
  // Even after an edit and a save tick, the unreadable record and its sample remain, because no
  // copy of them could be kept.
  auto r = Armazem(banco).lerAtual();
  EXPECT_EQ(r->projeto, "{cortado");
  EXPECT_EQ(r->amostras.size(), 1u);
  fs::remove_all(pasta);
}
