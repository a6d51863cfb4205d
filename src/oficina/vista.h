#pragma once
// O que a oficina pede à janela. A janela de verdade desenha com widgets; os testes
// da oficina usam uma vista que só anota.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo::oficina {

// As partes da janela que se redesenham sozinhas.
enum class Parte : uint32_t {
  Topo = 1u << 0,
  Arranjo = 1u << 1,
  Painel = 1u << 2,  // as abas e o painel da aba atual
  Editor = 1u << 3,
  Mixer = 1u << 4,
  Efeitos = 1u << 5,
  Sons = 1u << 6,
  Assistente = 1u << 7,
  Vivo = 1u << 8,
};

// O que está sujo: partes inteiras e, à parte, miniaturas de clipes (um clique num passo
// redesenha o editor e a miniatura daquele clipe, não o arranjo).
struct Sujas {
  uint32_t partes = 0;
  std::vector<std::string> miniaturas;

  static Sujas todas() { return Sujas{~0u, {}}; }
  static Sujas nenhuma() { return {}; }
  static Sujas de(Parte p) { return Sujas{uint32_t(p), {}}; }
  Sujas& com(Parte p) {
    partes |= uint32_t(p);
    return *this;
  }
  Sujas& comMiniatura(std::string clipe) {
    miniaturas.push_back(std::move(clipe));
    return *this;
  }
  bool tem(Parte p) const { return (partes & uint32_t(p)) != 0; }
  bool vazia() const { return partes == 0 && miniaturas.empty(); }
  void juntar(const Sujas& o) {
    partes |= o.partes;
    for (const auto& m : o.miniaturas) miniaturas.push_back(m);
  }
};

class Vista {
 public:
  virtual ~Vista() = default;
  // Redesenha só o que está sujo.
  virtual void redesenhar(const Sujas& s) = 0;
  // A agulha e o mostrador de posição; `seguir` só durante a reprodução.
  virtual void posicionarAgulha(double casa, bool seguir) = 0;
  virtual void mostrarTocando(bool tocando) = 0;
  virtual void desenharMedidor(double fracao) = 0;
  // Os medidores do mixer (chave da faixa ou "mestre-v", fração da altura), a cada quadro
  // enquanto a aba Mixer está à vista.
  virtual void desenharMedidoresMixer(const std::vector<std::pair<std::string, double>>& /*fracoes*/) {}
  virtual void mostrarAviso(const std::string& txt) = 0;
  virtual void esconderAviso() = 0;
  // Pede um quadro de animação (a oficina já evitou pedidos repetidos).
  virtual void pedirQuadro() = 0;
  // Ao vivo, a cada quadro enquanto toca: o progresso dos slots e o pulso da batida.
  virtual void animarVivo(double /*casa*/) {}
  // O diálogo de relatório; `progresso` < 0 esconde a barra.
  virtual void mostrarRelatorio(const std::string& titulo, const std::string& texto, double progresso) = 0;
  virtual void fecharRelatorio() = 0;
  // O diálogo de salvar, com o nome proposto; vazio quando cancelado.
  virtual std::optional<std::string> escolherOndeSalvar(const std::string& nomeProposto) = 0;
  // O arquivo foi escrito ali (a pasta vira a proposta do próximo diálogo); uma escrita que
  // falhou não chega aqui.
  virtual void salvoEm(const std::string& /*caminho*/) {}
};

}  // namespace velmo::oficina
