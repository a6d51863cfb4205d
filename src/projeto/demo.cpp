#include "projeto/demo.h"

#include "projeto/efeitos_tabela.h"
#include "projeto/sons.h"

namespace velmo {

namespace {

// x forte, o fraco, ponto desligado.
std::vector<int> passos(const char* s) {
  std::vector<int> v(PASSOS, 0);
  for (int i = 0; i < PASSOS && s[i]; ++i) v[i] = s[i] == 'x' ? 1 : s[i] == 'o' ? 2 : 0;
  return v;
}

Padrao padrao(const char* kick, const char* clap, const char* hat, const char* aberto, const char* perc) {
  const char* linhas[] = {kick, clap, hat, aberto, perc};
  Padrao p;
  for (size_t i = 0; i < VOZES.size(); ++i) p.vozes.emplace_back(VOZES[i].id, passos(linhas[i]));
  return p;
}

const char* NADA = "................";

Clipe clipe(int ini, int comp) {
  Clipe c;
  c.id = novoId("c");
  c.ini = ini;
  c.comp = comp;
  return c;
}

Clipe clipeNotas(int ini, int comp, const std::vector<Nota>& notas) {
  Clipe c = clipe(ini, comp);
  c.len = 4;
  c.notas = notas;
  return c;
}

Nota nota(int p, int t, int d, double v) {
  Nota n;
  n.p = p;
  n.t = t;
  n.d = d;
  n.v = v;
  return n;
}

Efeito efeito(const char* tipo, std::initializer_list<std::pair<const char*, ValorParam>> mudancas) {
  Efeito e = efeitoNovo(tipo);
  for (auto& [k, v] : mudancas) definirParam(e.p, k, v);
  return e;
}

}  // namespace

Projeto projetoDemo() {
  Projeto p;
  p.nome = "Demo Velmo";
  p.bpm = 124;
  p.tom = Tom{};
  p.compassos = 48;
  p.mestre = 0.85;
  p.loop.ini = 24;
  p.loop.fim = 32;
  p.loop.ligado = false;
  p.secoes = {{"Intro", 0, 8}, {"Groove", 8, 8}, {"Break", 16, 8}, {"Drop", 24, 16}, {"Outro", 40, 8}};

  const Padrao limpo = padrao("x...x...x...x...", NADA, "..x...x...x...x.", NADA, NADA);
  const Padrao groove = padrao("x...x...x...x...", "....x.......x...", "..xo..xo..xo..xo", NADA, NADA);
  const Padrao semKick = padrao(NADA, "....x.......x...", "..o...o...o...o.", NADA, NADA);
  const Padrao cheio =
      padrao("x...x...x...x...", "....x.......x...", "..xo..xo..xo..xo", "..x.......x.....", ".....o.x.....o.x");

  // Bateria
  Faixa bateria = faixaNova("bateria", 0);
  bateria.rev = 0.06;
  bateria.som->tom = 0;
  bateria.som->decai = 1;
  bateria.som->swing = 18;
  struct {
    int ini, comp;
    const Padrao* pd;
  } blocos[] = {{0, 8, &limpo}, {8, 8, &groove}, {16, 8, &semKick}, {24, 16, &cheio}, {40, 8, &limpo}};
  for (auto& b : blocos) {
    Clipe c = clipe(b.ini, b.comp);
    c.padrao = *b.pd;
    bateria.clipes.push_back(std::move(c));
  }
  bateria.efeitos = std::vector<Efeito>{
      efeito("eq", {{"corte", 30.0}}),
      efeito("comp", {{"limiar", -14.0}, {"razao", 3.0}, {"ataque", 20.0}, {"ganho", 2.0}}),
  };

  // Baixo
  Faixa baixo = faixaNova("synth", 2);
  baixo.duck = 0.8;
  std::vector<Nota> notasBaixo;
  const int raizes[] = {33, 29, 31, 28};
  for (int b = 0; b < 4; ++b)
    for (int q = 0; q < 4; ++q) {
      notasBaixo.push_back(nota(raizes[b], b * 16 + q * 4 + 2, 1, 0.95));
      notasBaixo.push_back(nota(raizes[b], b * 16 + q * 4 + 3, 1, 0.7));
    }
  baixo.clipes = {clipeNotas(8, 8, notasBaixo), clipeNotas(24, 16, notasBaixo)};
  baixo.efeitos = std::vector<Efeito>{
      efeito("eq", {{"corte", 35.0}, {"medio", -3.0}, {"medioHz", 350.0}}),
      efeito("satur", {{"drive", 8.0}, {"mix", 0.6}, {"saida", -4.0}}),
  };

  const int acordes[4][3] = {{57, 60, 64}, {57, 60, 65}, {55, 59, 62}, {55, 59, 64}};

  // Stab
  Faixa stab = faixaNova("synth", 4);
  stab.nome = "Stab";
  stab.som = somDoPreset("stab");
  stab.rev = 0.22;
  stab.eco = 0.18;
  stab.duck = 0.5;
  stab.vol = 0.7;
  std::vector<Nota> notasStab;
  for (int b = 0; b < 4; ++b)
    for (int passo : {3, 10})
      for (int n : acordes[b]) notasStab.push_back(nota(n, b * 16 + passo, 2, 0.85));
  stab.clipes = {clipeNotas(24, 16, notasStab)};
  Efeito filtro = efeito("filtro", {{"freq", 2400.0}, {"reso", 3.0}, {"lfo", 0.2}, {"ritmo", std::string("4")}});
  std::string chaveFiltro = "fx:" + filtro.id + ":freq";
  stab.efeitos = std::vector<Efeito>{filtro};
  stab.autos = Autos{{chaveFiltro, {{384, 0.33}, {512, 0.85}}}};
  stab.autoVer = chaveFiltro;
  stab.autoAberta = true;

  // Pad
  Faixa pad = faixaNova("synth", 6);
  pad.nome = "Pad";
  pad.som = somDoPreset("pad");
  pad.rev = 0.45;
  pad.duck = 0.6;
  pad.vol = 0.75;
  std::vector<Nota> notasPad;
  for (int b = 0; b < 4; ++b)
    for (int n : acordes[b]) notasPad.push_back(nota(n, b * 16, 16, 0.8));
  pad.clipes = {clipeNotas(16, 8, notasPad), clipeNotas(24, 16, notasPad)};
  pad.autos = Autos{{"vol", {{256, 0.35}, {383, 0.9}, {384, 0.6}}}};
  pad.autoVer = "vol";

  Faixa audio = faixaNova("audio", 3);

  p.faixas = {std::move(bateria), std::move(baixo), std::move(stab), std::move(pad), std::move(audio)};
  return p;
}

}  // namespace velmo
