#pragma once
// O salvamento automático visto pelo usuário: quando ele falha (disco cheio) o usuário
// é avisado uma vez, e de novo quando volta a funcionar; um registro que não pôde ser
// lido na abertura é guardado à parte antes que o primeiro salvamento o substitua.
#include <string>

#include "projeto/armazem.h"

namespace velmo::oficina {

struct Salvamento {
  bool falhando = false;   // a última tentativa falhou (o aviso já foi dado)
  bool desligado = false;  // não salvar nesta sessão: apagaria um registro que não foi guardado
};

// Depois de cada salvamento automático: o aviso a mostrar, ou vazio.
std::string avisoDoSalvamento(Salvamento& s, bool gravou, const std::string& motivo);

// O registro salvo não pôde ser lido: guarda a cópia do banco e devolve o aviso que diz
// onde ela ficou e como recuperá-la. Sem cópia, o salvamento fica desligado.
std::string guardarRegistroIlegivel(Armazem& armazem, Salvamento& s);

}  // namespace velmo::oficina
