// velmo ableton ENTRADA -o SAIDA.zip: o projeto como um set do Ableton Live 12.
#include <iostream>

#include "comando.h"
#include "compat/ableton.h"
#include "sistema/motor_ligado.h"
#include "projeto/arquivo.h"

namespace velmo::app {
namespace {

int abletonCmd(const Args& a) {
  auto pos = posicionais(a, {"-o"});
  const std::string saida = opcao(a, "-o");
  if (pos.size() != 1 || saida.empty()) return falha("uso: velmo ableton ENTRADA -o SAIDA.zip");
  auto r = renderizadorDoMotor();
  if (!r) return falha("Esta versão foi montada sem o motor de áudio: não há como gravar o som das faixas.");
  ProjetoCarregado c;
  try {
    c = carregarEntrada(pos[0]);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
  std::cerr << "Preparando o set do Ableton…" << std::endl;
  Bytes arquivo;
  try {
    arquivo = exportarAls(c.projeto, c.amostras, *r, [](const std::string& t) { std::cerr << t << std::endl; });
  } catch (const std::exception& e) {
    return falha(std::string("Não consegui gerar o set do Ableton: ") + e.what());
  }
  const std::string erro =
      escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(arquivo.data()), arquivo.size()));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  std::cerr << "Pronto: abra o zip e dê dois cliques no .als dentro da pasta. Precisa do Ableton Live 12." << std::endl;
  std::cout << Json{{"arquivo", saida}, {"bytes", arquivo.size()}}.dump(2) << "\n";
  return 0;
}

Registro r("ableton", "ableton ENTRADA -o SAIDA.zip      set do Ableton Live 12 (ENTRADA: .velmodaw ou demo)",
           &abletonCmd);

}  // namespace
}  // namespace velmo::app
