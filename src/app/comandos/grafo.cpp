// `velmo grafo CASO.json -o SAIDA.wav`: renderiza um grafo descrito em JSON no contexto
// offline e grava um WAV float de 32 bits.
#include <chrono>
#include <iostream>

#include "comando.h"
#include "grafo/caso.h"
#include "projeto/arquivo.h"

namespace {

int grafo(const velmo::app::Args& a) {
  using namespace velmo;
  const auto pos = app::posicionais(a, {"-o", "--saida"});
  std::string saida = app::opcao(a, "-o", app::opcao(a, "--saida"));
  if (pos.size() != 1 || saida.empty()) return app::falha("uso: velmo grafo CASO.json -o SAIDA.wav");
  std::string erroLer;
  const auto texto = lerArquivo(pos[0], &erroLer);
  if (!texto) return app::falha("Não consegui abrir " + pos[0] + ": " + erroLer + ".");
  try {
    auto caso = grafo::Caso::ler(*texto);
    const auto t0 = std::chrono::steady_clock::now();
    auto buf = caso.renderizar([](double p) { std::cerr << "renderizando: " << int(p * 100) << "%\n"; });
    const double seg = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto wav = grafo::wavFloat(*buf);
    const std::string e =
        escreverArquivoAtomico(saida, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    if (!e.empty()) return app::falha("Não consegui gravar " + saida + ": " + e + ".");
    std::cout << "{\"saida\": \"" << saida << "\", \"canais\": " << buf->numCanais() << ", \"frames\": " << buf->frames()
              << ", \"taxa\": " << buf->taxa << ", \"segundosRender\": " << seg << "}\n";
    return 0;
  } catch (const grafo::ErroCaso& e) {
    return app::falha("Caso inválido em " + pos[0] + ": " + e.what() + ".");
  } catch (const grafo::ErroGrafo& e) {
    return app::falha("Erro no grafo de " + pos[0] + ": " + e.what() + ".");
  }
}

velmo::app::Registro r("grafo", "grafo CASO.json -o SAIDA.wav  renderiza um grafo de áudio descrito em JSON", &grafo);

}  // namespace
