#pragma once
// A biblioteca "Sons Velmo" no espaço de trabalho: o índice (pedido uma vez; depois de
// falhar, não de novo até reiniciar), o cache dos arquivos baixados e o uso de um som:
// batida numa voz da bateria, som com nota num sampler, o resto como clipe de áudio
// (riser e varredura terminam onde começa um Drop).
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;
struct EstadoServico;

struct EstadoSons {
  Json bib;  // nulo até carregar
  bool erro = false;
  std::string cat = "kicks";
  std::map<std::string, AmostraPtr> cache;  // arquivo → amostra baixada e decodificada
};

// O registro do som com esse `arquivo`, ou nulo.
const Json* somDoArquivo(const EstadoSons& s, const std::string& arquivo);

// Onde o som caiu: a raia (faixa e compasso sob o ponteiro) ou a linha de uma voz.
struct AlvoSom {
  std::optional<std::string> faixa;
  std::optional<int> compasso;
  std::optional<std::string> voz;
};

// O compasso de um som de um tiro: o da raia; senão, para "Riser"/"Varredura", o que
// termina no Drop a partir do cursor (ou no primeiro Drop); senão o do cursor.
int compassoDoSom(const Projeto& p, const Json& som, int pos, const AlvoSom& alvo);

void carregarBiblioteca(Oficina& of, EstadoServico& s, std::function<void()> fim);
// `fim("")` em sucesso, ou a mensagem ("som não encontrado"); o projeto fica como
// estava em qualquer falha.
void usarSom(Oficina& of, EstadoServico& s, const Json& som, const AlvoSom& alvo,
             std::function<void(const std::string& erro)> fim);

}  // namespace velmo::oficina
