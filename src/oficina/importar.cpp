/*
 * Imports audio files through a FIFO queue of requests, with at most one background job in flight.
 * A request is first read and decoded (lerAudio), then optionally analysed for tempo, key or pitch
 * (ouvirAudio). Finally, in a completion callback, the sample becomes an arrangement clip, a drum
 * voice or a sampler source. Each completion clears importacao.atual and calls proximo again,
 * which is what advances the queue. The rule functions work on plain project data and never touch
 * Oficina.
 */
#include "oficina/importar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <regex>

#include "grafo/grafo.h"
#include "ia/arquivo_audio.h"
#include "ia/deteccao.h"
#include "oficina/arranjo.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "projeto/musica.h"

namespace velmo::oficina {

namespace {

constexpr double CURTO_S = 40;        // abaixo disto o clipe é um loop que repete
constexpr double TOM_MIN_S = 4;       // o tom só vale acima disto
constexpr double UM_TIRO_S = 1.5;     // no sampler, abaixo disto toca inteiro

std::string nomeDoArquivo(const std::string& caminho) {
  return std::filesystem::path(caminho).filename().string();
}

// Largest absolute sample over all channels, compared against PICO_SILENCIO to reject silent
// files.
float picoDe(const grafo::BufferAudio& b) {
  float m = 0;
  for (const auto& c : b.canais)
    for (float v : c) m = std::max(m, std::fabs(v));
  return m;
}

// RIFF sizes are little-endian, AIFF sizes big-endian.
uint32_t le32(const uint8_t* d) { return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24; }
uint32_t be32(const uint8_t* d) { return uint32_t(d[3]) | uint32_t(d[2]) << 8 | uint32_t(d[1]) << 16 | uint32_t(d[0]) << 24; }

}  // namespace

// Walks the chunks after the 12-byte header. Reports a cut only when the data chunk declares more
// bytes than remain, with 16 bytes of tolerance. With n = 1000 and the data chunk at 36, a
// declared 980 exceeds 972 and is a cut, while 970 is not.
bool audioCortado(const Bytes& b) {
  const size_t n = b.size();
  if (n < 12) return false;
  const uint8_t* d = b.data();
  const bool wav = std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(d, "FORM", 4) == 0 && (std::memcmp(d + 8, "AIFF", 4) == 0 || std::memcmp(d + 8, "AIFC", 4) == 0);
  if (!wav && !aiff) return false;
  const char* dados = wav ? "data" : "SSND";
  for (size_t i = 12; i + 8 <= n;) {
    const uint64_t tam = wav ? le32(d + i + 4) : be32(d + i + 4);
    if (std::memcmp(d + i, dados, 4) == 0) {
      // Tamanho 0 ou máximo: escrito por quem gravava num cano, sem saber o fim.
      if (tam == 0 || tam == 0xFFFFFFFFu) return false;
      // Uma sobra de poucos bytes (o byte de alinhamento, um quadro) não é corte.
      return tam > n - i - 8 + 16;
    }
    // Skips the 8-byte chunk header, the body and the pad byte that odd sizes carry.
    i += 8 + size_t(tam) + size_t(tam & 1);
  }
  return false;
}

// Clips turn both analyses on.
OQueOuvir ouvirParaClipe() { return {true, true}; }

std::string nomeDoAudio(const std::string& caminho) {
  // Strips only the last extension: "loop 120.wav" becomes "loop 120", and "a.b.wav" becomes
  // "a.b".
  static const std::regex extensao(R"(\.\w+$)");
  return std::regex_replace(nomeDoArquivo(caminho), extensao, "");
}

// Counts UTF-8 characters by their lead byte, so a cut never splits a sequence. With n = 2, "Ação"
// gives "Aç" (3 bytes). `min` covers a sequence truncated at the end of the string.
std::string primeirosCaracteres(const std::string& s, size_t n) {
  size_t i = 0, contados = 0;
  while (i < s.size() && contados < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++contados;
  }
  return s.substr(0, std::min(i, s.size()));
}

// Runs inside the worker. Each failure returns with `detalhe` set and no sample. The sample id is
// assigned later, in `entrar`.
AudioLido lerAudio(const std::string& caminho, const Decodificador& decodificar, const CalcularPicos& picos) {
  AudioLido r;
  r.arquivo = nomeDoArquivo(caminho);
  try {
    std::string erro;
    auto texto = lerArquivo(caminho, &erro);
    if (!texto) {
      r.detalhe = erro.empty() ? "não deu para ler o arquivo" : erro;
      return r;
    }
    if (texto->empty()) {
      r.detalhe = "o arquivo está vazio";
      return r;
    }
    auto bytes = std::make_shared<const Bytes>(texto->begin(), texto->end());
    // Dropping the text copy before decoding leaves only one copy of the file in memory during
    // decoding.
    texto.reset();
    if (audioCortado(*bytes)) {
      r.detalhe = "o arquivo acaba antes do fim que o cabeçalho promete (cortado)";
      return r;
    }
    if (!decodificar) {
      r.detalhe = "não há decodificador de áudio";
      return r;
    }
    Decodificado d = decodificar(*bytes);
    if (!d.buffer) {
      const std::string tecnico = grafo::detalheDoDecodificador(bytes->data(), bytes->size());
      r.detalhe = d.erro + (tecnico.empty() ? "" : " (" + tecnico + ")");
      return r;
    }
    // Zero frames and near-silent audio are both rejected.
    if (d.buffer->frames() == 0 || picoDe(*d.buffer) < PICO_SILENCIO) {
      r.detalhe = "o áudio é só silêncio";
      return r;
    }
    r.segundos = d.buffer->duracao();
    auto a = std::make_shared<Amostra>();
    a->nome = nomeDoAudio(caminho);
    a->bytes = std::move(bytes);
    a->buffer = d.buffer;
    if (picos) a->picos = picos(*d.buffer);
    r.amostra = std::move(a);
  } catch (const std::bad_alloc&) {
    r.amostra.reset();
    r.detalhe = "sem memória para decodificar";
  } catch (const std::exception& e) {
    r.amostra.reset();
    r.detalhe = e.what();
  }
  return r;
}

void ouvirAudio(AudioLido& lido, OQueOuvir ouvir) {
  if (!lido.amostra || !lido.amostra->buffer) return;
  const grafo::BufferAudio& b = *lido.amostra->buffer;
  if (ouvir.andamento) {
    // Tempo is always detected when asked for. Key is detected only past 4 s, so shorter audio
    // keeps no key.
    lido.bpmOuvido = ia::detectarBpm(b);
    if (lido.segundos > TOM_MIN_S) lido.tom = ia::detectarTom(b);
  }
  if (ouvir.nota) lido.nota = ia::detectarNota(b);
  // The sample's key mirrors lido.tom, which is empty when key was not detected.
  lido.amostra->tom = lido.tom;
}

// --- regras ---------------------------------------------------------------------------

ClipeColocado colocarClipe(Projeto& p, const AudioLido& lido, const AlvoAudio& alvo) {
  const Amostra& a = *lido.amostra;
  const double dur = lido.segundos;
  // Um andamento escrito no nome vence o ouvido; o ouvido vence o palpite pelo tamanho.
  PalpiteBpm g = adivinharBpm(lido.arquivo.empty() ? a.nome : lido.arquivo, dur, p.bpm);
  if (g.certeza != "nome" && lido.bpmOuvido) g = {*lido.bpmOuvido, "ouvido"};
  const bool ajustar = g.certeza != "nenhuma";
  // r is project tempo over clip tempo. A 90 BPM, 8 s loop in a 120 BPM project gives r = 1.333, 6
  // s after stretching, so L = 3 bars.
  const double r = ajustar ? p.bpm / g.bpm : 1.0;
  const bool curto = dur < CURTO_S;
  const double L = dur / r / (240.0 / p.bpm);
  int comp;
  // Under 40 s, the bar count rounds to the nearest bar, and a repeating clip gets at least 8
  // bars. Longer audio rounds up, with 1e-9 slack so an exact 3.0 stays 3.
  if (curto) {
    comp = std::max(1, int(std::lround(L)));
    if (!alvo.umaVez) comp = std::max(8, comp);
  } else {
    comp = std::max(1, int(std::ceil(L - 1e-9)));
  }

  // Target order: the requested audio track, then the first empty audio track, then a new one. The
  // pointer is taken after push_back, so it stays valid.
  Faixa* f = nullptr;
  if (alvo.f)
    for (auto& x : p.faixas)
      if (x.id == *alvo.f && x.tipo == TipoFaixa::Audio) f = &x;
  if (!f)
    for (auto& x : p.faixas)
      if (x.tipo == TipoFaixa::Audio && x.clipes.empty()) {
        f = &x;
        break;
      }
  if (!f) {
    p.faixas.push_back(faixaNova("audio", int(p.faixas.size())));
    f = &p.faixas.back();
  }
  // Only a track with no clips takes the file's name, cut to 22 characters.
  if (f->clipes.empty()) f->nome = primeirosCaracteres(a.nome, 22);

  // The start is clamped inside the current song before growing it.
  const int ini = std::clamp(alvo.ini, 0, std::max(0, p.compassos - 1));
  crescerPara(p, ini + comp);

  Clipe c;
  c.id = novoId("c");
  c.ini = ini;
  c.comp = comp;
  c.amostra = a.id;
  c.bpmOrig = g.bpm;
  c.ajustar = ajustar;
  // Short audio with no detected note warps by beats. Repeating needs short audio and no one-shot
  // target.
  c.warp = curto && !lido.nota ? ModoWarp::Batidas : ModoWarp::Completo;
  c.repetir = curto && !alvo.umaVez;
  c.offset = 0;
  c.ganho = 1;
  f->clipes.push_back(c);
  resolverSobreposicao(*f, c.id, p.bpm);
  return {f->id, c.id, g};
}

std::string mensagemClipe(const std::string& nome, const PalpiteBpm& g, const std::optional<TomDetectado>& tom,
                          const Tom& tomProjeto) {
  // "nenhuma", or any unknown certainty, falls to the "not found" text.
  const char* como = g.certeza == "nome"      ? "pelo nome do arquivo"
                     : g.certeza == "ouvido"  ? "a IA ouviu"
                     : g.certeza == "tamanho" ? "pelo tamanho do loop"
                                              : "não achei: ficou sem esticar";
  std::string m = nome + ": " + textoNumero(g.bpm) + " BPM (" + como + ")";
  if (tom) {
    Tom t;
    t.raiz = tom->raiz;
    t.modo = tom->modo;
    // Verdicts other than "igual" and "vizinho" read as a clash, naming the project's Camelot key.
    m += std::string(" · tom ") + NOMES_PT[size_t(t.raiz)] + " " + textoDe(t.modo) + " (" + camelot(t) + "): ";
    const std::string v = ia::combina(t, tomProjeto);
    if (v == "igual") m += "mesmo tom da faixa";
    else if (v == "vizinho") m += "combina com a faixa";
    else m += "briga com " + camelot(tomProjeto);
  }
  return m + ".";
}

static Faixa* faixaDe(Projeto& p, const std::string& id) {
  for (auto& f : p.faixas)
    if (f.id == id) return &f;
  return nullptr;
}

bool carregarVoz(Projeto& p, const std::string& faixa, const std::string& voz, const std::string& idAmostra) {
  Faixa* f = faixaDe(p, faixa);
  if (!f) return false;
  // Sound and voice list are created on demand. An existing mapping for the voice is replaced,
  // never duplicated.
  if (!f->som) f->som = Som{};
  if (!f->som->amostras) f->som->amostras.emplace();
  auto& am = *f->som->amostras;
  auto it = std::find_if(am.begin(), am.end(), [&](const auto& e) { return e.first == voz; });
  if (it != am.end()) it->second = idAmostra;
  else am.emplace_back(voz, idAmostra);
  return true;
}

bool carregarSampler(Projeto& p, const std::string& faixa, const std::string& idAmostra, const std::string& nome,
                     std::optional<int> raiz, double segundos) {
  Faixa* f = faixaDe(p, faixa);
  if (!f) return false;
  if (!f->som) f->som = Som{};
  Som& s = *f->som;
  // With no root, 60 is used, which the message calls C4. Audio under 1.5 s plays as a one-shot.
  const int r = raiz.value_or(60);
  s.amostra = std::optional<std::string>(idAmostra);
  s.raiz = r;
  s.ini = 0;
  s.fim = 1;
  s.transpor = 0;
  s.modo = segundos < UM_TIRO_S ? ModoSampler::UmTiro : ModoSampler::Nota;
  // O piano roll abre uma oitava abaixo da raiz.
  s.base = std::max(24, r - 12);
  // Only a track still named "Sampler" is renamed.
  if (f->nome == "Sampler") f->nome = primeirosCaracteres(nome, 22);
  return true;
}

std::string mensagemSampler(const std::string& nome, std::optional<int> raiz) {
  if (raiz) return nome + ": a IA ouviu a nota " + nomeNota(*raiz) + ". Agora ele toca afinado no piano roll.";
  return nome + ": som sem nota definida (bateria ou ruído). Raiz ficou em C4.";
}

std::string mensagemVoz(const std::string& voz, const std::string& nome) {
  std::string exibido = voz;
  // Unknown ids are shown as they are.
  for (const auto& v : VOZES)
    if (voz == v.id) exibido = v.nome;
  return exibido + ": " + nome + ". Afinação e decaimento valem para ele também.";
}

// --- na janela ----------------------------------------------------------------------------

namespace {

void proximo(Oficina& of);

// A seleção passa para a faixa; o clipe fica quando ela já estava selecionada.
void selecionarFaixa(Oficina& of, const Faixa& f) {
  // Reselecting the same track keeps its clip selection. A new track selects its first clip, or
  // none.
  if (of.est.sel.f && *of.est.sel.f == f.id) return;
  of.est.sel.f = f.id;
  if (f.clipes.empty()) of.est.sel.c.reset();
  else of.est.sel.c = f.clipes.front().id;
}

// The failure goes to the import log and stderr, while the user sees only the generic warning.
void falhou(Oficina& of, const std::string& caminho, const std::string& detalhe) {
  const std::string linha = nomeDoArquivo(caminho) + ": " + detalhe;
  of.importacao.registro.push_back(linha);
  std::clog << "velmo: importar " << linha << std::endl;
  of.aviso(MSG_NAO_LI_AUDIO);
}

void entrar(Oficina& of, const EstadoImportar::Pedido& ped, AudioLido& lido) {
  // The id is assigned here, on the completion side, not in the reader.
  lido.amostra->id = novoId("a");
  const AmostraPtr a = lido.amostra;
  of.est.amostras.inserir(a);
  const AlvoAudio& alvo = ped.alvo;

  if (alvo.bateria && alvo.voz) {
    const std::string fid = *alvo.bateria, voz = *alvo.voz;
    if (!of.faixa(fid)) return;  // a faixa sumiu enquanto lia: para em silêncio
    of.mudar([&](Projeto& p) {
      carregarVoz(p, fid, voz, a->id);
      selecionarFaixa(of, *of.faixa(fid));
    });
    of.aviso(mensagemVoz(voz, a->nome), AVISO_VOZ_MS);
    return;
  }
  if (alvo.sampler) {
    // A sampler target must still exist, or the import stops silently.
    if (!alvo.f || !of.faixa(*alvo.f)) return;
    const std::string fid = *alvo.f;
    // A note given by the request wins over the detected one.
    const std::optional<int> raiz = alvo.nota ? alvo.nota : lido.nota;
    of.mudar([&](Projeto& p) {
      carregarSampler(p, fid, a->id, a->nome, raiz, lido.segundos);
      // The track's entry in est.baseRoll is cleared alongside the new s.base.
      of.est.baseRoll.erase(fid);
      selecionarFaixa(of, *of.faixa(fid));
    });
    of.aviso(mensagemSampler(a->nome, raiz), AVISO_SAMPLER_MS);
    if (auto* m = of.garantirAudio())
      if (const Faixa* f = of.faixa(fid)) m->ouvirNota(of.est.p, *f, raiz.value_or(60));
    return;
  }

  ClipeColocado pos;
  of.mudar([&](Projeto& p) {
    pos = colocarClipe(p, lido, alvo);
    of.est.sel = {pos.faixa, pos.clipe};
  });
  // The text is kept in importacao as well as shown.
  of.importacao.avisoFinal = mensagemClipe(a->nome, pos.palpite, lido.tom, of.est.p.tom);
  of.aviso(of.importacao.avisoFinal, AVISO_IMPORTADO_MS);
}

// Ouvir (andamento, tom, nota) é o segundo trabalho: o aviso diz o que está acontecendo.
void ouvirEEntrar(Oficina& of, const EstadoImportar::Pedido& ped, std::shared_ptr<AudioLido> lido,
                  const std::string& conta) {
  // The sampler listens for pitch only when no note was given. Drums get no analysis, and clips
  // get both.
  OQueOuvir ouvir;
  if (ped.alvo.sampler) ouvir.nota = !ped.alvo.nota;
  else if (!ped.alvo.bateria) ouvir = ouvirParaClipe();
  auto& im = of.importacao;
  // With nothing to analyse, the sample enters at once and the queue moves on without a second
  // job.
  if (!ouvir.andamento && !ouvir.nota) {
    entrar(of, ped, *lido);
    proximo(of);
    return;
  }
  of.aviso("Analisando " + lido->amostra->nome + conta + "…", AVISO_LENDO_MS);
  Tarefa t;
  t.trabalho = [lido, ouvir](Trabalho&) { ouvirAudio(*lido, ouvir); };
  // atual is cleared first, so proximo can start the next request. A cancelled job skips entry but
  // the queue still continues.
  t.aoTerminar = [&of, ped, lido](Trabalho& tr) {
    of.importacao.atual.reset();
    if (!tr.cancelado()) {
      if (!tr.erro().empty()) falhou(of, ped.caminho, tr.erro());
      else entrar(of, ped, *lido);
    }
    proximo(of);
  };
  im.atual = of.trabalhos().rodar(std::move(t));
}

void proximo(Oficina& of) {
  auto& im = of.importacao;
  if (im.atual) return;
  // An empty queue resets the batch counters, so the next drop counts from 1 again.
  if (im.fila.empty()) {
    im.lote = im.noLote = 0;
    return;
  }
  EstadoImportar::Pedido ped = std::move(im.fila.front());
  im.fila.pop_front();
  ++im.noLote;
  // The counter shows only for batches above one, e.g. " (2 de 5)".
  const std::string conta =
      im.lote > 1 ? " (" + std::to_string(im.noLote) + " de " + std::to_string(im.lote) + ")" : "";
  of.aviso("Lendo " + nomeDoArquivo(ped.caminho) + conta + "…", AVISO_LENDO_MS);
  auto lido = std::make_shared<AudioLido>();
  Tarefa t;
  // The worker gets copies of the path, decoder and peak function and never reaches into Oficina.
  t.trabalho = [caminho = ped.caminho, dec = of.audio().decodificar, pic = of.audio().picos,
                lido](Trabalho&) { *lido = lerAudio(caminho, dec, pic); };
  // Cancelled, failed and successful reads all end by advancing the queue, the last one through
  // the analysis step.
  t.aoTerminar = [&of, ped, lido, conta](Trabalho& tr) {
    of.importacao.atual.reset();
    if (tr.cancelado()) {
      proximo(of);
    } else if (!tr.erro().empty() || !lido->amostra) {
      falhou(of, ped.caminho, !tr.erro().empty() ? tr.erro() : lido->detalhe);
      proximo(of);
    } else {
      ouvirEEntrar(of, ped, lido, conta);
    }
  };
  im.atual = of.trabalhos().rodar(std::move(t));
}

}  // namespace

void importarVarios(Oficina& of, const std::vector<std::string>& caminhos, const AlvoAudio& alvo) {
  auto& im = of.importacao;
  for (const auto& c : caminhos) im.fila.push_back({c, alvo});
  // `lote` accumulates while the queue runs, so files added mid-batch join the count.
  im.lote += int(caminhos.size());
  proximo(of);
}

void importarAudio(Oficina& of, const std::string& caminho, const AlvoAudio& alvo) {
  // A one-file batch. What happens is decided by `alvo`.
  importarVarios(of, {caminho}, alvo);
}

void carregarEmInstrumento(Oficina& of, const std::string& caminho, const AlvoAudio& alvo) {
  // The same one-file path as importarAudio. `alvo` chooses the instrument.
  importarVarios(of, {caminho}, alvo);
}

// Busy while a job runs or requests remain queued.
bool importando(const Oficina& of) { return of.importacao.atual || !of.importacao.fila.empty(); }

}  // namespace velmo::oficina
