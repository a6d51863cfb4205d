// velmo importar-midi ARQUIVO.mid [--em PROJETO.velmodaw] -o SAIDA.velmodaw
#include <iostream>

#include "comando.h"
#include "compat/midi.h"
#include "sistema/motor_ligado.h"
#include "projeto/arquivo.h"

namespace velmo::app {
namespace {

int importarMidiCmd(const Args& a) {
  auto pos = posicionais(a, {"-o", "--em"});
  const std::string saida = opcao(a, "-o");
  if (pos.size() != 1 || saida.empty())
    return falha("uso: velmo importar-midi ARQUIVO.mid [--em PROJETO.velmodaw] -o SAIDA.velmodaw");
  ProjetoCarregado c;
  const std::string em = opcao(a, "--em");
  if (em.empty()) {
    c.projeto = projetoVazio();
  } else {
    try {
      c = carregarEntrada(em);
    } catch (const std::exception& e) {
      return falha(e.what());
    }
  }
  std::string erro;
  auto texto = lerArquivo(pos[0], &erro);
  if (!texto) return falha("Não consegui abrir " + pos[0] + ": " + erro);
  Historia historia;
  const ResultadoImportacao r = importarMidi(c.projeto, historia, Bytes(texto->begin(), texto->end()));
  if (!r.ok) return falha(r.mensagem);
  std::cerr << r.mensagem << std::endl;
  erro = escreverArquivoAtomico(saida, arquivoProjeto(c.projeto, c.amostras));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  Json faixas = Json::array();
  for (auto& f : c.projeto.faixas) faixas.push_back({{"nome", f.nome}, {"tipo", f.tipo}, {"clipes", f.clipes.size()}});
  std::cout << Json{{"arquivo", saida}, {"compassos", c.projeto.compassos}, {"faixas", faixas}}.dump(2) << "\n";
  return 0;
}

Registro r("importar-midi",
           "importar-midi ARQUIVO.mid [--em PROJETO.velmodaw] -o SAIDA.velmodaw   trilhas do MIDI no projeto",
           &importarMidiCmd);

}  // namespace
}  // namespace velmo::app
