// velmo importar ENTRADA AUDIO... [--compasso N] [--faixa N] -o SAIDA.velmodaw
// A mesma importação da janela (lugar, palpite do andamento, detecção, warp), em lote:
// os arquivos entram na ordem, todos no mesmo destino, como num soltar.
#include <iostream>

#include "comando.h"
#include "grafo/grafo.h"
#include "motor/wav.h"
#include "oficina/importar.h"
#include "projeto/arquivo.h"
#include "sistema/motor_ligado.h"

namespace velmo::app {
namespace {

constexpr const char* USO = "uso: velmo importar ENTRADA AUDIO... [--compasso N] [--faixa N] -o SAIDA.velmodaw";

int importarCmd(const Args& a) {
  const auto pos = posicionais(a, {"-o", "--compasso", "--faixa"});
  const std::string saida = opcao(a, "-o");
  if (pos.size() < 2 || saida.empty()) return falha(USO);
  long long compasso = 0, faixa = -1;
  if (temOpcao(a, "--compasso") && (!inteiroDe(opcao(a, "--compasso"), compasso) || compasso < 0))
    return falha("--compasso precisa de um número inteiro, contado de 0.");
  if (temOpcao(a, "--faixa") && (!inteiroDe(opcao(a, "--faixa"), faixa) || faixa < 0))
    return falha("--faixa precisa de um número inteiro, contado de 0.");

  ProjetoCarregado c;
  try {
    c = carregarEntrada(pos[0]);
  } catch (const std::exception& e) {
    return falha(e.what());
  }
  oficina::AlvoAudio alvo;
  alvo.ini = int(std::min<long long>(compasso, 1 << 20));
  if (faixa >= 0) {
    if (size_t(faixa) >= c.projeto.faixas.size())
      return falha("O projeto tem " + std::to_string(c.projeto.faixas.size()) + " faixas (de 0 a " +
                   std::to_string(int(c.projeto.faixas.size()) - 1) + "); não há a faixa " +
                   std::to_string(faixa) + ".");
    alvo.f = c.projeto.faixas[size_t(faixa)].id;
  }

  const oficina::Decodificador decodificar = [](const Bytes& b) { return grafo::decodificar(b); };
  const oficina::CalcularPicos picos = [](const grafo::BufferAudio& b) {
    return std::make_shared<const std::vector<float>>(velmo::picos(b));
  };
  Json clipes = Json::array();
  for (size_t i = 1; i < pos.size(); ++i) {
    std::cerr << "Analisando " << oficina::nomeDoAudio(pos[i]) << "…" << std::endl;
    oficina::AudioLido lido = oficina::lerAudio(pos[i], decodificar, picos);
    if (!lido.amostra) return falha(pos[i] + ": " + oficina::MSG_NAO_LI_AUDIO + " (" + lido.detalhe + ")");
    oficina::ouvirAudio(lido, oficina::ouvirParaClipe());
    lido.amostra->id = novoId("a");
    c.amostras.inserir(lido.amostra);
    const auto r = oficina::colocarClipe(c.projeto, lido, alvo);
    std::cerr << oficina::mensagemClipe(lido.amostra->nome, r.palpite, lido.tom, c.projeto.tom) << std::endl;
    int fi = 0;
    while (c.projeto.faixas[size_t(fi)].id != r.faixa) ++fi;
    for (const auto& k : c.projeto.faixas[size_t(fi)].clipes)
      if (k.id == r.clipe)
        clipes.push_back({{"arquivo", pos[i]},
                          {"faixa", fi},
                          {"compasso", k.ini},
                          {"compassos", k.comp},
                          {"bpmOrig", *k.bpmOrig},
                          {"como", r.palpite.certeza},
                          {"warp", textoDe(*k.warp)},
                          {"repetir", *k.repetir}});
  }
  const std::string erro = escreverArquivoAtomico(saida, arquivoProjeto(c.projeto, c.amostras));
  if (!erro.empty()) return falha("Não consegui salvar: " + erro);
  std::cout << Json{{"arquivo", saida}, {"compassos", c.projeto.compassos}, {"clipes", clipes}}.dump(2) << "\n";
  return 0;
}

Registro r("importar",
           "importar ENTRADA AUDIO... [--compasso N] [--faixa N] -o SAIDA.velmodaw   áudio como clipes no projeto "
           "(ENTRADA: demo ou .velmodaw; compasso e faixa contados de 0)",
           &importarCmd);

}  // namespace
}  // namespace velmo::app
