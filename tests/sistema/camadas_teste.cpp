// As dependências entre módulos vão num sentido só: app → sistema → ui → oficina →
// (motor, compat, master, ia, controle, servico, shell) → projeto → grafo. Um #include que
// volta contra esse sentido falha aqui, com o arquivo e a linha.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Quem cada módulo pode incluir (além de si mesmo).
const std::map<std::string, std::set<std::string>>& permitidos() {
  // base and meio are shared sets that several modules below reuse.
  static const std::set<std::string> base = {"grafo", "projeto"};
  static const std::set<std::string> meio = {"grafo", "projeto", "motor", "compat", "master", "master/nucleo",
                                             "ia", "controle", "servico", "shell"};
  // Any module that has no key here is reported as an error by the include test.
  static const std::map<std::string, std::set<std::string>> m = {
      {"grafo", {}},
      {"projeto", {"grafo"}},
      {"master/nucleo", {}},
      {"master", {"master/nucleo", "grafo", "projeto"}},
      {"ia", base},
      {"motor", base},
      {"compat", {"grafo", "projeto", "motor"}},
      {"controle", {"grafo", "projeto", "motor"}},
      {"servico", {"projeto"}},
      {"shell", {"projeto"}},
      {"servidor", {"projeto", "ia"}},
      {"oficina", meio},
      {"ui", {"oficina", "projeto", "grafo"}},
      {"sistema", [] {
         // sistema may include the whole middle layer plus oficina and ui.
         auto s = meio;
         s.insert({"oficina", "ui"});
         return s;
       }()},
      {"app", [] {
         auto s = meio;
         s.insert({"oficina", "ui", "sistema", "servidor"});
         return s;
       }()},
  };
  return m;
}

// The module is the first path component, except under master: "master/nucleo/x.h" gives
// "master/nucleo", and "master/y.h" gives "master".
std::string moduloDe(const fs::path& rel) {
  auto it = rel.begin();
  std::string m = it->string();
  if (m == "master" && ++it != rel.end() && it->string() == "nucleo") return "master/nucleo";
  return m;
}

// "master/nucleo/a.h" maps to "master/nucleo" and "motor/x.h" maps to "motor". A path with no
// slash is returned whole.
std::string moduloIncluido(const std::string& caminho) {
  if (caminho.rfind("master/nucleo/", 0) == 0) return "master/nucleo";
  return caminho.substr(0, caminho.find('/'));
}

}  // namespace

TEST(Camadas, IncludesSoNoSentidoPermitido) {
  // src is found two levels above the fixtures directory.
  const fs::path src = fs::path(VELMO_FIXTURES) / ".." / ".." / "src";
  ASSERT_TRUE(fs::is_directory(src));
  // Only quoted includes that start with a lowercase folder and a slash are checked. Angle-bracket
  // includes are never matched.
  const std::regex inc(R"re(^\s*#\s*include\s+"([a-z_]+/[^"]+)")re");
  int lidos = 0;
  std::string erros;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path rel = fs::relative(e.path(), src);
    const std::string mod = moduloDe(rel);
    auto regra = permitidos().find(mod);
    if (regra == permitidos().end()) {
      erros += rel.string() + ": módulo sem regra de camadas\n";
      continue;
    }
    std::ifstream f(e.path());
    std::string linha;
    int n = 0;
    while (std::getline(f, linha)) {
      ++n;
      std::smatch m;
      if (!std::regex_search(linha, m, inc)) continue;
      const std::string alvo = moduloIncluido(m[1]);
      if (!fs::is_directory(src / alvo)) continue;  // um include relativo da própria pasta
      // A module including itself is always allowed.
      if (alvo == mod || regra->second.count(alvo)) continue;
      erros += rel.string() + ":" + std::to_string(n) + ": " + mod + " não pode incluir " + m[1].str() + "\n";
    }
    ++lidos;
  }
  // The count guards against a wrong src path, where scanning almost nothing would leave erros
  // empty and pass.
  EXPECT_GT(lidos, 50);
  EXPECT_EQ(erros, "");
}

// Só ui/ e app/ falam com widgets: o resto roda e se testa sem tela.
TEST(Camadas, WidgetsSoNaJanela) {
  const fs::path src = fs::path(VELMO_FIXTURES) / ".." / ".." / "src";
  // Matches an angle-bracket include of one of these Qt headers followed by > or /, so a header
  // inside the folder counts too.
  const std::regex widgets(R"re(#\s*include\s+<(QWidget|QtWidgets|QApplication|QPushButton|QLabel|QDialog|QFileDialog)[>/])re");
  std::string erros;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    // Unlike the include test, every regular file is scanned here, not just .h and .cpp.
    if (!e.is_regular_file()) continue;
    const std::string mod = moduloDe(fs::relative(e.path(), src));
    // ui and app are the only modules allowed to use these headers.
    if (mod == "ui" || mod == "app") continue;
    std::ifstream f(e.path());
    std::string linha;
    while (std::getline(f, linha))
      if (std::regex_search(linha, widgets)) erros += fs::relative(e.path(), src).string() + ": " + linha + "\n";
  }
  EXPECT_EQ(erros, "");
}
