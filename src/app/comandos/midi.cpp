// velmo midi: as notas e batidas do arranjo num Standard MIDI File.
#include <iostream>

#include "comando.h"
#include "motor/midi.h"
#include "projeto/arquivo.h"

namespace velmo::app {

bool carregarProjeto(const std::string& entrada, Projeto& p, Amostras& am, std::string& erro);

namespace {

int midiCmd(const Args& a) {
  auto pos = posicionais(a, {});
  std::string saida = opcao(a, "-o");
  if (pos.size() != 1 || saida.empty()) return falha("uso: velmo midi ENTRADA -o SAIDA.mid");
  Projeto p;
  Amostras am;
  std::string erro;
  if (!carregarProjeto(pos[0], p, am, erro)) return falha(erro);
  Bytes b = midi(p);
  erro = escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  size_t trilhas = size_t(b[10]) << 8 | b[11];
  std::cout << Json{{"arquivo", saida}, {"bytes", b.size()}, {"trilhas", trilhas}}.dump(2) << "\n";
  return 0;
}

Registro r("midi", "midi ENTRADA -o SAIDA.mid         o arranjo em Standard MIDI File", &midiCmd);

}  // namespace
}  // namespace velmo::app
