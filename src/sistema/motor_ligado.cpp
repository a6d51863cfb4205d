/*
 * Ties the real engine to offline rendering and to command-line loading: a Renderizador captures
 * one seed for all its renders, and `carregarEntrada` turns "demo" or a project file into a
 * project with decoded samples and warmed-up warps.
 */
#include "sistema/motor_ligado.h"

#include <iostream>
#include <random>

#include "motor/warp.h"

#include "projeto/arquivo.h"
#include "projeto/demo.h"

#include "grafo/grafo.h"
#include "motor/render.h"
#include "motor/wav.h"

namespace velmo {

// The multiply widens the first random_device draw to 64 bits before the second draw is xored in.
uint64_t sementeSorteada() { return std::random_device{}() * 0x9E3779B97F4A7C15ull ^ std::random_device{}(); }

std::optional<Renderizador> renderizadorDoMotor(std::optional<uint64_t> semente) {
  if (!semente) semente = sementeSorteada();
  Renderizador r;
  // The seed is captured by value, so every call of this `renderizar` uses the same one.
  r.renderizar = [s = *semente](const Projeto& p, const Amostras& a) {
    OpcoesRender o;
    o.semente = s;
    return renderizar(p, a, o);
  };
  r.wav = [](const grafo::BufferAudio& b, std::optional<double> corte) { return wav(b, corte); };
  return r;
}

ProjetoCarregado carregarEntrada(const std::string& entrada) {
  ProjetoCarregado c;
  if (entrada == "demo") {
    c.projeto = projetoDemo();
    return c;
  }
  std::string erro;
  auto texto = lerArquivo(entrada, &erro);
  if (!texto) throw ErroProjeto("Não consegui abrir " + entrada + ": " + erro);
  ArquivoLido lido = lerArquivoProjeto(*texto);
  c.projeto = std::move(lido.projeto);
  // Each sample keeps its id, name and raw bytes; one with no bytes gets no buffer and prints no
  // warning.
  for (auto& s : lido.amostras) {
    auto a = std::make_shared<Amostra>();
    a->id = s.id;
    a->nome = s.nome;
    a->bytes = s.bytes;
    // Um áudio que não decodifica fica sem buffer: seus clipes saem em silêncio.
    if (s.bytes) {
      auto d = grafo::decodificar(*s.bytes);
      a->buffer = d.buffer;
      if (!d.ok()) std::cerr << "Amostra \"" << s.nome << "\" não decodificou (" << d.erro << "); fica muda.\n";
    }
    c.amostras.inserir(std::move(a));
  }
  // Linha de comando: uma thread só, o aquecimento do warp pode rodar aqui.
  motor::aquecerWarps(c.projeto, c.amostras);
  return c;
}

}  // namespace velmo
