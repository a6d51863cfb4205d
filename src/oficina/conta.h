#pragma once
// A conta, os projetos na conta e o assistente no espaço de trabalho: cada pedido ao
// serviço roda como trabalho de fundo e termina na thread da interface, onde mexe no
// projeto por `mudar`. O estado fica em `EstadoServico`, de quem tem o cliente (a
// janela ou o teste); a vista ouve pelos ganchos.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oficina/sons.h"
#include "oficina/trabalhos.h"
#include "projeto/projeto.h"
#include "servico/cliente.h"
#include "servico/nuvem.h"

namespace velmo {
class Armazem;
}

namespace velmo::oficina {

class Oficina;

struct MensagemAssistente {
  std::string de;  // "eu" ou "ia"
  std::string texto;
  std::vector<std::string> feitas, puladas;
};

struct EstadoServico {
  explicit EstadoServico(servico::Cliente& c) : cliente(c) {}
  ~EstadoServico();
  servico::Cliente& cliente;
  servico::AjustesNuvem ajustes;
  Json conta = {{"modo", "carregando"}};
  Json nuvem;  // a última listagem
  std::vector<MensagemAssistente> log;
  bool enviando = false;
  bool salvandoNaConta = false;
  EstadoSons sons;
  std::vector<TrabalhoPtr> pedidos;

  // Ganchos da vista.
  std::function<void()> aoMudarConta, aoMudarAssistente;
  std::function<void(const std::string& motivo)> aoPedirEntrada;
};

// O estado com o seu próprio cliente, sobre a tabela local do armazém (ou na memória).
struct ServicoProprio {
  std::unique_ptr<servico::Local> local;
  std::unique_ptr<servico::Cliente> cliente;
  std::unique_ptr<EstadoServico> estado;
};
ServicoProprio servicoProprio(Armazem* armazem);

bool logado(const EstadoServico& s);

void carregarConta(Oficina& of, EstadoServico& s, std::function<void()> pronto = {});
void sairDaConta(Oficina& of, EstadoServico& s);
void entrarNaConta(Oficina& of, EstadoServico& s, const std::string& email, const std::string& senha,
                   std::function<void(const std::string& erro)> fim);
void criarContaNova(Oficina& of, EstadoServico& s, const std::string& nome, const std::string& email,
                    const std::string& senha, bool aceite, std::function<void(const std::string& erro)> fim);

// Assistente.
void enviarPedido(Oficina& of, EstadoServico& s, const std::string& texto);

// Nuvem.
void salvarNaConta(Oficina& of, EstadoServico& s);
// ⌘S: na conta quando há conta e sessão, senão o arquivo.
void salvarProjeto(Oficina& of, EstadoServico& s);
void abrirDaConta(Oficina& of, EstadoServico& s, const std::string& id);
void listarConta(Oficina& of, EstadoServico& s, std::function<void(const Json& listagem, const std::string& erro)> fim);
void apagarDaConta(Oficina& of, EstadoServico& s, const std::string& id,
                   std::function<void(const Json& listagem, const std::string& erro)> fim);

}  // namespace velmo::oficina
