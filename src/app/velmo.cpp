// velmo: a linha de comando da Velmo DAW (o mesmo motor, sem janela).
#include <exception>
#include <new>
#include <iostream>

#include "comando.h"

using namespace velmo::app;

static void ajuda() {
  std::cerr << "uso: velmo COMANDO [argumentos]\n\ncomandos:\n";
  for (const auto& c : comandos()) std::cerr << "  " << c.uso << "\n";
}

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--ajuda" || std::string(argv[1]) == "-h") {
    ajuda();
    return argc < 2 ? 1 : 0;
  }
  std::string nome = argv[1];
  Args args(argv + 2, argv + argc);
  for (const auto& c : comandos()) {
    if (c.nome != nome) continue;
    try {
      return c.funcao(args);
    } catch (const std::bad_alloc&) {
      return falha("Não há memória para o comando " + nome + ": a entrada pede mais do que este computador tem.");
    } catch (const std::exception& e) {
      return falha(std::string("Erro: ") + e.what());
    }
  }
  std::cerr << "Comando desconhecido: " << nome << "\n";
  ajuda();
  return 1;
}
