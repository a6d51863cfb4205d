#include "oficina/acoes.h"

#include <algorithm>

#include "oficina/arquivos.h"
#include "oficina/exportar.h"
#include "oficina/midi.h"
#include "oficina/oficina.h"
#include "oficina/teclado.h"
#include "oficina/topo.h"
#include "oficina/transporte.h"
#include "oficina/vivo.h"

namespace velmo::oficina {

void Acoes::registrar(Acao a) {
  auto it = std::find_if(lista_.begin(), lista_.end(), [&](const Acao& x) { return x.nome == a.nome; });
  if (it != lista_.end()) *it = std::move(a);
  else lista_.push_back(std::move(a));
}

const Acao* Acoes::achar(const std::string& nome) const {
  for (const auto& a : lista_)
    if (a.nome == nome) return &a;
  return nullptr;
}

bool Acoes::executar(const std::string& nome) const {
  const Acao* a = achar(nome);
  if (!a || !a->fazer || (a->disponivel && !a->disponivel())) return false;
  a->fazer();
  return true;
}

void registrarAcoesPadrao(Oficina& of) {
  Acoes& t = of.acoes;
  Oficina* o = &of;
  t.registrar({"tocar", "Tocar / parar", "Espaço", [o] { alternar(*o); }, {}, [o] { return tocando(*o); }});
  t.registrar({"parar", "Parar", "", [o] { parar(*o); }, {}, {}});
  t.registrar({"inicio", "Voltar ao começo", "", [o] { voltarAoComeco(*o); }, {}, {}});
  t.registrar({"loop", "Loop", "⌘L", [o] { alternarLoop(*o); }, {}, [o] { return o->est.p.loop.ligado; }});
  t.registrar({"metronomo", "Metrônomo", "", [o] { alternarMetro(*o); }, {}, [o] { return metroLigado(*o); }});
  t.registrar({"gravar", "Gravar", "", [o] { alternarGravar(*o); }, {}, [o] { return o->est.midi.gravando; }});
  t.registrar({"controladora", "Controladora", "", [o] { cliqueControladora(*o); }, {},
               [o] { return o->est.midi.aprendendo; }});
  t.registrar({"vivo", "Ao vivo", "Tab", [o] { alternarVivo(*o); }, {}, [o] { return o->est.aoVivo; }});
  for (int i = 1; i <= 9; ++i)
    t.registrar({"cena-" + std::to_string(i), "Lançar a cena " + std::to_string(i), std::to_string(i),
                 [o, i] { lancarCena(*o, i - 1); }, [o] { return o->est.aoVivo; }, {}});
  t.registrar({"desfazer", "Desfazer", "⌘Z", [o] { o->desfazer(); }, {}, {}});
  t.registrar({"refazer", "Refazer", "⌘⇧Z", [o] { o->desfazer(true); }, {}, {}});
  t.registrar({"novo", "Novo", "", [o] { novo(*o); }, {}, {}});
  t.registrar({"demo", "Demo", "", [o] { demo(*o); }, {}, {}});
  t.registrar({"salvar", "Salvar", "⌘S", [o] { salvarArquivo(*o); }, {}, {}});
  auto semExportar = [o] { return !exportando(*o); };
  t.registrar({"exportar-wav", "Exportar WAV", "", [o] { exportarWav(*o); },
               [o, semExportar] { return semExportar() && podeExportarWav(*o); }, {}});
  t.registrar({"exportar-midi", "MIDI", "", [o] { exportarMidi(*o); }, {}, {}});
  t.registrar({"exportar-stems", "Stems", "", [o] { exportarStems(*o); },
               [o, semExportar] { return semExportar() && podeExportarAudio(*o); }, {}});
  t.registrar({"exportar-ableton", "Ableton", "", [o] { exportarAbleton(*o); },
               [o, semExportar] { return semExportar() && podeExportarAudio(*o); }, {}});
  t.registrar({"cancelar-exportacao", "Cancelar", "Esc", [o] { cancelarExportacao(*o); },
               [o] { return exportando(*o); }, {}});
  registrarAcoesTeclado(of);
}

}  // namespace velmo::oficina
