#pragma once
// A barra de cima sem widgets: nome, andamento, tom, loop, metrônomo, gravar, e os textos
// e contas que ela mostra.
#include <string>

#include "projeto/projeto.h"

namespace velmo::oficina {

class Oficina;

std::string textoPosicao(double casa);                 // 37 → "3.2.2"
double bpmDoTexto(const std::string& texto);           // "" → 124, "250" → 200, "127.3" → 127.5
std::string nomeLimpo(const std::string& nome);        // "a/b" → "a-b"
std::string nomeDoProjeto(const std::string& texto);   // aparado; vazio → "Sem nome"
std::string tituloJanela(const Projeto& p);            // "{nome} · Velmo DAW"
std::string textoTom(const Tom& t);                    // "Dó menor (5A)"
std::string textoNumero(double v);                     // 124 → "124", 127.5 → "127.5"

void definirNome(Oficina& of, const std::string& texto);
void definirBpm(Oficina& of, const std::string& texto);
void definirRaiz(Oficina& of, int raiz);
void definirModo(Oficina& of, ModoEscala modo);
void alternarLoop(Oficina& of);
void alternarMetro(Oficina& of);
void alternarGravar(Oficina& of);
bool metroLigado(const Oficina& of);

}  // namespace velmo::oficina
