/*
 * Saves the project through a save dialog with an atomic write, opens either a project file or a
 * MIDI file depending on the extension, and replaces the project with an empty one or the demo.
 * Every failure ends in a notice through `of.aviso` and never reaches the caller. A project open
 * decodes all embedded samples before `trocarProjeto`, so one bad sample cancels the whole open
 * and the current project stays as it was.
 */
#include "oficina/arquivos.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <new>

#include "compat/midi.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"

namespace velmo::oficina {

// The suggested name goes through `nomeLimpo` before the dialog. A cancelled dialog or an empty
// path returns nullopt with no notice. A write error shows a notice and returns nullopt. On
// success the written path is returned after `salvoEm`.
std::optional<std::string> baixarEm(Oficina& of, std::string_view dados, const std::string& nome) {
  auto caminho = of.vista().escolherOndeSalvar(nomeLimpo(nome));
  if (!caminho || caminho->empty()) return std::nullopt;
  std::string erro = escreverArquivoAtomico(*caminho, dados);
  if (!erro.empty()) {
    of.aviso("Não consegui salvar: " + erro);
    return std::nullopt;
  }
  of.vista().salvoEm(*caminho);
  return caminho;
}

void salvarArquivo(Oficina& of) {
  // The saved file bundles the samples together with the project. The "saved" notice appears only
  // when `baixar` succeeded, because a failure already produced its own notice or was a silent
  // cancel.
  if (baixar(of, arquivoProjeto(of.est.p, of.est.amostras), of.est.p.nome + ".velmodaw")) of.aviso(MSG_SALVO);
}

static bool terminaEm(std::string s, const std::string& fim) {
  // `s` is taken by value, so only the copy is lowercased; "Song.MIDI" becomes "song.midi" and
  // matches ".midi".
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
}

static void abrirMidi(Oficina& of, const std::string& caminho) {
  std::string erro;
  // The MIDI bytes are read as text and copied into `Bytes` before import.
  auto texto = lerArquivo(caminho, &erro);
  if (!texto) {
    // An empty error text falls back to the generic MIDI message.
    of.aviso(erro.empty() ? "Não consegui ler esse MIDI." : erro);
    return;
  }
  const Bytes bytes(texto->begin(), texto->end());
  // `of.historia` is passed so that the import records its own undo step.
  ResultadoImportacao r = importarMidi(of.est.p, of.historia, bytes);
  if (!r.ok) {
    of.aviso(r.mensagem.empty() ? "Não consegui ler esse MIDI." : r.mensagem);
    return;
  }
  // The selection moves to the imported track. An empty clip id clears the clip selection instead
  // of pointing at nothing.
  of.est.sel.f = r.faixaSelecionada;
  if (r.clipeSelecionado.empty()) of.est.sel.c.reset();
  else of.est.sel.c = r.clipeSelecionado;
  // A importação já marcou o desfazer: o resto do ciclo de mudança sem outra foto.
  of.mudar([](Projeto&) {}, false);
  // The import's own summary message is shown with a 5000 duration argument, longer than the
  // default notices.
  of.aviso(r.mensagem, 5000);
}

void abrirArquivo(Oficina& of, const std::string& caminho) {
  // Only a .mid or .midi extension, in any letter case, goes to the MIDI path; every other file is
  // parsed as a project.
  if (terminaEm(caminho, ".mid") || terminaEm(caminho, ".midi")) {
    abrirMidi(of, caminho);
    return;
  }
  std::string erro;
  try {
    auto texto = lerArquivo(caminho, &erro);
    // A read failure is rethrown so that it reaches the generic catch below; there an empty `erro`
    // turns into `MSG_NAO_ABRI`.
    if (!texto) throw std::runtime_error(erro);
    ArquivoLido lido = lerArquivoProjeto(*texto);
    std::vector<AmostraPtr> novas;
    for (auto& s : lido.amostras) {
      std::string e;
      auto a = of.amostraDecodificada(s.id, s.nome, s.bytes, &e);
      if (!a) throw std::runtime_error(e);
      novas.push_back(std::move(a));
    }
    // The name is copied before `lido.projeto` is moved into `trocarProjeto`, where it is no
    // longer usable.
    const std::string nome = lido.projeto.nome;
    of.trocarProjeto(std::move(lido.projeto), nome + " aberto.", std::move(novas));
  } catch (const ErroProjetoJson& e) {
    // O aviso diz o essencial; o lugar exato fica no registro.
    std::cerr << "Não abri " << caminho << ": " << e.what() << "\n";
    of.aviso(mensagemProjetoInvalido(e.linha));
  } catch (const std::bad_alloc&) {
    of.aviso("Não há memória para abrir esse projeto.");
  } catch (const std::exception& e) {
    // An exception with an empty `what()` gets the generic message instead of a blank notice.
    of.aviso(*e.what() ? e.what() : MSG_NAO_ABRI);
  } catch (...) {
    of.aviso(MSG_NAO_ABRI);
  }
}

void novo(Oficina& of) { of.trocarProjeto(projetoVazio(), MSG_NOVO); }
void demo(Oficina& of) { of.trocarProjeto(projetoDemo(), MSG_DEMO); }

}  // namespace velmo::oficina
