#pragma once
// Um grafo descrito em JSON (o formato de casos da ferramenta de referência): buffers e
// seus geradores, nós, ligações, automação, suspensões e repetições. Serve ao comando
// `velmo grafo` e aos testes que comparam com os renders de referência.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "grafo/grafo.h"

namespace velmo::grafo {

// Limites de um caso, muito acima dos casos de teste e de referência (menos de 100 nós,
// segundos de áudio): além deles o caso é recusado antes de ocupar a memória.
inline constexpr int MAX_NOS_CASO = 20000;
// Amostras (frames × canais) do render e, somados, de buffers, curvas e linhas de atraso:
// 30 min em estéreo a 44,1 kHz.
inline constexpr double MAX_AMOSTRAS_CASO = 44100.0 * 60 * 30 * 2;

struct ErroCaso : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Caso {
 public:
  // Lê o texto JSON; lança ErroCaso nomeando o que está errado.
  static Caso ler(const std::string& texto);
  ~Caso();
  Caso(Caso&&) noexcept;
  Caso& operator=(Caso&&) noexcept;

  double taxa() const;
  int canais() const;
  size_t frames() const;

  // Monta o grafo inicial em `ctx` (buffers, nós, repetições, ligações, automação).
  void montar(Contexto& ctx);
  // Suspensões: o tempo pedido de cada uma e a aplicação do seu bloco.
  size_t numSuspensoes() const;
  double tempoSuspensao(size_t i) const;
  uint64_t frameSuspensao(size_t i) const;  // o limite de quantum em que ela acontece
  void aplicarSuspensao(size_t i);

  // Renderiza no contexto offline (com as suspensões).
  BufferPtr renderizar(const std::function<void(double)>& progresso = {});

  struct Dados;

 private:
  Caso();
  std::unique_ptr<Dados> d_;
};

// O WAV float de 32 bits do áudio, na memória (para a escrita atômica). Lança ErroGrafo.
std::vector<uint8_t> wavFloat(const BufferAudio& b);

}  // namespace velmo::grafo
