#pragma once
// O modo Ao vivo: a grade de slots (uma coluna por faixa, `Faixa::vivo`) e cenas (as
// linhas) no lugar do arranjo. Um lançamento entra na próxima linha de compasso do motor;
// com o ● ligado, o que se tocou vira clipes no arranjo quando o transporte para.
#include <optional>
#include <string>
#include <vector>

#include "motor/agenda.h"
#include "projeto/amostras.h"
#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

constexpr int MAX_SLOTS = 12;

struct EstadoAoVivo {
  std::string assinatura;  // o que tocava e o que esperava no último quadro
};

// O slot cheio da linha `i` da faixa, ou nulo (vazio ou fora da coluna).
const Clipe* slotEm(const Faixa& f, int i);
// Linhas de slots da grade: sempre ao menos 4 e uma vazia sob a coluna mais longa, até 12.
int linhasVivo(const Projeto& p);
// Enche os slots com cópias dos clipes do arranjo que ainda não têm slot de mesmo material;
// devolve quantas cópias entraram.
int trazerDoArranjo(Projeto& p);
// "Batida", "{n} notas" ou o nome da amostra ("áudio" quando ela falta).
std::string nomeSlot(const Faixa& f, const Clipe& c, const Amostras& amostras);

void alternarVivo(Oficina& of);
// Linha `i` da faixa na próxima linha de compasso; nada (ou slot vazio) para a faixa.
void lancarSlot(Oficina& of, const std::string& fid, std::optional<int> i);
void lancarCena(Oficina& of, int i);
void pararTodas(Oficina& of);
// Clique duplo num slot vazio.
void criarSlot(Oficina& of, const std::string& fid, int i);
// Clique no nome: o editor passa a editar o slot.
void selecionarSlot(Oficina& of, const std::string& fid, const std::string& id);

// O que a grade mostra de um slot cheio.
struct VistaSlot {
  bool tocando = false, naFila = false, selecionado = false;
  double progresso = 0;  // 0..1 dentro do ciclo do clipe, enquanto toca
};
VistaSlot vistaSlot(const Oficina& of, const Faixa& f, const Clipe& slot, double pos);
// O mesmo com o estado do motor já lido (uma leitura por pintura, não uma por célula).
VistaSlot vistaSlot(const Oficina& of, const std::optional<EstadoVivo>& e, const Faixa& f, const Clipe& slot,
                    double pos);
// O estado do vivo no motor (nada fora do modo ou sem motor).
std::optional<EstadoVivo> estadoVivo(const Oficina& of);
// A cada quadro enquanto toca: redesenha a grade só quando lançamentos ou paradas entraram.
void atualizarVivo(Oficina& of, double pos);

// Escreve a apresentação no arranjo a partir do compasso do cursor; devolve quantos
// clipes foram feitos. `fimCasa`: o passo em que o transporte parou.
int vivoParaArranjo(Oficina& of, const std::vector<EstadoVivo::Registro>& log, int fimCasa);

}  // namespace velmo::oficina
