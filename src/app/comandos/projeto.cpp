// velmo demo / velmo info: o projeto pela linha de comando.
#include <iostream>

#include "comando.h"
#include "projeto/amostras.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

namespace velmo::app {
namespace {

int demo(const Args& a) {
  std::string saida = opcao(a, "-o");
  if (saida.empty()) return falha("uso: velmo demo -o ARQUIVO.velmodaw");
  Amostras vazio;
  std::string erro = escreverArquivoAtomico(saida, arquivoProjeto(projetoDemo(), vazio));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  return 0;
}

int info(const Args& a) {
  auto pos = posicionais(a, {});
  if (pos.size() != 1) return falha("uso: velmo info ARQUIVO.velmodaw");
  std::string erro;
  auto texto = lerArquivo(pos[0], &erro);
  if (!texto) return falha("Não consegui abrir " + pos[0] + ": " + erro);
  ArquivoLido lido;
  try {
    lido = lerArquivoProjeto(*texto);
  } catch (const ErroProjeto& e) {
    return falha(e.what());
  }
  const Projeto& p = lido.projeto;
  Json j = Json::object();
  j["nome"] = p.nome;
  j["bpm"] = numero(p.bpm);
  j["tom"] = {{"raiz", p.tom.raiz}, {"modo", textoDe(p.tom.modo)}};
  j["compassos"] = p.compassos;
  Json faixas = Json::array();
  for (auto& f : p.faixas) {
    size_t notas = 0;
    for (auto& c : f.clipes)
      if (c.notas) notas += c.notas->size();
    Json efeitos = Json::array(), autos = Json::array();
    if (f.efeitos)
      for (auto& e : *f.efeitos) efeitos.push_back(e.tipo);
    if (f.autos)
      for (auto& [k, _] : *f.autos) autos.push_back(k);
    faixas.push_back({{"nome", f.nome},
                      {"tipo", f.tipo},
                      {"clipes", f.clipes.size()},
                      {"notas", notas},
                      {"efeitos", efeitos},
                      {"autos", autos}});
  }
  j["faixas"] = std::move(faixas);
  Json amostras = Json::array();
  for (auto& s : lido.amostras) amostras.push_back({{"id", s.id}, {"nome", s.nome}, {"bytes", s.bytes->size()}});
  j["amostras"] = std::move(amostras);
  std::cout << j.dump(2) << "\n";
  return 0;
}

Registro r1("demo", "demo -o ARQUIVO.velmodaw          grava o projeto demo", &demo);
Registro r2("info", "info ARQUIVO.velmodaw             resumo do projeto em JSON", &info);

}  // namespace
}  // namespace velmo::app
