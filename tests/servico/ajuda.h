#pragma once
// O cliente de verdade contra o serviço de verdade em 127.0.0.1, com a tabela
// local na memória; e um projeto com amostras para a nuvem.
#include <chrono>

#include "../servidor/ajuda.h"
#include "../servidor/hostil.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"
#include "servico/cliente.h"
#include "servico/nuvem.h"

namespace velmo::servico::teste {

using namespace velmo::servidor::teste;
namespace fs = std::filesystem;

class ClienteEmTeste : public ServicoEmTeste {
 protected:
  LocalNaMemoria local;
  std::unique_ptr<Cliente> cli;
  std::unique_ptr<Intermediario> hostil;

  std::string urlServico() const { return "http://127.0.0.1:" + std::to_string(porta); }

  void SetUp() override {
    ServicoEmTeste::SetUp();
    cli = std::make_unique<Cliente>(local);
    cli->definirBase(urlServico());
  }

  void TearDown() override {
    hostil.reset();
    ServicoEmTeste::TearDown();
  }

  // Passa a falar com o serviço através do intermediário hostil.
  Intermediario& porHostil(Hostilidade h) {
    if (!hostil) hostil = std::make_unique<Intermediario>(porta);
    hostil->modo = h;
    cli->definirBase(hostil->url());
    return *hostil;
  }

  std::string entrar(const std::string& email = "ana@exemplo.com") {
    cli->criarConta("Ana", email, "senha-boa-123", true);
    return cli->chave().value_or("");
  }
};

inline std::string bytesDeTeste(size_t n, unsigned semente) {
  std::string s(n, '\0');
  uint32_t x = semente * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

inline AmostraPtr amostraDe(const std::string& id, const std::string& bytes) {
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = id + ".wav";
  a->bytes = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  return a;
}

// A demo com uma faixa de áudio tocando `n` amostras, cada uma de `tamanho` bytes.
inline std::pair<Projeto, Amostras> demoComAmostras(int n = 3, size_t tamanho = 700 * 1024) {
  Projeto p = projetoDemo();
  Amostras am;
  Faixa f = faixaNova("audio", static_cast<int>(p.faixas.size()));
  for (int i = 0; i < n; ++i) {
    std::string id = "s" + std::to_string(i);
    am.inserir(amostraDe(id, bytesDeTeste(tamanho, i + 1)));
    Clipe c;
    c.id = novoId("c");
    c.ini = i * 8;
    c.comp = 8;
    c.amostra = id;
    f.clipes.push_back(c);
  }
  p.faixas.push_back(f);
  return {p, am};
}

inline double msDesde(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace velmo::servico::teste
