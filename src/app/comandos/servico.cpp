// velmo servico: o serviço de contas, nuvem, assistente e sons.
// velmo biblioteca: o índice "biblioteca.json" de uma pasta de sons.
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "comando.h"
#include "ia/arquivo_audio.h"
#include "ia/deteccao.h"
#include "servidor/biblioteca.h"
#include "servidor/servidor.h"

namespace velmo::app {
namespace {

int servico(const Args& a) {
  servidor::Configuracao c;
  c.dados = opcao(a, "--dados");
  if (c.dados.empty()) return falha("uso: velmo servico --dados PASTA [--porta N] [--endereco IP] [--sons PASTA]");
  long long v = 0;
  if (temOpcao(a, "--porta")) {
    if (!inteiroDe(opcao(a, "--porta"), v) || v < 0 || v > 65535) return falha("--porta precisa de um número de 0 a 65535");
    c.porta = static_cast<int>(v);
  }
  c.endereco = opcao(a, "--endereco", c.endereco);
  if (temOpcao(a, "--sons")) c.sons = opcao(a, "--sons");
  if (temOpcao(a, "--limite-conta")) {
    if (!inteiroDe(opcao(a, "--limite-conta"), v) || v < 1) return falha("--limite-conta precisa de megabytes (inteiro positivo)");
    c.limiteConta = static_cast<uint64_t>(v) << 20;
  }
  if (temOpcao(a, "--pedaco")) {
    if (!inteiroDe(opcao(a, "--pedaco"), v) || v < 1024 || v > (64 << 20))
      return falha("--pedaco precisa de bytes, de 1024 a 64 MiB");
    c.pedaco = static_cast<uint64_t>(v);
  }
  // SIGINT/SIGTERM ficam bloqueados em todas as threads; uma só espera por
  // eles e para o serviço fora de um tratador de sinal.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  servidor::Servidor s(c);
  std::string erro;
  if (!s.abrir(&erro)) return falha("Não consegui iniciar o serviço: " + erro);
  std::thread vigia([&] {
    int sinal = 0;
    sigwait(&sinais, &sinal);
    s.parar();
  });
  std::string url = "http://" + c.endereco + ":" + std::to_string(s.porta());
  std::cout << nlohmann::json{{"porta", s.porta()}, {"url", url}}.dump() << std::endl;
  std::cerr << "Serviço da Velmo em " << url << " (dados em " << c.dados.string() << ")" << std::endl;
  s.atender();
  // Parou por outro motivo: acorda a vigia para ela terminar.
  pthread_kill(vigia.native_handle(), SIGTERM);
  vigia.join();
  return 0;
}

int biblioteca(const Args& a) {
  auto pos = posicionais(a, {});
  if (pos.size() != 1) return falha("uso: velmo biblioteca PASTA");
  std::filesystem::path pasta = pos[0];
  if (!std::filesystem::is_directory(pasta)) return falha("A pasta " + pos[0] + " não existe.");
  auto nota = [](const std::filesystem::path& p) -> std::optional<int> {
    try {
      return ia::detectarNota(ia::lerArquivoAudio(p.string()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  auto indice = servidor::construirBiblioteca(pasta, nota);
  for (const auto& aviso : indice.avisos) std::cerr << "Deixei de fora " << aviso << "\n";
  std::string erro;
  if (!servidor::gravarBiblioteca(pasta, indice.json, &erro)) return falha("Não gravei o índice: " + erro);
  std::cout << nlohmann::json{{"sons", indice.json["sons"].size()}, {"categorias", indice.json["categorias"].size()},
                    {"arquivo", (pasta / "biblioteca.json").string()}}.dump(2)
            << "\n";
  return 0;
}

Registro r1("servico", "servico --dados PASTA [--porta N]  serviço de contas, nuvem, assistente e sons", &servico);
Registro r2("biblioteca", "biblioteca PASTA                  escreve PASTA/biblioteca.json a partir dos WAVs", &biblioteca);

}  // namespace
}  // namespace velmo::app
