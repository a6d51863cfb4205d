#pragma once
// Os atalhos de teclado da janela inteira: uma tabela só, tentada em ordem, em que a
// primeira linha que casa age. Cada linha chama uma ação com nome (acoes.h), e a condição
// da linha é a disponibilidade da ação. A janela só traduz o evento para `Tecla` e diz se
// alguém está digitando.
#include <string>
#include <string_view>

namespace velmo::oficina {

class Oficina;

inline constexpr const char* MSG_NAO_CABE = "Não cabe: aumente a música com +8 na régua.";

enum class TeclaEspecial { Nenhuma, Espaco, Tab, Escape, Home, Delete, Backspace };

struct Tecla {
  TeclaEspecial especial = TeclaEspecial::Nenhuma;
  char caractere = 0;    // a letra (minúscula) ou o algarismo produzido; 0 nas especiais
  bool comando = false;  // ⌘ ou Control
  bool shift = false;
  bool alt = false;
};

// Onde o teclado está: num campo de texto, numa lista ou numa área de texto (digitando),
// ou com o relatório aberto. Nos dois casos só as linhas com ⌘ agem.
struct FocoTeclado {
  bool digitando = false;
  bool relatorioAberto = false;
};

// O nome da ação que a tecla dispara agora, ou vazio.
std::string acaoDaTecla(const Oficina& of, const Tecla& t, FocoTeclado foco);
// Roda a ação da tecla; verdadeiro quando a tecla foi usada (a janela então a consome).
bool apertarTecla(Oficina& of, const Tecla& t, FocoTeclado foco);

// As ações que o teclado acrescenta às da barra (registradas por `registrarAcoesTeclado`).
// ⌘L: o loop vira a seleção de tempo ou o clipe selecionado; o cursor vai ao começo dele.
void loopNaSelecao(Oficina& of);
// Escape: apaga a seleção de tempo.
void limparSelecao(Oficina& of);
// Delete: tira o clipe selecionado do arranjo da faixa (um slot do Ao vivo fica).
void apagarClipeSelecionado(Oficina& of);
// ⌘D: a cópia logo depois do clipe, recortando o que ela cobre; "Não cabe..." no fim da música.
void duplicarClipe(Oficina& of);
void registrarAcoesTeclado(Oficina& of);

// "⌘L" como a plataforma escreve: no macOS fica ⌘; nos outros, "Ctrl+L" ("⌘⇧Z" → "Ctrl+Shift+Z").
#ifdef __APPLE__
inline constexpr bool TECLAS_DO_MAC = true;
#else
inline constexpr bool TECLAS_DO_MAC = false;
#endif
std::string textoComTeclas(std::string_view texto, bool mac = TECLAS_DO_MAC);

}  // namespace velmo::oficina
