#include "compat/ableton.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "compat/nomes.h"
#include "compat/zip.h"

namespace velmo {

namespace compat::dados {
extern const char modelo_esqueleto[];
extern const std::size_t modelo_esqueleto_tam;
extern const char modelo_faixa_midi[];
extern const std::size_t modelo_faixa_midi_tam;
extern const char modelo_faixa_audio[];
extern const std::size_t modelo_faixa_audio_tam;
extern const char modelo_clipe_midi[];
extern const std::size_t modelo_clipe_midi_tam;
extern const char modelo_clipe_audio[];
extern const std::size_t modelo_clipe_audio_tam;
}  // namespace compat::dados

std::string_view modeloAbleton(std::string_view nome) {
  using namespace compat::dados;
  if (nome == "esqueleto") return {modelo_esqueleto, modelo_esqueleto_tam};
  if (nome == "faixa_midi") return {modelo_faixa_midi, modelo_faixa_midi_tam};
  if (nome == "faixa_audio") return {modelo_faixa_audio, modelo_faixa_audio_tam};
  if (nome == "clipe_midi") return {modelo_clipe_midi, modelo_clipe_midi_tam};
  if (nome == "clipe_audio") return {modelo_clipe_audio, modelo_clipe_audio_tam};
  return {};
}

std::string numeroLive(double v) {
  if (v == 0) return "0";  // nem "-0"
  char b[32];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

int corLive(std::string_view cor, size_t i) {
  static const std::pair<const char*, int> TABELA[] = {
      {"#ff5d5d", 14}, {"#4f8cff", 41}, {"#38c9a0", 32}, {"#ffb020", 2},
      {"#b07cff", 24}, {"#ff7ac6", 9},  {"#5fd3ff", 40}, {"#c6e05a", 19}};
  for (auto& [c, n] : TABELA)
    if (cor == c) return n;
  return int((i * 7) % 70);
}

Bytes gzip(std::string_view texto) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ErroAbleton("não consegui iniciar o gzip");
  Bytes saida(deflateBound(&z, uLong(texto.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = uInt(texto.size());
  z.next_out = saida.data();
  z.avail_out = uInt(saida.size());
  const int r = deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw ErroAbleton("falha no gzip do set");
  return saida;
}

namespace {

using pugi::xml_node;

// Segue "A > B > C" pelos filhos diretos, o primeiro de cada nome.
xml_node seguir(xml_node de, std::string_view caminho) {
  xml_node n = de;
  size_t i = 0;
  while (i <= caminho.size()) {
    size_t j = caminho.find(" > ", i);
    if (j == std::string_view::npos) j = caminho.size();
    std::string nome(caminho.substr(i, j - i));
    n = n.child(nome.c_str());
    if (!n) throw ErroAbleton("modelo do Ableton sem " + std::string(caminho));
    i = j + 3;
  }
  return n;
}

void definir(xml_node de, std::string_view caminho, const std::string& valor) {
  xml_node n = seguir(de, caminho);
  auto a = n.attribute("Value");
  if (!a) a = n.append_attribute("Value");
  a.set_value(valor.c_str());
}
void definir(xml_node de, std::string_view caminho, double v) { definir(de, caminho, numeroLive(v)); }
void definirBool(xml_node de, std::string_view caminho, bool v) { definir(de, caminho, std::string(v ? "true" : "false")); }

void atributo(xml_node n, const char* nome, const std::string& v) {
  auto a = n.attribute(nome);
  if (!a) a = n.append_attribute(nome);
  a.set_value(v.c_str());
}

bool terminaEm(std::string_view s, std::string_view fim) {
  return s.size() >= fim.size() && s.substr(s.size() - fim.size()) == fim;
}

// Alvos de automação com Id no espaço de "pointees" do set: "Pointee", os
// nomes terminados em "Target" e também os "ControllerTargets.N" das faixas
// MIDI, que são alvos do mesmo espaço apesar do nome.
bool ehAlvo(std::string_view nome) {
  if (nome == "Pointee" || terminaEm(nome, "Target")) return true;
  constexpr std::string_view ct = "ControllerTargets.";
  if (nome.substr(0, ct.size()) != ct || nome.size() == ct.size()) return false;
  return std::all_of(nome.begin() + ct.size(), nome.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class F>
void emOrdem(xml_node n, F&& f) {
  for (xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    f(c);
    emOrdem(c, f);
  }
}

void carregar(pugi::xml_document& doc, const FonteModelos& fonte, std::string_view nome) {
  std::string_view xml = fonte(nome);
  auto r = doc.load_buffer(xml.data(), xml.size());
  if (!r) throw ErroAbleton("modelo do Ableton " + std::string(nome) + " ilegível: " + r.description());
}

constexpr int PITCH_VOZ_PADRAO = 37;
int pitchDaVoz(std::string_view voz) {
  if (voz == "kick") return 36;
  if (voz == "clap") return 39;
  if (voz == "hat") return 42;
  if (voz == "aberto") return 46;
  return PITCH_VOZ_PADRAO;
}

int modoWarp(const Clipe& c) {
  if (!c.ajustar.value_or(false)) return 0;
  if (c.warp == ModoWarp::Batidas) return 0;
  if (c.warp == ModoWarp::Vinil) return 3;
  return 4;
}

struct NotaLive {
  int pitch;
  double tempo, duracao;
  int vel;
};

struct ArquivoAudio {
  std::string arquivo;  // com ".wav"
  size_t tamanho = 0;
  int64_t frames = 0;
  double taxa = 44100;
};

class Exportador {
 public:
  Exportador(const Projeto& p, const Amostras& a, const Renderizador& r, const ProgressoAls& aoAndar,
             const FonteModelos& fonte)
      : p_(p), am_(a), r_(r), aoAndar_(aoAndar) {
    carregar(esqueleto_, fonte, "esqueleto");
    carregar(faixaMidi_, fonte, "faixa_midi");
    carregar(faixaAudio_, fonte, "faixa_audio");
    carregar(clipeMidi_, fonte, "clipe_midi");
    carregar(clipeAudio_, fonte, "clipe_audio");
  }

  Bytes exportar() {
    xml_node raiz = esqueleto_.document_element();
    xml_node live = seguir(raiz, "LiveSet");
    faixas_ = seguir(live, "Tracks");
    primeiroRetorno_ = faixas_.first_child();

    // Andamento: o valor e o envelope de automação que o Live guarda com ele.
    definir(live, "MainTrack > DeviceChain > Mixer > Tempo > Manual", p_.bpm);
    const std::string idTempo =
        seguir(live, "MainTrack > DeviceChain > Mixer > Tempo > AutomationTarget").attribute("Id").value();
    const std::string bpm = numeroLive(p_.bpm);
    emOrdem(seguir(live, "MainTrack"), [&](xml_node env) {
      if (std::string_view(env.name()) != "AutomationEnvelope") return;
      xml_node alvo = env.child("EnvelopeTarget").child("PointeeId");
      if (!alvo || idTempo != alvo.attribute("Value").value()) return;
      emOrdem(env, [&](xml_node e) {
        if (std::string_view(e.name()) == "FloatEvent") atributo(e, "Value", bpm);
      });
    });

    const double seg = duracaoMusica(p_);
    size_t i = 0;
    for (size_t k = 0; k < p_.faixas.size(); ++k) {
      const Faixa& f = p_.faixas[k];
      const bool temVivo = f.vivo && std::any_of(f.vivo->begin(), f.vivo->end(), [](auto& c) { return c.has_value(); });
      if (f.clipes.empty() && !temVivo) continue;
      const int cor = corLive(f.cor, i++);
      if (f.tipo == TipoFaixa::Audio)
        faixaDeAudio(f, cor);
      else
        faixaMidi(k, f, cor, seg);
    }

    // Ids únicos no arquivo inteiro para os alvos das faixas novas.
    xml_node proximo = seguir(live, "NextPointeeId");
    int64_t n = proximo.attribute("Value").as_llong() + 10;
    int64_t ultimo = -1;
    for (xml_node t : novas_)
      emOrdem(t, [&](xml_node e) {
        if (e.attribute("Id") && ehAlvo(e.name())) {
          e.attribute("Id").set_value(std::to_string(n).c_str());
          ultimo = n++;
        }
      });
    if (ultimo >= 0) atributo(proximo, "Value", std::to_string(ultimo + 2));
    int idClipe = 0;
    for (xml_node t : novas_)
      emOrdem(t, [&](xml_node e) {
        std::string_view nome = e.name();
        if (nome == "MidiClip" || nome == "AudioClip") atributo(e, "Id", std::to_string(idClipe++));
      });

    if (aoAndar_) aoAndar_("Montando o set do Ableton…");
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    raiz.print(xml, "\t", pugi::format_indent);
    Bytes set = gzip(xml.str());

    const std::string pasta = limpo(p_.nome) + " Project/";
    EscritorZip z;
    size_t total = set.size() + 200;
    for (auto& [nome, dados] : arquivos_) total += dados.size() + 2 * nome.size() + 120;
    z.reservar(total);
    z.adicionar(pasta + limpo(p_.nome) + ".als", set);
    Bytes().swap(set);
    // Cada WAV sai da memória assim que entra no arquivo.
    for (auto& [nome, dados] : arquivos_) {
      z.adicionar(pasta + "Samples/Imported/" + nome, dados);
      Bytes().swap(dados);
    }
    return z.terminar();
  }

 private:
  xml_node novaFaixa(const pugi::xml_document& modelo, const std::string& nome, int cor, double vol, double pan,
                     bool mudo) {
    xml_node t = primeiroRetorno_ ? faixas_.insert_copy_before(modelo.document_element(), primeiroRetorno_)
                                  : faixas_.append_copy(modelo.document_element());
    atributo(t, "Id", std::to_string(idFaixa_++));
    definir(t, "Name > EffectiveName", nome);
    definir(t, "Name > UserName", nome);
    definir(t, "Color", double(cor));
    definir(t, "DeviceChain > Mixer > Volume > Manual", vol);
    definir(t, "DeviceChain > Mixer > Pan > Manual", pan);
    definirBool(t, "DeviceChain > Mixer > Speaker > Manual", !mudo);
    novas_.push_back(t);
    return t;
  }

  xml_node celula(xml_node faixa, size_t linha) {
    xml_node lista = seguir(faixa, "DeviceChain > MainSequencer > ClipSlotList");
    size_t i = 0;
    for (xml_node c = lista.child("ClipSlot"); c; c = c.next_sibling("ClipSlot"), ++i)
      if (i == linha) return seguir(c, "ClipSlot > Value");
    throw ErroAbleton("modelo do Ableton sem DeviceChain > MainSequencer > ClipSlotList > ClipSlot");
  }

  // Posições em tempos (semínimas).
  void clipeMidi(xml_node destino, const std::string& nome, int cor, double t, double fim, double loop,
                 std::vector<NotaLive> notas) {
    xml_node c = destino.append_copy(clipeMidi_.document_element());
    atributo(c, "Time", numeroLive(t));
    definir(c, "CurrentStart", t);
    definir(c, "CurrentEnd", fim);
    definir(c, "Name", nome);
    definir(c, "Color", double(cor));
    definir(c, "Loop > LoopStart", 0.0);
    definir(c, "Loop > LoopEnd", loop);
    definir(c, "Loop > StartRelative", 0.0);
    definirBool(c, "Loop > LoopOn", true);
    definir(c, "Loop > OutMarker", loop);
    std::stable_sort(notas.begin(), notas.end(), [](const NotaLive& a, const NotaLive& b) {
      return a.pitch != b.pitch ? a.pitch < b.pitch : a.tempo < b.tempo;
    });
    xml_node kts = seguir(c, "Notes > KeyTracks");
    int idKt = 0, idNota = 1;
    for (size_t i = 0; i < notas.size();) {
      const int pitch = notas[i].pitch;
      xml_node kt = kts.append_child("KeyTrack");
      atributo(kt, "Id", std::to_string(idKt++));
      xml_node ns = kt.append_child("Notes");
      for (; i < notas.size() && notas[i].pitch == pitch; ++i) {
        xml_node e = ns.append_child("MidiNoteEvent");
        atributo(e, "Time", numeroLive(notas[i].tempo));
        atributo(e, "Duration", numeroLive(notas[i].duracao));
        atributo(e, "Velocity", std::to_string(notas[i].vel));
        atributo(e, "OffVelocity", "64");
        atributo(e, "NoteId", std::to_string(idNota++));
      }
      atributo(kt.append_child("MidiKey"), "Value", std::to_string(pitch));
    }
    definir(c, "Notes > NoteIdGenerator > NextId", double(notas.size() + 1));
  }

  struct Leitura {
    double B, offset;
    int comp;
    bool repetir;
    int warp;
    double volume;
  };

  void clipeAudio(xml_node destino, const std::string& nome, int cor, const ArquivoAudio& arq, double t,
                  const Leitura& l) {
    const double r = l.B / 60.0;
    const double dur = double(arq.frames) / arq.taxa;
    const double ls = l.offset * r;
    const double total = dur * r;
    double fimLoop = l.repetir ? total : std::min(total, ls + l.comp * 4.0);
    if (!l.repetir && !(fimLoop > ls)) fimLoop = std::min(total, ls + 4.0);
    const double tocado = l.repetir ? l.comp * 4.0 : std::min(l.comp * 4.0, fimLoop - ls);

    xml_node c = destino.append_copy(clipeAudio_.document_element());
    atributo(c, "Time", numeroLive(t));
    definir(c, "CurrentStart", t);
    definir(c, "CurrentEnd", t + tocado);
    definir(c, "Name", nome);
    definir(c, "Color", double(cor));
    definir(c, "Loop > LoopStart", l.repetir ? 0.0 : ls);
    definir(c, "Loop > LoopEnd", fimLoop);
    definir(c, "Loop > StartRelative", l.repetir ? ls : 0.0);
    definirBool(c, "Loop > LoopOn", l.repetir);
    definir(c, "Loop > OutMarker", fimLoop);
    definirBool(c, "IsWarped", true);
    definir(c, "WarpMode", double(l.warp));
    definir(c, "SampleVolume", l.volume);
    definir(c, "SampleRef > FileRef > RelativePathType", 3.0);
    definir(c, "SampleRef > FileRef > RelativePath", "Samples/Imported/" + arq.arquivo);
    definir(c, "SampleRef > FileRef > Path", std::string());
    definir(c, "SampleRef > FileRef > OriginalFileSize", double(arq.tamanho));
    definir(c, "SampleRef > FileRef > OriginalCrc", 0.0);
    definir(c, "SampleRef > DefaultDuration", double(arq.frames));
    definir(c, "SampleRef > DefaultSampleRate", arq.taxa);
    xml_node marcas = seguir(c, "WarpMarkers");
    const std::pair<double, double> pontos[] = {{0, 0}, {dur, total}};
    for (int i = 0; i < 2; ++i) {
      xml_node m = marcas.append_child("WarpMarker");
      atributo(m, "Id", std::to_string(i));
      atributo(m, "SecTime", numeroLive(pontos[i].first));
      atributo(m, "BeatTime", numeroLive(pontos[i].second));
    }
  }

  ArquivoAudio escreverAudio(const std::string& nome, const grafo::BufferAudio& buf, std::optional<double> corte) {
    const std::string base = limpo(nome);
    std::string escolhido = base;
    for (int k = 2; usados_.count(semCaixa(escolhido)); ++k) escolhido = base + " " + std::to_string(k);
    usados_.insert(semCaixa(escolhido));
    Bytes w = r_.wav(buf, corte);
    ArquivoAudio a;
    a.arquivo = escolhido + ".wav";
    a.tamanho = w.size();
    a.taxa = buf.taxa;
    a.frames = int64_t(std::llround(std::min(buf.duracao(), corte.value_or(std::numeric_limits<double>::infinity())) * buf.taxa));
    arquivos_.emplace_back(a.arquivo, std::move(w));
    return a;
  }

  const ArquivoAudio* arquivoDaAmostra(const Clipe& c) {
    if (!c.amostra) return nullptr;
    auto it = porAmostra_.find(*c.amostra);
    if (it != porAmostra_.end()) return &it->second;
    AmostraPtr a = am_.por(*c.amostra);
    if (!a || !a->buffer || a->buffer->frames() == 0 || !(a->buffer->taxa > 0)) return nullptr;
    return &porAmostra_.emplace(*c.amostra, escreverAudio(a->nome, *a->buffer, std::nullopt)).first->second;
  }

  Leitura leituraDoClipe(const Clipe& c) const {
    const bool ajusta = c.ajustar.value_or(false);
    const double B = ajusta && c.bpmOrig && *c.bpmOrig > 0 ? *c.bpmOrig : p_.bpm;
    return {B, std::max(0.0, c.offset.value_or(0.0)), c.comp, c.repetir.value_or(false), modoWarp(c), c.ganho.value_or(1.0)};
  }

  void faixaDeAudio(const Faixa& f, int cor) {
    xml_node t = novaFaixa(faixaAudio_, f.nome, cor, f.vol, f.pan, f.mudo);
    // Arranjo antes das células: é a ordem em que os arquivos ganham nome.
    xml_node eventos = seguir(t, "DeviceChain > MainSequencer > Sample > ArrangerAutomation > Events");
    for (const Clipe& c : f.clipes)
      if (const ArquivoAudio* a = arquivoDaAmostra(c)) clipeAudio(eventos, f.nome, cor, *a, c.ini * 4.0, leituraDoClipe(c));
    if (f.vivo)
      for (size_t s = 0; s < std::min<size_t>(8, f.vivo->size()); ++s) {
        const auto& c = (*f.vivo)[s];
        if (!c) continue;
        if (const ArquivoAudio* a = arquivoDaAmostra(*c)) clipeAudio(celula(t, s), f.nome, cor, *a, 0, leituraDoClipe(*c));
      }
  }

  static std::vector<NotaLive> notasDoClipe(const Faixa& f, const Clipe& c, double& loop) {
    std::vector<NotaLive> r;
    if (f.tipo == TipoFaixa::Bateria) {
      loop = 4;
      if (c.padrao)
        for (auto& v : VOZES) {
          const auto* passos = c.padrao->voz(v.id);
          if (!passos) continue;
          for (size_t s = 0; s < passos->size() && s < size_t(PASSOS); ++s)
            if ((*passos)[s] != 0) r.push_back({pitchDaVoz(v.id), s / 4.0, 0.25, (*passos)[s] == 1 ? 110 : 64});
        }
      return r;
    }
    loop = c.len ? *c.len * 4.0 : c.comp * 4.0;
    if (c.notas)
      for (auto& n : *c.notas) {
        const long v = std::lround(std::floor(n.vel() * 127.0 + 0.5));
        r.push_back({n.p, n.t / 4.0, std::max(1.0, n.d) / 4.0, int(std::clamp<long>(v, 1, 127))});
      }
    return r;
  }

  void faixaMidi(size_t k, const Faixa& f, int cor, double seg) {
    xml_node t = novaFaixa(faixaMidi_, f.nome + " (MIDI)", cor, 0.8, 0, f.mudo);
    if (f.vivo)
      for (size_t s = 0; s < std::min<size_t>(8, f.vivo->size()); ++s) {
        const auto& c = (*f.vivo)[s];
        if (!c) continue;
        double loop;
        auto notas = notasDoClipe(f, *c, loop);
        clipeMidi(celula(t, s), f.nome, cor, 0, loop, loop, std::move(notas));
      }
    xml_node eventos = seguir(t, "DeviceChain > MainSequencer > ClipTimeable > ArrangerAutomation > Events");
    for (const Clipe& c : f.clipes) {
      double loop;
      auto notas = notasDoClipe(f, c, loop);
      clipeMidi(eventos, f.nome, cor, c.ini * 4.0, (c.ini + c.comp) * 4.0, loop, std::move(notas));
    }
    if (f.clipes.empty()) return;

    if (aoAndar_) aoAndar_("Gravando o som de " + f.nome + "…");
    ArquivoAudio a;
    {
      grafo::BufferPtr buf = r_.renderizar(copiaSolo(p_, k), am_);
      if (!buf) throw ErroAbleton("o render não devolveu áudio");
      a = escreverAudio(f.nome + " Velmo", *buf, seg);
    }
    xml_node ta = novaFaixa(faixaAudio_, f.nome + " (som Velmo)", cor, f.vol, f.pan, f.mudo);
    clipeAudio(seguir(ta, "DeviceChain > MainSequencer > Sample > ArrangerAutomation > Events"), f.nome + " Velmo", cor,
               a, 0, Leitura{p_.bpm, 0, p_.compassos, false, 0, 1.0});
  }

  const Projeto& p_;
  const Amostras& am_;
  const Renderizador& r_;
  const ProgressoAls& aoAndar_;
  pugi::xml_document esqueleto_, faixaMidi_, faixaAudio_, clipeMidi_, clipeAudio_;
  xml_node faixas_, primeiroRetorno_;
  std::vector<xml_node> novas_;
  int idFaixa_ = 100;
  std::set<std::string> usados_;
  std::map<std::string, ArquivoAudio> porAmostra_;
  std::vector<std::pair<std::string, Bytes>> arquivos_;
};

}  // namespace

Bytes exportarAls(const Projeto& p, const Amostras& amostras, const Renderizador& r, const ProgressoAls& aoAndar,
                  const FonteModelos& modelos) {
  if (!(p.bpm > 0) || p.compassos <= 0) throw ErroAbleton("projeto sem andamento ou sem compassos");
  return Exportador(p, amostras, r, aoAndar, modelos).exportar();
}

Bytes exportarAls(const Projeto& p, const Amostras& amostras, const Renderizador& r, const ProgressoAls& aoAndar) {
  return exportarAls(p, amostras, r, aoAndar, modeloAbleton);
}

}  // namespace velmo
