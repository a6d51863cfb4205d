#include "sistema/render_fundo.h"

#include "motor/warp.h"

namespace velmo::sistema {

oficina::Tarefa tarefaRender(Projeto p, const Amostras& amostras, OpcoesRender o,
                             std::shared_ptr<grafo::BufferPtr> saida) {
  struct Copias {
    Projeto p;
    Amostras am;
    OpcoesRender o;
  };
  auto c = std::make_shared<Copias>(Copias{std::move(p), instantaneo(amostras), std::move(o)});
  oficina::Tarefa t;
  t.trabalho = [c, saida](oficina::Trabalho& tr) {
    OpcoesRender o = c->o;
    auto externo = o.progresso;
    o.cancelar = &tr.sinalCancelar();
    o.progresso = [&tr, externo](double f) {
      tr.definirFracao(f);
      if (externo) externo(f);
    };
    // O instantâneo é só deste trabalho: o que faltar de warp se calcula aqui, fora da interface.
    motor::aquecerWarps(c->p, c->am);
    *saida = renderizar(c->p, c->am, o);
    tr.definirFracao(1);
  };
  return t;
}

}  // namespace velmo::sistema
