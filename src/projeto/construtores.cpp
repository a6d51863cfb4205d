#include "projeto/projeto.h"
#include "projeto/sons.h"

namespace velmo {

Faixa faixaNova(const std::string& tipo, int n, const Json& extra) {
  Faixa f;
  f.id = novoId("f");
  // Um tipo fora da tabela vira áudio (a faixa sem instrumento), como antes.
  f.tipo = tipoFaixaDe(tipo).value_or(TipoFaixa::Audio);
  f.cor = CORES[((n % 8) + 8) % 8];
  if (f.tipo == TipoFaixa::Bateria) {
    f.nome = "Bateria";
    Som s;
    s.tom = 0;
    s.decai = 1;
    s.swing = 0;
    f.som = s;
  } else if (f.tipo == TipoFaixa::Synth) {
    f.nome = "Baixo";
    f.som = somDoPreset("baixo");
    f.duck = 0.7;
  } else if (f.tipo == TipoFaixa::Sampler) {
    f.nome = "Sampler";
    f.som = SAMPLER;
  } else {
    f.nome = "Áudio";
  }
  if (extra.is_object() && !extra.empty()) {
    Json j = paraJson(f);
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    f = faixaDeJson(j);
  }
  return f;
}

Clipe clipeNovo(const Faixa& f, int ini, int comp) {
  Clipe c;
  c.id = novoId("c");
  c.ini = ini;
  c.comp = comp;
  if (f.tipo == TipoFaixa::Bateria) {
    Padrao p;
    for (auto& v : VOZES) {
      std::vector<int> passos(PASSOS, 0);
      if (std::string(v.id) == "kick")
        for (int s : {0, 4, 8, 12}) passos[s] = 1;
      if (std::string(v.id) == "hat")
        for (int s : {2, 6, 10, 14}) passos[s] = 1;
      p.vozes.emplace_back(v.id, std::move(passos));
    }
    c.padrao = std::move(p);
  } else if (temNotas(f)) {
    c.len = std::min(4, comp);
    c.notas = std::vector<Nota>{};
  }
  return c;
}

Projeto projetoVazio() {
  Projeto p;
  p.secoes = {{"Intro", 0, 16}, {"Groove", 16, 16}, {"Break", 32, 8}, {"Drop", 40, 16}, {"Outro", 56, 8}};
  Faixa bateria = faixaNova("bateria", 0);
  bateria.clipes.push_back(clipeNovo(bateria, 0, 8));
  p.faixas.push_back(std::move(bateria));
  p.faixas.push_back(faixaNova("synth", 1));
  return p;
}

}  // namespace velmo
