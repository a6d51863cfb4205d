#include "oficina/exportar.h"

#include <cmath>
#include <cstdio>

#include "compat/ableton.h"
#include "compat/stems.h"
#include "motor/render.h"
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

void terminarWav(Oficina& of, Trabalho& tr, const Bytes& wav) {
  Vista& v = of.vista();
  if (tr.cancelado()) {
    v.fecharRelatorio();
    of.aviso(MSG_WAV_NAO_SALVO);
    return;
  }
  if (!tr.erro().empty()) {
    v.fecharRelatorio();
    of.aviso("O Velmo Master não rodou: " + tr.erro(), 6000);
    return;
  }
  v.mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, 1);
  auto caminho = baixarEm(of, vista(wav), nomeDoWav(of.est.p));
  if (!caminho) {
    v.fecharRelatorio();
    of.aviso(MSG_WAV_NAO_SALVO);
    return;
  }
  const std::string arquivo = caminho->substr(caminho->find_last_of('/') + 1);
  std::string linha;
  if (wav.size() > 44) {
    const long s = std::lround(of.exportacao.segundos);
    char dur[32];
    std::snprintf(dur, sizeof dur, "%ld:%02ld", s / 60, s % 60);
    linha = arquivo + " · " + dur + " · 44,1 kHz, 16 bits, lê em qualquer CDJ";
  }
  of.esconderAviso();
  v.mostrarRelatorio("WAV pronto", linha, -1);
}

}  // namespace

std::string nomeDoMidi(const Projeto& p) { return p.nome + " " + textoNumero(p.bpm) + "BPM.mid"; }

std::string nomeDoWav(const Projeto& p) {
  return nomeLimpo(p.nome + " " + textoNumero(p.bpm) + "BPM " + camelot(p.tom) + ".wav");
}

bool exportando(const Oficina& of) { return of.exportacao.atual != nullptr; }
bool podeExportarAudio(const Oficina& of) { return bool(of.audio().renderizador); }
bool podeExportarWav(const Oficina& of) { return bool(of.audio().prepararWav); }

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
  // O trabalho leva cópias: o projeto pode mudar enquanto o render anda.
  TrabalhoWav fazer = of.audio().prepararWav(p, of.est.amostras);
  auto wav = std::make_shared<Bytes>();
  of.vista().mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, 0);
  Tarefa t;
  t.trabalho = [fazer = std::move(fazer), wav](Trabalho& tr) {
    *wav = fazer([&tr](double f) { tr.definirFracao(f); }, tr.sinalCancelar());
  };
  t.aoAndar = [&of](Trabalho& tr) { of.vista().mostrarRelatorio("Exportar WAV", MSG_GERANDO_WAV, tr.progresso()); };
  t.aoTerminar = [&of, wav](Trabalho& tr) { terminarWav(of, tr, *wav); };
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
