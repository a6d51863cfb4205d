#include "oficina/pasta_dj.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "compat/audio_dj.h"
#include "compat/renderizacao.h"
#include "motor/wav.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "oficina/transporte.h"
#include "projeto/arquivo.h"
#include "projeto/musica.h"

namespace velmo::oficina {

namespace {

std::string hoje() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m-%d", &tm);
  return b;
}

std::string_view vista(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void gravar(const std::string& caminho, std::string_view dados) {
  const std::string erro = escreverArquivoAtomico(caminho, dados);
  if (!erro.empty())
    throw std::runtime_error(std::filesystem::path(caminho).filename().string() + ": " + erro);
}

std::string duracaoTexto(double segundos) {
  const long s = std::lround(segundos);
  char b[32];
  std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
  return b;
}

}  // namespace

std::string nomeBaseDj(const Projeto& p) {
  return nomeLimpo("Velmo DAW - " + p.nome + " " + textoNumero(p.bpm) + "BPM " + camelot(p.tom));
}

std::vector<FormatoAudio> formatosDaPasta(std::vector<FormatoAudio> pedidos) {
  pedidos.push_back(FormatoAudio::Wav);
  std::sort(pedidos.begin(), pedidos.end());
  pedidos.erase(std::unique(pedidos.begin(), pedidos.end()), pedidos.end());
  return pedidos;
}

ResultadoPastaDj escreverPastaDj(const Projeto& p, const TrabalhoRender& render, const OpcoesPastaDj& o,
                                 const Progresso& progresso, const std::atomic<bool>& cancelar,
                                 const std::optional<Final>& pronto) {
  auto andar = [&progresso](double f) {
    if (progresso) progresso(f);
  };
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(o.pasta, ec) && !fs::is_directory(o.pasta, ec))
    throw std::runtime_error(o.pasta + " não é uma pasta");
  ResultadoPastaDj r;
  r.faixa = faixaDj(p);
  const std::vector<FormatoAudio> formatos = formatosDaPasta(o.formatos);

  Final fin = pronto ? *pronto : renderFinal(p, render, [&andar](double f) { andar(0.7 * f); }, cancelar);
  r.info = fin.info;
  if (cancelar) throw std::runtime_error("cancelado");
  const Bytes wav = velmo::wav(*fin.buf, duracaoMusica(p));
  andar(0.75);

  // Um arquivo por formato; os codificadores rodam lado a lado.
  const Pcm16 pcm = pcmDoWav(wav);
  std::vector<std::future<Bytes>> trabalhos;
  for (FormatoAudio f : formatos) {
    if (f == FormatoAudio::Wav)
      trabalhos.push_back(std::async(std::launch::deferred, [&wav, &r] { return etiquetarWav(wav, r.faixa); }));
    else
      trabalhos.push_back(std::async(std::launch::async, [f, &pcm, &r] { return codificarFaixa(f, pcm, r.faixa); }));
  }
  std::vector<Bytes> arquivos;
  std::string erro;
  for (size_t i = 0; i < trabalhos.size(); ++i) {
    try {
      arquivos.push_back(trabalhos[i].get());
    } catch (const std::exception& e) {
      if (erro.empty()) erro = "não consegui gerar o " + extensao(formatos[i]) + ": " + e.what();
    }
  }
  if (!erro.empty()) throw std::runtime_error(erro);
  andar(0.95);
  if (cancelar) throw std::runtime_error("cancelado");

  // Daqui em diante só gravação: cada arquivo entra inteiro no lugar do antigo.
  fs::create_directories(o.pasta, ec);
  if (!fs::is_directory(o.pasta)) throw std::runtime_error("a pasta " + o.pasta + " não existe e não pôde ser criada");
  const std::string pasta = fs::absolute(o.pasta).lexically_normal().string();
  const std::string base = (fs::path(pasta) / nomeBaseDj(p)).string();
  std::vector<ArquivoDj> lista;
  for (size_t i = 0; i < formatos.size(); ++i) {
    const std::string caminho = base + "." + extensao(formatos[i]);
    gravar(caminho, vista(arquivos[i]));
    r.audios.push_back(caminho);
    const long long bytes = (long long)arquivos[i].size();
    lista.push_back({caminho, formatos[i], bytes, kbpsDe(formatos[i], bytes, r.faixa.duracao)});
  }
  const std::string data = o.data.empty() ? hoje() : o.data;
  r.rekordbox = base + " (rekordbox).xml";
  r.traktor = base + " (Traktor).nml";
  gravar(r.rekordbox, colecaoRekordbox(r.faixa, lista, data));
  gravar(r.traktor, colecaoTraktor(r.faixa, lista, data));
  andar(1.0);
  return r;
}

std::string relatorioPastaDj(const ResultadoPastaDj& r) {
  const FaixaDj& f = r.faixa;
  std::string t = "<p>" + f.titulo + " · " + textoNumero(f.bpm) + " BPM · " + f.camelot + " · " +
                  duracaoTexto(f.duracao) + "</p>";
  auto item = [&t](const std::string& titulo, const std::string& obs) {
    t += "<p>✅ " + titulo + "<br><small>" + obs + "</small></p>";
  };
  item("Grade no zero", "A primeira batida cai no começo do arquivo: o beatgrid acerta sozinho.");
  item(std::to_string(f.hotCues.size()) + " hot cues", textoHotCues(f));
  item(f.memoriaMs > 0 ? "Memory cue no Drop" : "Memory cue no começo", "Do Velmo DJ vai para o pendrive do CDJ junto.");
  std::string nomes;
  for (const auto& a : r.audios) nomes += (nomes.empty() ? "" : " · ") + std::filesystem::path(a).extension().string().substr(1);
  item("Arquivos: " + nomes, "Título, artista, BPM e tom nas etiquetas de cada um.");
  item("Coleções do rekordbox (.xml) e do Traktor (.nml)", "Importe a coleção e a faixa abre com grade e cues.");
  if (r.info) {
    char b[160];
    std::snprintf(b, sizeof b, "Masterizado no Velmo Master: %.1f LUFS, pico real %.1f dB", r.info->depois.lufs,
                  r.info->depois.picoReal);
    item(b, "Volume de pista e grave em mono para o PA do clube.");
  }
  return t;
}

void mandarParaDJ(Oficina& of) { of.aviso(MSG_DJ_NO_APP, 6000); }

void exportarPastaDj(Oficina& of, const std::string& pasta, std::vector<FormatoAudio> formatos) {
  if (exportando(of) || !of.audio().prepararRender) return;
  if (tocando(of)) parar(of);
  of.pastaDj.formatos = formatosDaPasta(formatos);
  of.pastaDj.pasta = pasta;
  const Projeto p = of.est.p;
  OpcoesPastaDj o{pasta, of.pastaDj.formatos, ""};
  TrabalhoRender render = of.audio().prepararRender(p, of.est.amostras);
  auto saida = std::make_shared<ResultadoPastaDj>();
  of.vista().mostrarRelatorio("Pasta para DJ", MSG_GERANDO_PASTA, 0);
  Tarefa t;
  t.trabalho = [p, o, render = std::move(render), saida, guardado = finalGuardado(of)](Trabalho& tr) {
    *saida = escreverPastaDj(p, render, o, [&tr](double f) { tr.definirFracao(f); }, tr.sinalCancelar(), guardado);
  };
  // Com a chave ligada, o render vai até 0,42 (0,6 de 0,7) e o Velmo Master até 0,7.
  const bool masteriza = masterDe(p).ligado;
  t.aoAndar = [&of, masteriza](Trabalho& tr) {
    const double f = tr.progresso();
    const bool noMaster = masteriza && f >= 0.42 && f < 0.7;
    if (noMaster && of.textoAviso() != MSG_MASTERIZANDO) of.aviso(MSG_MASTERIZANDO, 60000);
    of.vista().mostrarRelatorio("Pasta para DJ", noMaster ? MSG_MASTERIZANDO : MSG_GERANDO_PASTA, f);
  };
  t.aoTerminar = [&of, saida](Trabalho& tr) {
    of.exportacao.atual.reset();
    if (tr.cancelado()) {
      of.vista().fecharRelatorio();
      of.aviso(MSG_PASTA_CANCELADA);
      return;
    }
    if (!tr.erro().empty()) {
      of.vista().fecharRelatorio();
      of.aviso(MSG_PASTA_FALHOU + tr.erro(), 7000);
      return;
    }
    of.esconderAviso();
    of.vista().mostrarRelatorio("Pasta para DJ pronta", relatorioPastaDj(*saida), -1);
  };
  // É uma exportação: ocupa a mesma vez e o mesmo "Cancelar" do relatório.
  of.exportacao.atual = of.trabalhos().rodar(std::move(t));
}

}  // namespace velmo::oficina
