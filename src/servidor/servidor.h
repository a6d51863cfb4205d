#pragma once
// `velmo servico`: o serviço HTTP que a DAW usa para conta, projetos na
// nuvem, assistente e biblioteca de sons. TLS fica com um proxy na frente.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "servidor/assistente.h"

namespace velmo::servidor {



struct Configuracao {
  std::filesystem::path dados;        // banco, arquivos e partes
  std::filesystem::path sons;         // biblioteca; vazio → dados/sons
  std::string endereco = "127.0.0.1";
  int porta = 8080;                   // 0: o sistema escolhe
  uint64_t pedaco = 1u << 20;         // maior pedaço aceito num envio
  uint64_t limiteConta = 1ull << 30;  // espaço de cada conta nova
  size_t corpoJson = 4u << 20;        // maior corpo JSON aceito
  int linhas = 256;                   // conexões atendidas ao mesmo tempo
  int maxFalhasEmail = 5;             // senhas erradas por e-mail na janela
  int maxFalhasEndereco = 30;         // e por endereço de origem
  int janelaFalhasSegundos = 900;
};

class Servidor {
 public:
  Servidor(Configuracao c, std::unique_ptr<Assistente> assistente = nullptr);
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  // Abre o banco e a porta; falso com a mensagem em `erro`.
  bool abrir(std::string* erro);
  int porta() const;
  // Atende até `parar` (bloqueia).
  void atender();
  void parar();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace velmo::servidor
