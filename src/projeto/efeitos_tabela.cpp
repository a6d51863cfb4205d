#include "projeto/efeitos_tabela.h"

namespace velmo {

namespace {
ParamEfeito n(const char* nome, double padrao, double min, double max, double passo, const char* unidade) {
  ParamEfeito p;
  p.nome = nome;
  p.padrao = padrao;
  p.min = min;
  p.max = max;
  p.passo = passo;
  p.unidade = unidade;
  return p;
}
ParamEfeito e(const char* nome, const char* padrao, std::vector<std::string> opcoes) {
  ParamEfeito p;
  p.nome = nome;
  p.escolha = true;
  p.padraoTexto = padrao;
  p.opcoes = std::move(opcoes);
  return p;
}
}  // namespace

const std::vector<TipoEfeito> EFEITOS = {
    {"eq", "EQ", "Channel EQ / EQ Eight",
     {n("corte", 20, 20, 500, 1, "Hz"), n("grave", 0, -15, 15, 0.5, "dB"), n("medioHz", 1000, 200, 6000, 10, "Hz"),
      n("medio", 0, -15, 15, 0.5, "dB"), n("agudo", 0, -15, 15, 0.5, "dB")}},
    {"comp", "Compressor", "Compressor / Glue",
     {n("limiar", -18, -50, 0, 0.5, "dB"), n("razao", 4, 1, 20, 0.5, ":1"), n("ataque", 10, 0.5, 100, 0.5, "ms"),
      n("soltura", 120, 20, 800, 5, "ms"), n("ganho", 3, 0, 24, 0.5, "dB")}},
    {"filtro", "Filtro", "Auto Filter",
     {e("tipo", "passa-baixa", {"passa-baixa", "passa-alta", "passa-banda"}), n("freq", 8000, 40, 18000, 10, "Hz"),
      n("reso", 1, 0.5, 15, 0.1, ""), n("lfo", 0, 0, 1, 0.01, ""),
      e("ritmo", "1", {"1/4", "1/2", "1", "2", "4", "8", "16"})}},
    {"satur", "Saturador", "Saturator / Overdrive",
     {n("drive", 6, 0, 30, 0.5, "dB"), n("mix", 1, 0, 1, 0.01, ""), n("saida", -3, -24, 6, 0.5, "dB")}},
    {"eco", "Delay", "Echo / Delay",
     {e("tempo", "3/16", {"1/16", "1/8", "3/16", "1/4", "3/8", "1/2"}), n("volta", 0.4, 0, 0.92, 0.01, ""),
      n("cor", 3000, 300, 12000, 50, "Hz"), n("mix", 0.25, 0, 1, 0.01, "")}},
    {"reverb", "Reverb", "Reverb / Hybrid Reverb",
     {n("tamanho", 2.2, 0.3, 8, 0.1, "s"), n("brilho", 6000, 800, 16000, 100, "Hz"), n("mix", 0.25, 0, 1, 0.01, "")}},
    {"utility", "Utility", "Utility",
     {n("ganho", 0, -36, 12, 0.5, "dB"), n("largura", 1, 0, 2, 0.01, ""), n("pan", 0, -1, 1, 0.01, "")}},
    {"limite", "Limitador", "Limiter", {n("teto", -0.3, -12, 0, 0.1, "dB"), n("ganho", 0, 0, 18, 0.5, "dB")}},
};

const TipoEfeito* tipoEfeito(const std::string& tipo) {
  for (auto& t : EFEITOS)
    if (t.tipo == tipo) return &t;
  return nullptr;
}

const ParamEfeito* paramEfeito(const std::string& tipo, const std::string& nome) {
  auto* t = tipoEfeito(tipo);
  if (!t) return nullptr;
  for (auto& p : t->p)
    if (p.nome == nome) return &p;
  return nullptr;
}

Params valorPadrao(const std::string& tipo) {
  Params r;
  if (auto* t = tipoEfeito(tipo))
    for (auto& p : t->p) {
      if (p.escolha)
        r.emplace_back(p.nome, p.padraoTexto);
      else
        r.emplace_back(p.nome, p.padrao);
    }
  return r;
}

Efeito efeitoNovo(const std::string& tipo) {
  Efeito e;
  e.id = novoId("e");
  e.tipo = tipo;
  e.liga = true;
  e.p = valorPadrao(tipo);
  return e;
}

}  // namespace velmo
