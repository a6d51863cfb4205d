#include "oficina/salvamento.h"

#include <filesystem>

namespace velmo::oficina {

std::string avisoDoSalvamento(Salvamento& s, bool gravou, const std::string& motivo) {
  if (gravou) {
    if (!s.falhando) return {};
    s.falhando = false;
    return "O salvamento automático voltou a funcionar; o projeto está guardado.";
  }
  if (s.falhando) return {};
  s.falhando = true;
  return "O salvamento automático falhou (" + (motivo.empty() ? std::string("erro do banco local") : motivo) +
         "): as mudanças de agora não estão guardadas. Salve o projeto num arquivo.";
}

std::string guardarRegistroIlegivel(Armazem& armazem, Salvamento& s) {
  const auto copia = armazem.guardarAparte();
  if (!copia) {
    s.desligado = true;
    return "Não consegui ler o projeto salvo nem guardar uma cópia dele; comecei pela demo. O salvamento "
           "automático fica desligado nesta sessão para não apagá-lo (" +
           armazem.caminho() + ").";
  }
  const std::string nome = std::filesystem::path(armazem.caminho()).filename().string();
  return "Não consegui ler o projeto salvo; comecei pela demo. Uma cópia dele ficou em " + *copia +
         ": para recuperá-lo, feche a Velmo DAW e troque " + nome + " por essa cópia (com o mesmo nome).";
}

}  // namespace velmo::oficina
