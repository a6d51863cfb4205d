// velmo gerar: uma batida para uma seção ou notas no tom, em JSON.
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "comando.h"
#include "ia/geracao.h"
#include "projeto/musica.h"
#include "projeto/projeto.h"

namespace velmo::app {
namespace {

constexpr const char* USO =
    "uso: velmo gerar batida [SECAO] [--semente N] | velmo gerar notas PAPEL RAIZ MODO [LEN] [--semente N]";

// Raiz como número 0–11 ou nome ("A", "Lá", "C#", "Dó#").
bool raizDe(const std::string& s, int& raiz) {
  long long n = 0;
  if (inteiroDe(s, n)) {
    if (n < 0 || n > 11) return false;
    raiz = int(n);
    return true;
  }
  for (int i = 0; i < 12; ++i)
    if (s == NOMES[size_t(i)] || s == NOMES_PT[size_t(i)]) {
      raiz = i;
      return true;
    }
  return false;
}

int gerar(const Args& a) {
  const auto pos = posicionais(a, {"--semente"});
  if (pos.empty()) return falha(USO);
  ia::Aleatorio rnd = ia::aleatorioPadrao();
  if (temOpcao(a, "--semente")) {
    long long s = 0;
    if (!inteiroDe(opcao(a, "--semente"), s)) return falha("--semente precisa ser um número inteiro.");
    rnd = ia::aleatorioComSemente(uint64_t(s));
  }

  if (pos[0] == "batida") {
    if (pos.size() > 2) return falha(USO);
    const auto padrao = ia::gerarBatida(pos.size() == 2 ? pos[1] : "Groove", rnd);
    Json j = Json::object();
    for (const auto& [voz, passos] : padrao.vozes) j[voz] = passos;
    std::cout << j.dump() << "\n";
    return 0;
  }
  if (pos[0] == "notas") {
    if (pos.size() < 4 || pos.size() > 5) return falha(USO);
    Tom tom;
    if (!raizDe(pos[2], tom.raiz)) return falha("RAIZ precisa ser de 0 a 11 (0 = Dó) ou um nome de nota.");
    const auto modo = deNome<ModoEscala>(pos[3]);
    if (!modo) return falha("MODO precisa ser menor ou maior.");
    tom.modo = *modo;
    long long len = 4;
    if (pos.size() == 5 && (!inteiroDe(pos[4], len) || len < 1 || len > 512))
      return falha("LEN precisa ser um número de compassos de 1 a 512.");
    const auto notas = ia::gerarNotas(pos[1], tom, int(len), rnd);
    Json j = Json::array();
    for (const auto& n : notas)
      j.push_back({{"p", n.p}, {"t", numero(n.t)}, {"d", numero(n.d)}, {"v", numero(n.vel())}});
    std::cout << j.dump() << "\n";
    return 0;
  }
  return falha(USO);
}

Registro r("gerar", "gerar batida [SECAO] | gerar notas PAPEL RAIZ MODO [LEN]  [--semente N]", &gerar);

}  // namespace
}  // namespace velmo::app
