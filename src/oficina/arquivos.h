#pragma once
// Abrir e salvar projetos, "Novo", "Demo", e o download de qualquer arquivo gerado.
#include <optional>
#include <string>
#include <string_view>

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_NAO_ABRI = "Não consegui abrir esse projeto.";
inline constexpr const char* MSG_SALVO = "Projeto salvo com os áudios dentro.";
inline constexpr const char* MSG_NOVO = "Projeto novo. ⌘Z volta o anterior.";
inline constexpr const char* MSG_DEMO = "Demo carregada. ⌘Z volta o anterior.";

// O diálogo de salvar e a escrita atômica; devolve o caminho escrito.
std::optional<std::string> baixarEm(Oficina& of, std::string_view dados, const std::string& nome);
inline bool baixar(Oficina& of, std::string_view dados, const std::string& nome) {
  return baixarEm(of, dados, nome).has_value();
}
void salvarArquivo(Oficina& of);
// Projeto (.velmodaw) ou MIDI (.mid, .midi).
void abrirArquivo(Oficina& of, const std::string& caminho);
void novo(Oficina& of);
void demo(Oficina& of);

}  // namespace velmo::oficina
