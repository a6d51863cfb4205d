// Nada se perde: um processo filho edita sem parar e é morto com SIGKILL em momentos
// diferentes; ao reabrir, o último salvamento automático completo volta inteiro.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "apoio.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

[[noreturn]] void editarParaSempre(const std::string& banco, int escrita) {
  Armazem armazem(banco);
  RelogioFalso relogio;
  VistaMuda vista;
  Audio a;
  a.decodificar = decodificarFalso;
  Oficina of(vista, relogio, a, &armazem);
  of.iniciar();
  for (int n = 1;; ++n) {
    // Uma amostra nova de vez em quando, para que a transação leve áudio também.
    if (n % 5 == 0) {
      std::string bytes = "BOM" + std::string(64 * 1024, char('a' + n % 26));
      of.est.amostras.inserir(amostraFalsa("s" + std::to_string(n), bytes));
    }
    for (int k = 0; k < 3; ++k)  // uma rajada: salva uma vez
      of.mudar([n](Projeto& p) {
        p.nome = "passo " + std::to_string(n);
        p.bpm = 60 + n % 140;
        p.compassos = 8 + n % 50;
        if (n % 5 == 0) {
          Faixa f = faixaNova("audio", int(p.faixas.size()));
          Clipe c = clipeNovo(f, 0, 2);
          c.amostra = "s" + std::to_string(n);
          f.clipes.push_back(c);
          p.faixas.push_back(f);
        }
      });
    relogio.avancar(ESPERA_AUTOSALVAR_MS);
    if (write(escrita, &n, sizeof n) != sizeof n) _exit(3);
  }
}

}  // namespace

TEST(Queda, MortoNoMeioDaRajadaOUltimoSalvamentoVoltaInteiro) {
  const std::string pasta = pastaTemporaria();
  const std::string banco = pasta + "/velmo-daw.sqlite";
  int confirmado = 0;
  for (int rodada = 0; rodada < 6; ++rodada) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      close(fds[0]);
      editarParaSempre(banco, fds[1]);
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * rodada));
    kill(filho, SIGKILL);
    int st = 0;
    waitpid(filho, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    int n = 0, ultimo = 0;
    while (read(fds[0], &n, sizeof n) == sizeof n) ultimo = n;
    close(fds[0]);

    // Reabre como o programa faria.
    Armazem armazem(banco);
    RelogioFalso relogio;
    VistaMuda vista;
    Audio a;
    a.decodificar = decodificarFalso;
    Oficina of(vista, relogio, a, &armazem);
    of.iniciar();
    const Projeto& p = of.est.p;
    if (ultimo == 0) {
      // Morreu antes do primeiro salvamento desta rodada: o da rodada anterior (ou a demo).
      continue;
    }
    ASSERT_EQ(p.nome.rfind("passo ", 0), 0u) << p.nome;
    const int salvo = std::stoi(p.nome.substr(6));
    // O último confirmado está lá (ou um ainda mais novo, gravado antes de confirmar).
    EXPECT_GE(salvo, ultimo);
    EXPECT_LE(salvo, ultimo + 1);
    EXPECT_EQ(p.bpm, 60 + salvo % 140);
    EXPECT_EQ(p.compassos, 8 + salvo % 50);
    for (const auto& f : p.faixas)
      for (const auto& c : f.clipes)
        if (c.amostra) {
          EXPECT_TRUE(of.est.amostras.tem(*c.amostra)) << *c.amostra;
        }
    confirmado = std::max(confirmado, ultimo);
  }
  EXPECT_GT(confirmado, 0) << "o filho nunca chegou a salvar";
  std::filesystem::remove_all(pasta);
}
