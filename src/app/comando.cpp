#include "comando.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

namespace velmo::app {

static std::vector<Comando>& tabela() {
  static std::vector<Comando> t;
  return t;
}

Registro::Registro(const char* nome, const char* uso, FuncaoComando funcao) {
  tabela().push_back({nome, uso, funcao});
}

const std::vector<Comando>& comandos() {
  auto& t = tabela();
  std::sort(t.begin(), t.end(), [](const Comando& a, const Comando& b) { return a.nome < b.nome; });
  return t;
}

bool temOpcao(const Args& a, const std::string& nome) {
  return std::find(a.begin(), a.end(), nome) != a.end();
}

std::string opcao(const Args& a, const std::string& nome, const std::string& padrao) {
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == nome) return a[i + 1];
  return padrao;
}

Args posicionais(const Args& a, const std::vector<std::string>& comValor) {
  Args r;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::find(comValor.begin(), comValor.end(), a[i]) != comValor.end()) {
      ++i;
      continue;
    }
    if (a[i].size() > 2 && a[i].rfind("--", 0) == 0) continue;
    if (a[i] == "-o") { ++i; continue; }
    r.push_back(a[i]);
  }
  return r;
}

bool numeroDe(const std::string& s, double& v) {
  try {
    size_t usados = 0;
    v = std::stod(s, &usados);
    return usados == s.size() && std::isfinite(v);
  } catch (const std::exception&) {
    return false;
  }
}

bool inteiroDe(const std::string& s, long long& v) {
  try {
    size_t usados = 0;
    v = std::stoll(s, &usados);
    return usados == s.size();
  } catch (const std::exception&) {
    return false;
  }
}

int falha(const std::string& mensagem) {
  std::cerr << mensagem << "\n";
  return 1;
}

}  // namespace velmo::app
