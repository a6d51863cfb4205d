// velmo conta / velmo nuvem: a conta e os projetos na conta pela linha de comando,
// com o mesmo cliente da janela. A chave fica na tabela local (VELMO_DADOS).
#include <cmath>
#include <iostream>

#include "comando.h"
#include "projeto/armazem.h"
#include "projeto/arquivo.h"
#include "servico/cliente.h"
#include "servico/nuvem.h"

namespace velmo::app {
namespace {

using servico::Cliente;
using servico::ErroCliente;

// O cliente da tabela local; `--api URL` fica guardado como a base.
struct Conexao {
  Armazem armazem;
  servico::LocalDoArmazem local{armazem};
  Cliente cliente{local};
  explicit Conexao(const Args& a) {
    if (temOpcao(a, "--api")) cliente.definirBase(opcao(a, "--api"));
  }
};

void imprimir(const Json& j) { std::cout << j.dump(2) << std::endl; }

Json semToken(Json j) {
  if (j.is_object()) j.erase("token");
  return j;
}

int conta(const Args& a) {
  auto pos = posicionais(a, {"--api"});
  const char* uso =
      "uso: velmo conta criar NOME EMAIL SENHA | entrar EMAIL SENHA | eu | sair [--api URL]";
  if (pos.empty()) return falha(uso);
  Conexao c(a);
  try {
    if (pos[0] == "criar" && pos.size() == 4) {
      imprimir(semToken(c.cliente.criarConta(pos[1], pos[2], pos[3], true)));
    } else if (pos[0] == "entrar" && pos.size() == 3) {
      imprimir(semToken(c.cliente.entrarComSenha(pos[1], pos[2])));
    } else if (pos[0] == "eu" && pos.size() == 1) {
      Json r = c.cliente.lerConta();
      imprimir(r);
      if (r["modo"] != "ok") return falha("Sem conexão com o serviço em " + c.cliente.base() + ".");
    } else if (pos[0] == "sair" && pos.size() == 1) {
      c.cliente.sair();
      imprimir({{"logado", false}});
    } else {
      return falha(uso);
    }
  } catch (const ErroCliente& e) {
    return falha(std::string("Não deu: ") + e.what());
  }
  return 0;
}

int nuvem(const Args& a) {
  auto pos = posicionais(a, {"--api", "-o"});
  const char* uso =
      "uso: velmo nuvem listar | salvar ARQ.velmodaw | abrir ID -o ARQ.velmodaw | apagar ID [--api URL]";
  if (pos.empty()) return falha(uso);
  Conexao c(a);
  try {
    if (pos[0] == "listar" && pos.size() == 1) {
      imprimir(servico::listar(c.cliente));
    } else if (pos[0] == "apagar" && pos.size() == 2) {
      imprimir(servico::apagar(c.cliente, pos[1]));
    } else if (pos[0] == "salvar" && pos.size() == 2) {
      std::string erro;
      auto texto = lerArquivo(pos[1], &erro);
      if (!texto) return falha("Não consegui abrir " + pos[1] + ": " + erro);
      ArquivoLido lido;
      try {
        lido = lerArquivoProjeto(*texto);
      } catch (const ErroProjeto& e) {
        return falha(e.what());
      }
      Amostras am;
      for (auto& s : lido.amostras) {
        auto e = std::make_shared<Amostra>();
        e->id = s.id;
        e->nome = s.nome;
        e->bytes = s.bytes;
        am.inserir(e);
      }
      int ultimo = -1;
      auto salvo = servico::salvar(c.cliente, lido.projeto, am, [&](uint64_t feito, uint64_t total) {
        int pct = total ? static_cast<int>(std::lround(100.0 * feito / total)) : 100;
        if (pct != ultimo) std::cerr << "Salvando na conta: " << pct << "%\n";
        ultimo = pct;
      });
      // O arquivo passa a apontar para a cópia da conta: o próximo salvar a substitui.
      if (!lido.projeto.nuvemId) {
        lido.projeto.nuvemId = salvo.nuvemId;
        std::string e2 = escreverArquivoAtomico(pos[1], arquivoProjeto(lido.projeto, am));
        if (!e2.empty()) std::cerr << "Salvo na conta, mas não gravei o id em " << pos[1] << ": " << e2 << "\n";
      }
      imprimir({{"id", salvo.nuvemId}, {"enviados", salvo.enviados}, {"listagem", salvo.listagem}});
    } else if (pos[0] == "abrir" && pos.size() == 2) {
      std::string saida = opcao(a, "-o");
      if (saida.empty()) return falha(uso);
      auto aberto = servico::abrir(c.cliente, pos[1], {}, [](int i, int n) {
        std::cerr << "Abrindo da conta: áudio " << i << " de " << n << "\n";
      });
      Amostras am;
      for (auto& s : aberto.amostras) {
        auto e = std::make_shared<Amostra>();
        e->id = s.id;
        e->nome = s.nome;
        e->bytes = s.bytes;
        e->sha = s.sha;
        am.inserir(e);
      }
      std::string erro = escreverArquivoAtomico(saida, arquivoProjeto(aberto.projeto, am));
      if (!erro.empty()) return falha("Não consegui salvar: " + erro);
      imprimir({{"id", *aberto.projeto.nuvemId},
                {"nome", aberto.projeto.nome},
                {"amostras", aberto.amostras.size()},
                {"arquivo", saida}});
    } else {
      return falha(uso);
    }
  } catch (const ErroCliente& e) {
    return falha(std::string("Não deu: ") + e.what());
  }
  return 0;
}

Registro r1("conta", "conta criar NOME EMAIL SENHA | entrar EMAIL SENHA | eu | sair [--api URL]   a conta no serviço",
            &conta);
Registro r2("nuvem",
            "nuvem listar | salvar ARQ.velmodaw | abrir ID -o ARQ.velmodaw | apagar ID [--api URL]   projetos na conta",
            &nuvem);

}  // namespace
}  // namespace velmo::app
