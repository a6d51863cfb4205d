#include "compat/motor_ligado.h"

#include "projeto/arquivo.h"
#include "projeto/demo.h"

#if __has_include("motor/render.h") && __has_include("motor/wav.h")
#define VELMO_COM_MOTOR 1
#include "motor/render.h"
#include "motor/wav.h"
#endif
#if __has_include("grafo/grafo.h")
#define VELMO_COM_DECODIFICADOR 1
#include "grafo/grafo.h"
#endif

namespace velmo {

std::optional<Renderizador> renderizadorDoMotor() {
#ifdef VELMO_COM_MOTOR
  Renderizador r;
  r.renderizar = [](const Projeto& p, const Amostras& a) { return renderizar(p, a); };
  r.wav = [](const grafo::BufferAudio& b, std::optional<double> corte) { return wav(b, corte); };
  return r;
#else
  return std::nullopt;
#endif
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
  for (auto& s : lido.amostras) {
    auto a = std::make_shared<Amostra>();
    a->id = s.id;
    a->nome = s.nome;
    a->bytes = s.bytes;
#ifdef VELMO_COM_DECODIFICADOR
    // Um áudio que não decodifica fica sem buffer: seus clipes saem em silêncio.
    if (s.bytes) a->buffer = grafo::decodificar(*s.bytes).buffer;
#endif
    c.amostras.inserir(std::move(a));
  }
  return c;
}

}  // namespace velmo
