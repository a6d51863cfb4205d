#include "compat/stems.h"

#include <stdexcept>

#include "compat/nomes.h"
#include "compat/zip.h"

namespace velmo {

double duracaoMusica(const Projeto& p) { return p.compassos * 240.0 / p.bpm; }

Projeto copiaSolo(const Projeto& p, size_t k) {
  Projeto c = p;
  for (size_t i = 0; i < c.faixas.size(); ++i) {
    c.faixas[i].solo = (i == k);
    c.faixas[i].mudo = false;
  }
  return c;
}

std::vector<size_t> faixasDosStems(const Projeto& p) {
  std::vector<size_t> r;
  for (size_t i = 0; i < p.faixas.size(); ++i)
    if (!p.faixas[i].clipes.empty()) r.push_back(i);
  return r;
}

Bytes stems(const Projeto& p, const Amostras& amostras, const Renderizador& r,
            const ProgressoStems& aoAndar) {
  const auto faixas = faixasDosStems(p);
  const double seg = duracaoMusica(p);
  EscritorZip z;
  // Uma estimativa do tamanho final evita realocar (e copiar) o arquivo a cada stem.
  z.reservar(size_t(faixas.size()) * (size_t(seg * 44100.0 + 1) * 4 + 200) + 22);
  for (size_t i = 0; i < faixas.size(); ++i) {
    const Faixa& f = p.faixas[faixas[i]];
    if (aoAndar) aoAndar(i, faixas.size(), f.nome);
    Bytes arquivo;
    {
      grafo::BufferPtr buf = r.renderizar(copiaSolo(p, faixas[i]), amostras);
      if (!buf) throw std::runtime_error("o render não devolveu áudio");
      arquivo = r.wav(*buf, seg);
    }
    z.adicionar(nomeStem(i + 1, f.nome), arquivo);
  }
  return z.terminar();
}

}  // namespace velmo
