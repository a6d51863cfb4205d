#include "compat/motor_ligado.h"

#include "projeto/arquivo.h"
#include "projeto/demo.h"

#include "grafo/grafo.h"
#include "motor/render.h"
#include "motor/wav.h"

namespace velmo {

std::optional<Renderizador> renderizadorDoMotor() {
  Renderizador r;
  r.renderizar = [](const Projeto& p, const Amostras& a) { return renderizar(p, a); };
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
  for (auto& s : lido.amostras) {
    auto a = std::make_shared<Amostra>();
    a->id = s.id;
    a->nome = s.nome;
    a->bytes = s.bytes;
    // Um áudio que não decodifica fica sem buffer: seus clipes saem em silêncio.
    if (s.bytes) a->buffer = grafo::decodificar(*s.bytes).buffer;
    c.amostras.inserir(std::move(a));
  }
  return c;
}

}  // namespace velmo
