#pragma once
// O que a oficina pede à janela. A janela de verdade desenha com widgets; os testes
// da oficina usam uma vista que só anota.
#include <optional>
#include <string>

namespace velmo::oficina {

class Vista {
 public:
  virtual ~Vista() = default;
  virtual void tudo() = 0;
  virtual void desenharTopo() = 0;
  virtual void desenharPainel() = 0;
  // A agulha e o mostrador de posição; `seguir` só durante a reprodução.
  virtual void posicionarAgulha(double casa, bool seguir) = 0;
  virtual void mostrarTocando(bool tocando) = 0;
  virtual void desenharMedidor(double fracao) = 0;
  virtual void mostrarAviso(const std::string& txt) = 0;
  virtual void esconderAviso() = 0;
  // Pede um quadro de animação (a oficina já evitou pedidos repetidos).
  virtual void pedirQuadro() = 0;
  // O diálogo de relatório; `progresso` < 0 esconde a barra.
  virtual void mostrarRelatorio(const std::string& titulo, const std::string& texto, double progresso) = 0;
  virtual void fecharRelatorio() = 0;
  // O diálogo de salvar, com o nome proposto; vazio quando cancelado.
  virtual std::optional<std::string> escolherOndeSalvar(const std::string& nomeProposto) = 0;
};

}  // namespace velmo::oficina
