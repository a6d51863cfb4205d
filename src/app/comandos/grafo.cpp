// `velmo grafo CASO.json -o SAIDA.wav`: renderiza um grafo descrito em JSON no contexto
// offline e grava um WAV float de 32 bits.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "comando.h"
#include "grafo/caso.h"

namespace {

int grafo(const velmo::app::Args& a) {
  using namespace velmo;
  const auto pos = app::posicionais(a, {"-o", "--saida"});
  std::string saida = app::opcao(a, "-o", app::opcao(a, "--saida"));
  if (pos.size() != 1 || saida.empty()) return app::falha("uso: velmo grafo CASO.json -o SAIDA.wav");
  std::ifstream f(pos[0], std::ios::binary);
  if (!f) return app::falha("não foi possível ler '" + pos[0] + "'");
  std::stringstream ss;
  ss << f.rdbuf();
  try {
    auto caso = grafo::Caso::ler(ss.str());
    const auto t0 = std::chrono::steady_clock::now();
    auto buf = caso.renderizar([](double p) { std::cerr << "renderizando: " << int(p * 100) << "%\n"; });
    const double seg = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (auto e = grafo::gravarWavFloat(saida, *buf); !e.empty()) return app::falha(e);
    std::cout << "{\"saida\": \"" << saida << "\", \"canais\": " << buf->numCanais() << ", \"frames\": " << buf->frames()
              << ", \"taxa\": " << buf->taxa << ", \"segundosRender\": " << seg << "}\n";
    return 0;
  } catch (const grafo::ErroCaso& e) {
    return app::falha(std::string("caso inválido: ") + e.what());
  } catch (const grafo::ErroGrafo& e) {
    return app::falha(std::string("erro no grafo: ") + e.what());
  }
}

velmo::app::Registro r("grafo", "grafo CASO.json -o SAIDA.wav  renderiza um grafo de áudio descrito em JSON", &grafo);

}  // namespace
