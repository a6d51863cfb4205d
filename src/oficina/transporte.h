#pragma once
// Tocar, parar, ir para, e o laço de quadros (agulha, mostrador e medidores enquanto toca).
#include <map>
#include <optional>
#include <string>

namespace velmo::oficina {

class Oficina;

struct EstadoTransporte {
  bool quadroPedido = false;
  std::map<std::string, double> quedas;  // queda lenta das barras de nível, por chave
};

void tocar(Oficina& of, std::optional<int> desde = std::nullopt);
void parar(Oficina& of);
void alternar(Oficina& of);  // barra de espaço
void irPara(Oficina& of, double casa);
void voltarAoComeco(Oficina& of);
bool tocando(const Oficina& of);

void pedirQuadro(Oficina& of);
// Um quadro; devolve se outro é preciso (algo ainda se move).
bool quadro(Oficina& of);
// Fração da barra de nível com a queda lenta guardada sob `chave`.
double barraNivel(Oficina& of, double nivel, const std::string& chave);

}  // namespace velmo::oficina
