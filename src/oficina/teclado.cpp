/*
 * Maps a key event to a named action by scanning one fixed, ordered shortcut table, and defines
 * the keyboard-only actions that table reaches. acaoDaTecla walks ATALHOS and returns the first
 * row that matches the key and whose action exists, has a fazer and is available; apertarTecla
 * runs that name through of.acoes. registrarAcoesTeclado must run before these names resolve,
 * because an unregistered name is skipped like a non-matching row. textoComTeclas rewrites the ⌘
 * glyphs in labels for platforms other than macOS.
 */
#include "oficina/teclado.h"

#include <algorithm>
#include <optional>

#include "oficina/arranjo.h"
#include "oficina/oficina.h"
#include "oficina/transporte.h"

namespace velmo::oficina {

namespace {

// For both modifiers, Qualquer ignores the key, Com requires it held and Sem requires it released.
enum class Cmd { Qualquer, Com, Sem };
enum class Shift { Qualquer, Com, Sem };

struct Atalho {
  TeclaEspecial especial;
  char caractere;
  Cmd comando;
  Shift shift;
  bool digitando;  // vale também com o foco num campo ou com o relatório aberto
  const char* acao;
};

using E = TeclaEspecial;

// Em ordem: a primeira linha que casa e cuja ação está disponível age. As linhas que valem
// digitando vêm primeiro; depois delas, digitar ou o relatório aberto param tudo.
constexpr Atalho ATALHOS[] = {
    {E::Nenhuma, 'z', Cmd::Com, Shift::Sem, true, "desfazer"},
    {E::Nenhuma, 'z', Cmd::Com, Shift::Com, true, "refazer"},
    {E::Nenhuma, 's', Cmd::Com, Shift::Qualquer, true, "salvar"},
    {E::Nenhuma, 'l', Cmd::Com, Shift::Qualquer, true, "loop-selecao"},
    {E::Espaco, 0, Cmd::Qualquer, Shift::Qualquer, false, "tocar"},
    {E::Tab, 0, Cmd::Qualquer, Shift::Qualquer, false, "vivo"},
    {E::Nenhuma, '1', Cmd::Sem, Shift::Qualquer, false, "cena-1"},
    {E::Nenhuma, '2', Cmd::Sem, Shift::Qualquer, false, "cena-2"},
    {E::Nenhuma, '3', Cmd::Sem, Shift::Qualquer, false, "cena-3"},
    {E::Nenhuma, '4', Cmd::Sem, Shift::Qualquer, false, "cena-4"},
    {E::Nenhuma, '5', Cmd::Sem, Shift::Qualquer, false, "cena-5"},
    {E::Nenhuma, '6', Cmd::Sem, Shift::Qualquer, false, "cena-6"},
    {E::Nenhuma, '7', Cmd::Sem, Shift::Qualquer, false, "cena-7"},
    {E::Nenhuma, '8', Cmd::Sem, Shift::Qualquer, false, "cena-8"},
    {E::Nenhuma, '9', Cmd::Sem, Shift::Qualquer, false, "cena-9"},
    {E::Escape, 0, Cmd::Qualquer, Shift::Qualquer, false, "limpar-selecao"},
    {E::Home, 0, Cmd::Qualquer, Shift::Qualquer, false, "inicio"},
    {E::Nenhuma, 'r', Cmd::Sem, Shift::Qualquer, false, "gravar"},
    {E::Nenhuma, 'l', Cmd::Sem, Shift::Qualquer, false, "loop"},
    {E::Nenhuma, 'm', Cmd::Sem, Shift::Qualquer, false, "metronomo"},
    {E::Delete, 0, Cmd::Qualquer, Shift::Qualquer, false, "apagar-clipe"},
    {E::Backspace, 0, Cmd::Qualquer, Shift::Qualquer, false, "apagar-clipe"},
    {E::Nenhuma, 'd', Cmd::Com, Shift::Qualquer, false, "duplicar"},
};

// Uppercase letters are folded to lowercase before comparing. For example, ⌘⇧Z arriving as 'Z'
// with comando and shift folds to 'z', fails the Shift::Sem "desfazer" row and matches "refazer".
bool casa(const Atalho& a, const Tecla& t) {
  if (t.alt) return false;  // Option/Alt mudam o caractere ou são do sistema
  if (a.especial != t.especial) return false;
  // The character is compared only for ordinary keys, since rows for special keys store 0.
  if (a.especial == E::Nenhuma) {
    char c = t.caractere;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != a.caractere) return false;
  }
  // Modifier rule: a Com row rejects the key without the modifier, a Sem row rejects it with the
  // modifier.
  if ((a.comando == Cmd::Com && !t.comando) || (a.comando == Cmd::Sem && t.comando)) return false;
  if ((a.shift == Shift::Com && !t.shift) || (a.shift == Shift::Sem && t.shift)) return false;
  return true;
}

// O clipe selecionado quando ele é do arranjo (não um slot do Ao vivo).
const Clipe* clipeDoArranjo(const Oficina& of) {
  const auto& sel = of.est.sel;
  // Without both a track id and a clip id there is no selection. An id found in no track's clips,
  // such as a live slot, also ends in nullptr.
  if (!sel.f || !sel.c) return nullptr;
  for (const auto& f : of.est.p.faixas) {
    if (f.id != *sel.f) continue;
    for (const auto& c : f.clipes)
      if (c.id == *sel.c) return &c;
  }
  return nullptr;
}

}  // namespace

std::string acaoDaTecla(const Oficina& of, const Tecla& t, FocoTeclado foco) {
  // While typing or with the report open, only the rows at the top of the table may fire.
  const bool soComando = foco.digitando || foco.relatorioAberto;
  for (const auto& a : ATALHOS) {
    // This is break, not continue: it relies on every digitando row coming before the first
    // non-digitando row.
    if (soComando && !a.digitando) break;
    if (!casa(a, t)) continue;
    const Acao* acao = of.acoes.achar(a.acao);
    // An unavailable action does not stop the scan, so a later row for the same key still gets its
    // turn.
    if (!acao || !acao->fazer || (acao->disponivel && !acao->disponivel())) continue;
    return a.acao;
  }
  return {};
}

bool apertarTecla(Oficina& of, const Tecla& t, FocoTeclado foco) {
  const std::string nome = acaoDaTecla(of, t, foco);
  // False both when no row applies and when executar reports failure, so the window then leaves
  // the key alone.
  return !nome.empty() && of.acoes.executar(nome);
}

// --- as ações do teclado ----------------------------------------------------------

void loopNaSelecao(Oficina& of) {
  std::optional<std::pair<int, int>> sel;
  if (of.est.selecao) sel = std::make_pair(of.est.selecao->ini, of.est.selecao->fim);
  const Clipe* c = of.clipeSel();
  bool mudou = false;
  // With neither a time selection nor a clip, the project overload runs on the current project
  // outside mudar, only for its message. The message shows for 4000 and nothing is recorded as a
  // change.
  if (!sel && !c) {
    of.aviso(loopNaSelecao(of.est.p, sel, c, mudou), 4000);
    return;
  }
  std::string msg;
  of.mudar([&](Projeto& p) { msg = loopNaSelecao(p, sel, c, mudou); }, false,
           Sujas::de(Parte::Topo).com(Parte::Arranjo));
  // When stopped, the cursor jumps to the loop start in casas (16 per bar): a loop starting at bar
  // 3 puts it at casa 48.
  if (!tocando(of)) irPara(of, of.est.p.loop.ini * 16);
  of.aviso(msg, 3000);
}

void limparSelecao(Oficina& of) {
  of.est.selecao.reset();
  of.redesenhar(Parte::Arranjo);
}

void apagarClipeSelecionado(Oficina& of) {
  if (!of.est.sel.f || !of.est.sel.c) return;
  // The ids are copied first because the lambda resets sel.c, which would invalidate a reference
  // into it.
  const std::string idFaixa = *of.est.sel.f, idClipe = *of.est.sel.c;
  of.mudar([&](Projeto&) {
    if (Faixa* f = of.faixa(idFaixa))
      f->clipes.erase(std::remove_if(f->clipes.begin(), f->clipes.end(), [&](const Clipe& c) { return c.id == idClipe; }),
                      f->clipes.end());
    // The clip selection is cleared inside the same change as the erase.
    of.est.sel.c.reset();
  });
}

void duplicarClipe(Oficina& of) {
  const Clipe* c = clipeDoArranjo(of);
  if (!c) return;
  // The copy would occupy the bars from ini+comp to ini+2·comp. With ini 4, comp 4 and 8 bars, 12
  // > 8 refuses; with ini 0 it ends exactly at 8 and fits.
  if (c->ini + 2 * c->comp > of.est.p.compassos) {
    of.aviso(MSG_NAO_CABE);
    return;
  }
  // The lambda looks the track and the original up again by id instead of using c.
  const std::string idFaixa = *of.est.sel.f, idOriginal = c->id, idCopia = novoId("c");
  of.mudar([&](Projeto& p) {
    Faixa* f = of.faixa(idFaixa);
    if (!f) return;
    auto it = std::find_if(f->clipes.begin(), f->clipes.end(), [&](const Clipe& x) { return x.id == idOriginal; });
    if (it == f->clipes.end()) return;
    Clipe copia = *it;
    copia.id = idCopia;
    // The copy starts exactly where the original ends.
    copia.ini += copia.comp;
    f->clipes.push_back(std::move(copia));
    // Overlap is resolved around the new copy's id, using the project's bpm.
    resolverSobreposicao(*f, idCopia, p.bpm);
    // Selecting the copy makes the next ⌘D duplicate after it, chaining copies.
    of.est.sel.c = idCopia;
  });
}

// The lambdas keep a raw pointer to of, so the Oficina must outlive the registry. An empty
// availability function, as for loop-selecao, counts as always available in acaoDaTecla.
void registrarAcoesTeclado(Oficina& of) {
  Acoes& t = of.acoes;
  Oficina* o = &of;
  t.registrar({"loop-selecao", "Loop na seleção", "⌘L", [o] { loopNaSelecao(*o); }, {}, {}});
  t.registrar({"limpar-selecao", "Limpar a seleção", "Esc", [o] { limparSelecao(*o); },
               [o] { return o->est.selecao.has_value(); }, {}});
  t.registrar({"apagar-clipe", "Apagar o clipe", "Delete", [o] { apagarClipeSelecionado(*o); },
               [o] { return o->clipeSel() != nullptr; }, {}});
  t.registrar({"duplicar", "Duplicar o clipe", "⌘D", [o] { duplicarClipe(*o); },
               [o] { return clipeDoArranjo(*o) != nullptr; }, {}});
}

// --- textos ---------------------------------------------------------------------

std::string textoComTeclas(std::string_view texto, bool mac) {
  std::string r(texto);
  if (mac) return r;
  auto trocar = [&r](std::string_view de, std::string_view para) {
    // Each search resumes after the inserted text, so the replacement is never scanned again.
    for (size_t i = r.find(de); i != std::string::npos; i = r.find(de, i + para.size())) r.replace(i, de.size(), para);
  };
  // The two-glyph pair goes first; otherwise "⌘⇧Z" would become "Ctrl+⇧Z".
  trocar("⌘⇧", "Ctrl+Shift+");
  trocar("⌘", "Ctrl+");
  return r;
}

}  // namespace velmo::oficina
