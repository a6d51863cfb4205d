#pragma once
// Registro dos subcomandos de `velmo`. Cada comandos/*.cpp declara um
// `static velmo::app::Registro` e o main despacha pelo nome.
#include <string>
#include <vector>

namespace velmo::app {

using Args = std::vector<std::string>;
using FuncaoComando = int (*)(const Args& args);

struct Comando {
  std::string nome;
  std::string uso;
  FuncaoComando funcao;
};

struct Registro {
  Registro(const char* nome, const char* uso, FuncaoComando funcao);
};

const std::vector<Comando>& comandos();

// Ajudas de argumentos: `--nome valor`.
bool temOpcao(const Args& a, const std::string& nome);
std::string opcao(const Args& a, const std::string& nome, const std::string& padrao = "");
// Argumentos posicionais (o que não é opção nem valor de opção).
// `comValor` lista as opções que levam valor.
Args posicionais(const Args& a, const std::vector<std::string>& comValor);

// Número inteiro ou real ocupando o texto todo (nada de "12abc").
bool numeroDe(const std::string& s, double& v);
bool inteiroDe(const std::string& s, long long& v);

// Erro ao usuário: mensagem em português no stderr, status 1.
int falha(const std::string& mensagem);

}  // namespace velmo::app
