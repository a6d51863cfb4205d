// velmo stems ENTRADA -o SAIDA.zip: um WAV por faixa do arranjo, num ZIP.
#include <iostream>

#include "comando.h"
#include "sistema/motor_ligado.h"
#include "compat/stems.h"
#include "compat/zip.h"
#include "projeto/arquivo.h"

namespace velmo::app {
namespace {

int stemsCmd(const Args& a) {
  auto pos = posicionais(a, {"-o"});
  const std::string saida = opcao(a, "-o");
  if (pos.size() != 1 || saida.empty()) return falha("uso: velmo stems ENTRADA -o SAIDA.zip");
  auto r = renderizadorDoMotor();
  if (!r) return falha("Esta versão foi montada sem o motor de áudio: não há como renderizar os stems.");
  ProjetoCarregado c;
  try {
    c = carregarEntrada(pos[0]);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
  Bytes arquivo;
  try {
    arquivo = stems(c.projeto, c.amostras, *r, [](size_t i, size_t n, const std::string& nome) {
      std::cerr << "Stems: " << i + 1 << " de " << n << " (" << nome << ")…" << std::endl;
    });
  } catch (const std::exception& e) {
    return falha(std::string("Não consegui gerar os stems: ") + e.what());
  }
  const std::string erro =
      escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(arquivo.data()), arquivo.size()));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  Json j = {{"arquivo", saida}, {"bytes", arquivo.size()}, {"stems", faixasDosStems(c.projeto).size()},
            {"segundos", duracaoMusica(c.projeto)}};
  std::cout << j.dump(2) << "\n";
  return 0;
}

Registro r("stems", "stems ENTRADA -o SAIDA.zip        um WAV por faixa (ENTRADA: .velmodaw ou demo)", &stemsCmd);

}  // namespace
}  // namespace velmo::app
