#include "oficina/esticar.h"

#include <algorithm>

#include "oficina/oficina.h"

namespace velmo::oficina {

bool esticando(const Oficina& of) { return !of.esticar.pedidos.empty(); }

int aquecerWarps(Oficina& of) {
  const Esticar& esticar = of.audio().esticar;
  if (!esticar.preparar || !esticar.guardar || !of.est.temProjeto) return 0;
  auto& pedidos = of.esticar.pedidos;
  int novos = 0;
  for (auto& w : motor::warpsNecessarios(of.est.p)) {
    const bool jaPedido = std::any_of(pedidos.begin(), pedidos.end(), [&](const auto& e) {
      const auto& q = e.pedido;
      return q.amostra == w.amostra && q.modo == w.modo && q.r == w.r && q.bpmOrig == w.bpmOrig && q.origem == w.origem;
    });
    auto a = of.est.amostras.por(w.amostra);
    if (jaPedido || !a || !a->buffer) continue;
    auto fazer = esticar.preparar(*a, w.modo, w.r, w.bpmOrig, w.origem);
    if (!fazer) continue;
    // O áudio que foi esticado: outro com o mesmo id (projeto trocado) não recebe o resultado.
    grafo::BufferPtr fonte = a->buffer;
    auto resultado = std::make_shared<grafo::BufferPtr>();
    Tarefa t;
    t.trabalho = [fazer = std::move(fazer), resultado](Trabalho&) { *resultado = fazer(); };
    t.aoTerminar = [&of, w, fonte, resultado](Trabalho& tr) {
      auto& lista = of.esticar.pedidos;
      std::erase_if(lista, [&](const auto& e) { return e.trabalho.get() == &tr; });
      if (!tr.erro().empty()) {
        of.aviso("Não foi possível esticar o áudio: " + tr.erro());
        return;
      }
      auto am = of.est.amostras.por(w.amostra);
      if (am && *resultado && am->buffer == fonte) {
        of.audio().esticar.guardar(*am, w.modo, w.r, w.bpmOrig, w.origem, *resultado);
        // O aviso de uma importação (andamento e tom do arquivo) vale mais que este.
        const bool avisoDaImportacao = of.avisoVisivel() && of.textoAviso() == of.importacao.avisoFinal;
        if (!avisoDaImportacao) of.aviso(MSG_ESTICADO);
      }
    };
    pedidos.push_back({w, of.trabalhos().rodar(std::move(t))});
    ++novos;
  }
  return novos;
}

}  // namespace velmo::oficina
