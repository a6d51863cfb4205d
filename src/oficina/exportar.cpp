#include "oficina/exportar.h"

#include <cmath>
#include <cstdio>

#include "compat/ableton.h"
#include "compat/stems.h"
#include "motor/render.h"
#include "motor/wav.h"
#include "oficina/arquivos.h"
#include "oficina/oficina.h"
#include "motor/midi.h"
#include "oficina/topo.h"
#include "oficina/transporte.h"
#include "projeto/musica.h"

namespace velmo::oficina {

namespace {

std::string_view vista(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Põe o trabalho no fundo como a exportação atual; `aoTerminar` limpa a vez antes de seguir.
void comecar(Oficina& of, Tarefa t) {
  auto fim = std::move(t.aoTerminar);
  t.aoTerminar = [&of, fim = std::move(fim)](Trabalho& tr) {
    of.exportacao.atual.reset();
    if (fim) fim(tr);
  };
  of.exportacao.atual = of.trabalhos().rodar(std::move(t));
}

// Exportações que terminam num ZIP: o texto do trabalho no aviso enquanto anda; no fim, o
// erro com `falha` na frente ou o download, e `depois(salvo)` diz o resto.
void comecarZip(Oficina& of, std::function<Bytes(Trabalho&)> fazer, const std::string& nome,
                const std::string& falha, std::function<void(bool salvo)> depois) {
  auto zip = std::make_shared<Bytes>();
  Tarefa t;
  t.trabalho = [fazer = std::move(fazer), zip](Trabalho& tr) { *zip = fazer(tr); };
  t.aoAndar = [&of](Trabalho& tr) {
    if (auto txt = tr.tomarTexto(); !txt.empty()) of.aviso(txt, 60000);
  };
  t.aoTerminar = [&of, zip, nome, falha, depois = std::move(depois)](Trabalho& tr) {
    if (!tr.erro().empty()) {
      of.aviso(falha + tr.erro(), 7000);
      return;
    }
    depois(baixar(of, vista(*zip), nome));
  };
  comecar(of, std::move(t));
}

struct WavPronto {
  Bytes wav;
  double picoDb = -180;
  bool temAudio = false;
  std::optional<InfoMaster> info;
};

void terminarWav(Oficina& of, Trabalho& tr, const WavPronto& w) {
  Vista& v = of.vista();
  if (tr.cancelado()) {
    v.fecharRelatorio();
    of.aviso(MSG_WAV_NAO_SALVO);
    return;
  }
  if (!tr.erro().empty()) {
    v.fecharRelatorio();
    of.aviso(MSG_MASTER_FALHOU + tr.erro(), 6000);
    return;
  }
  v.mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, 1);
  auto caminho = baixarEm(of, vista(w.wav), nomeDoWav(of.est.p));
  if (!caminho) {
    v.fecharRelatorio();
    of.aviso(MSG_WAV_NAO_SALVO);
    return;
  }
  const std::string arquivo = caminho->substr(caminho->find_last_of('/') + 1);
  const std::string linha = linhaDoWav(arquivo, of.exportacao.segundos, w.temAudio);
  of.esconderAviso();
  v.mostrarRelatorio("WAV pronto", relatorioWav(linha, checklistDj(of.exportacao.projeto, w.picoDb, w.info)), -1);
}

}  // namespace

std::vector<ItemChecklist> checklistDj(const Projeto& p, double picoDb, const std::optional<InfoMaster>& info) {
  std::vector<ItemChecklist> r;
  const int frases = p.compassos / 8;
  if (p.compassos % 8 == 0)
    r.push_back({true, std::to_string(p.compassos) + " compassos, " + std::to_string(frases) + " frases de 8",
                 "As frases fecham certinho, como o DJ conta."});
  else
    r.push_back({false, std::to_string(p.compassos) + " compassos, " + textoNumero(p.compassos / 8.0) + " frases de 8",
                 "Feche em múltiplo de 8 compassos para o DJ não se perder."});

  bool batida = false, intro = true, outro = true;
  for (const Faixa& f : p.faixas) {
    const Clipe* c = clipeEm(f, 0);
    if (c && f.tipo == TipoFaixa::Bateria && f._ativa.value_or(true) && c->padrao) {
      const std::vector<int>* kick = c->padrao->voz("kick");
      if (kick && !kick->empty() && (*kick)[0] != 0) batida = true;
    }
    if (c && f.tipo == TipoFaixa::Audio) batida = true;
    if (f.tipo == TipoFaixa::Bateria) continue;
    for (const Clipe& k : f.clipes) {
      if (k.ini < 8) intro = false;
      if (k.ini + k.comp > p.compassos - 8) outro = false;
    }
  }
  r.push_back({batida, "A primeira batida cai no começo do arquivo",
               batida ? "O beatgrid do Rekordbox acerta sozinho." : "Ponha um kick no tempo 1 do compasso 1."});
  r.push_back({intro, "Intro de 8 compassos só com bateria",
               intro ? "Espaço limpo para o DJ mixar a entrada."
                     : "Tem melodia nos 8 primeiros compassos: a mixagem de entrada fica embolada."});
  r.push_back({outro, "Outro de 8 compassos só com bateria",
               outro ? "Saída limpa para a próxima faixa." : "Tem melodia nos 8 últimos compassos."});
  char pico[64];
  std::snprintf(pico, sizeof pico, "Pico em %.1f dBFS", picoDb);
  const bool semClip = picoDb <= -0.3;
  r.push_back({semClip, pico, semClip ? "Sem clipar." : "Está encostando no zero: baixe o master."});
  r.push_back({true, "Nome do arquivo com BPM e tom (" + camelot(p.tom) + ")",
               "O DJ acha a faixa certa pela roda Camelot."});
  if (info) {
    char m[160];
    std::snprintf(m, sizeof m, "Masterizado no Velmo Master: %.1f LUFS, pico real %.1f dB", info->depois.lufs,
                  info->depois.picoReal);
    r.push_back({true, m, "Volume de pista e grave em mono para o PA do clube."});
  }
  return r;
}

std::string linhaDoWav(const std::string& arquivo, double segundos, bool temAudio) {
  if (!temAudio) return "";
  const long s = std::lround(segundos);
  char dur[32];
  std::snprintf(dur, sizeof dur, "%ld:%02ld", s / 60, s % 60);
  return arquivo + " · " + dur + " · 44,1 kHz, 16 bits, lê em qualquer CDJ";
}

std::string relatorioWav(const std::string& linha, const std::vector<ItemChecklist>& itens) {
  std::string t = "<p>" + linha + "</p>";
  for (const ItemChecklist& i : itens)
    t += std::string("<p>") + (i.ok ? "✅" : "⚠️") + " " + i.titulo + "<br><small>" + i.obs + "</small></p>";
  return t;
}

std::string nomeDoMidi(const Projeto& p) { return p.nome + " " + textoNumero(p.bpm) + "BPM.mid"; }

std::string nomeDoWav(const Projeto& p) {
  return nomeLimpo(p.nome + " " + textoNumero(p.bpm) + "BPM " + camelot(p.tom) + ".wav");
}

bool exportando(const Oficina& of) { return of.exportacao.atual != nullptr; }
bool podeExportarAudio(const Oficina& of) { return bool(of.audio().renderizador); }
bool podeExportarWav(const Oficina& of) { return bool(of.audio().prepararRender); }

void cancelarExportacao(Oficina& of) {
  if (of.exportacao.atual) of.exportacao.atual->cancelar();
}

void exportarMidi(Oficina& of) {
  const Bytes b = velmo::midi(of.est.p);
  baixar(of, vista(b), nomeDoMidi(of.est.p));
}

void exportarWav(Oficina& of) {
  if (exportando(of) || !podeExportarWav(of)) return;
  if (tocando(of)) parar(of);
  of.aviso(MSG_GERANDO_WAV, 20000);
  const Projeto& p = of.est.p;
  of.exportacao.segundos = p.bpm > 0 ? p.compassos * 240.0 / p.bpm : 0;
  // A lista do DJ olha o projeto que foi renderizado, não o que mudou depois.
  of.exportacao.projeto = p;
  // O trabalho leva cópias: o projeto pode mudar enquanto o render anda.
  TrabalhoRender render = of.audio().prepararRender(p, of.est.amostras);
  auto w = std::make_shared<WavPronto>();
  of.vista().mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, 0);
  Tarefa t;
  t.trabalho = [p, render = std::move(render), w, corte = of.exportacao.segundos,
                guardado = finalGuardado(of)](Trabalho& tr) {
    Final f = guardado ? *guardado : renderFinal(p, render, [&tr](double x) { tr.definirFracao(x); }, tr.sinalCancelar());
    if (tr.cancelado()) throw std::runtime_error("cancelado");
    w->picoDb = analisar(*f.buf).picoDb;
    w->temAudio = f.buf->frames() > 0;
    w->info = std::move(f.info);
    w->wav = wav(*f.buf, corte);
  };
  // Com a chave ligada, o render vai até 0,6 e o resto é o Velmo Master.
  const bool masteriza = masterDe(p).ligado;
  t.aoAndar = [&of, masteriza](Trabalho& tr) {
    const bool noMaster = masteriza && tr.progresso() >= 0.6;
    if (noMaster && of.textoAviso() != MSG_MASTERIZANDO) of.aviso(MSG_MASTERIZANDO, 60000);
    of.vista().mostrarRelatorio("Exportar WAV", noMaster ? MSG_MASTERIZANDO : MSG_GERANDO_WAV, tr.progresso());
  };
  t.aoTerminar = [&of, w](Trabalho& tr) { terminarWav(of, tr, *w); };
  comecar(of, std::move(t));
}

void exportarStems(Oficina& of) {
  if (exportando(of) || !podeExportarAudio(of)) return;
  if (tocando(of)) parar(of);
  auto p = std::make_shared<const Projeto>(of.est.p);
  auto am = std::make_shared<const Amostras>(instantaneo(of.est.amostras));
  const std::string nome = p->nome + " " + textoNumero(p->bpm) + "BPM " + camelot(p->tom) + " stems.zip";
  // Um renderizador por exportação: todos os stems com a mesma semente somam a mixagem.
  auto fazer = [p, am, r = of.audio().renderizador()](Trabalho& tr) {
    return stems(*p, *am, r, [&tr](size_t i, size_t n, const std::string& faixa) {
      if (tr.cancelado()) throw std::runtime_error("cancelado");
      tr.definirFracao(n ? double(i) / double(n) : 0);
      tr.definirTexto("Stems: " + std::to_string(i + 1) + " de " + std::to_string(n) + " (" + faixa + ")…");
    });
  };
  comecarZip(of, std::move(fazer), nome, "Não consegui gerar os stems: ",
             [&of](bool salvo) { of.aviso(salvo ? MSG_STEMS_PRONTOS : MSG_STEMS_NAO_SALVOS); });
}

void exportarAbleton(Oficina& of) {
  if (exportando(of) || !podeExportarAudio(of)) return;
  if (tocando(of)) parar(of);
  of.aviso("Preparando o set do Ableton…", 60000);
  auto p = std::make_shared<const Projeto>(of.est.p);
  auto am = std::make_shared<const Amostras>(instantaneo(of.est.amostras));
  const std::string nome = p->nome + " (Ableton).zip";
  auto fazer = [p, am, r = of.audio().renderizador()](Trabalho& tr) {
    return exportarAls(*p, *am, r, [&tr](const std::string& t) { tr.definirTexto(t); });
  };
  comecarZip(of, std::move(fazer), nome, "Não consegui gerar o set do Ableton: ", [&of](bool salvo) {
    if (salvo) {
      of.aviso(MSG_ALS_PRONTO, 7000);
    } else if (of.textoAviso().rfind("Não consegui salvar: ", 0) != 0) {
      // Diálogo cancelado: nada a dizer; o aviso de progresso some.
      of.esconderAviso();
    }
  });
}

}  // namespace velmo::oficina
