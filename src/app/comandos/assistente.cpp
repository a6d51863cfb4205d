// velmo assistente / velmo sons: o assistente e a biblioteca de sons pela linha de
// comando, com o mesmo cliente e as mesmas ações da janela.
#include <iostream>

#include "comando.h"
#include "oficina/assistente.h"
#include "projeto/armazem.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"
#include "servico/cliente.h"
#include "servico/sons.h"

namespace velmo::app {
namespace {

int assistente(const Args& a) {
  auto pos = posicionais(a, {"--api", "-o"});
  std::string saida = opcao(a, "-o");
  if (pos.size() != 2 || saida.empty())
    return falha("uso: velmo assistente \"PEDIDO\" ENTRADA -o SAIDA.velmodaw [--api URL]");
  Projeto p;
  Amostras am;
  if (pos[1] == "demo") {
    p = projetoDemo();
  } else {
    std::string erro;
    auto texto = lerArquivo(pos[1], &erro);
    if (!texto) return falha("Não consegui abrir " + pos[1] + ": " + erro);
    try {
      auto lido = lerArquivoProjeto(*texto);
      p = std::move(lido.projeto);
      for (auto& s : lido.amostras) {
        auto e = std::make_shared<Amostra>();
        e->id = s.id;
        e->nome = s.nome;
        e->bytes = s.bytes;
        am.inserir(e);
      }
    } catch (const ErroProjeto& e) {
      return falha(e.what());
    }
  }
  Armazem armazem;
  servico::LocalDoArmazem local(armazem);
  servico::Cliente c(local);
  if (temOpcao(a, "--api")) c.definirBase(opcao(a, "--api"));
  Json r;
  try {
    r = c.postar("/api/daw/assistente", {{"pedido", pos[0]}, {"projeto", oficina::resumo(p, am)}});
  } catch (const servico::ErroCliente& e) {
    return falha(std::string("O Assistente não respondeu: ") + e.what());
  }
  oficina::ResultadoAcoes res;
  if (r.contains("acoes") && r["acoes"].is_array()) res = oficina::aplicarAcoes(p, r["acoes"]);
  std::string erro = escreverArquivoAtomico(saida, arquivoProjeto(p, am));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  std::cout << Json{{"texto", r.value("texto", "")}, {"feitas", res.feitas}, {"puladas", res.puladas}}.dump(2)
            << std::endl;
  return 0;
}

int sons(const Args& a) {
  auto pos = posicionais(a, {"--api"});
  if (pos.size() != 1 || pos[0] != "listar") return falha("uso: velmo sons listar [--api URL]");
  Armazem armazem;
  servico::LocalDoArmazem local(armazem);
  servico::Cliente c(local);
  if (temOpcao(a, "--api")) c.definirBase(opcao(a, "--api"));
  try {
    Json bib = servico::carregarBiblioteca(c);
    std::cout << bib.dump(2) << std::endl;
  } catch (const servico::ErroCliente& e) {
    return falha(std::string("Não baixei a biblioteca Sons Velmo: ") + e.what());
  }
  return 0;
}

Registro r1("assistente", "assistente \"PEDIDO\" ENTRADA -o SAIDA.velmodaw [--api URL]   pede ao Assistente e aplica",
            &assistente);
Registro r2("sons", "sons listar [--api URL]           o índice da biblioteca Sons Velmo", &sons);

}  // namespace
}  // namespace velmo::app
