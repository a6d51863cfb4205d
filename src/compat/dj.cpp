#include "compat/dj.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <pugixml.hpp>
#include <sstream>

#include "projeto/musica.h"

namespace velmo {

namespace {

std::string numero(double v, int casas) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", casas, v);
  return b;
}

std::string nomeDoArquivo(const std::string& caminho) { return caminho.substr(caminho.find_last_of('/') + 1); }
std::string pastaDe(const std::string& caminho) { return caminho.substr(0, caminho.find_last_of('/') + 1); }

const char* tipoRekordbox(FormatoAudio f) {
  switch (f) {
    case FormatoAudio::Wav: return "WAV File";
    case FormatoAudio::Aiff: return "AIFF File";
    case FormatoAudio::Flac: return "FLAC File";
    case FormatoAudio::Mp3: return "MP3 File";
  }
  return "";
}

std::string texto(const pugi::xml_document& d) {
  std::ostringstream o;
  d.save(o, "  ", pugi::format_indent, pugi::encoding_utf8);
  return o.str();
}

// Traktor guarda a pasta com cada separador escrito como "/:".
std::string pastaTraktor(const std::string& pasta) {
  std::string r;
  for (char c : pasta) {
    if (c == '/') r += "/:";
    else r += c;
  }
  return r;
}

}  // namespace

long msDoCompasso(double bpm, int compasso) { return bpm > 0 ? std::lround(compasso * 240000.0 / bpm) : 0; }

std::string nomeDoTom(const Tom& tom) {
  return std::string(NOMES[((tom.raiz % 12) + 12) % 12]) + (tom.modo == ModoEscala::Menor ? "m" : "");
}

FaixaDj faixaDj(const Projeto& p) {
  FaixaDj f;
  f.titulo = p.nome;
  f.bpm = p.bpm;
  f.tom = nomeDoTom(p.tom);
  f.tonica = ((p.tom.raiz % 12) + 12) % 12;
  f.menor = p.tom.modo == ModoEscala::Menor;
  f.camelot = camelot(p.tom);
  f.duracao = p.bpm > 0 ? p.compassos * 240.0 / p.bpm : 0;
  for (size_t i = 0; i < p.secoes.size() && i < MAX_HOT_CUES; ++i)
    f.hotCues.push_back({int(i) + 1, msDoCompasso(p.bpm, p.secoes[i].ini), p.secoes[i].nome});
  for (const Secao& s : p.secoes)
    if (s.nome == "Drop") {
      f.memoriaMs = msDoCompasso(p.bpm, s.ini);
      break;
    }
  return f;
}

std::string textoHotCues(const FaixaDj& f) {
  std::string r;
  for (const CueDj& c : f.hotCues) {
    if (!r.empty()) r += " · ";
    r += char('A' + c.hot - 1);
    r += " " + c.nome;
  }
  return r;
}

std::string enderecoArquivo(const std::string& caminho) {
  static const char* hex = "0123456789ABCDEF";
  std::string r = "file://localhost";
  for (unsigned char c : caminho) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      r += char(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// rekordbox: TEMPO com o início da grade em segundos; POSITION_MARK com Num 0–7 nos hot
// cues e −1 na memory cue; Start em segundos.
std::string colecaoRekordbox(const FaixaDj& f, const std::vector<ArquivoDj>& arquivos, const std::string& data) {
  pugi::xml_document d;
  auto decl = d.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto raiz = d.append_child("DJ_PLAYLISTS");
  raiz.append_attribute("Version") = "1.0.0";
  auto produto = raiz.append_child("PRODUCT");
  produto.append_attribute("Name") = "Velmo DAW";
  produto.append_attribute("Version") = "1.0";
  produto.append_attribute("Company") = "Velmo";
  auto colecao = raiz.append_child("COLLECTION");
  colecao.append_attribute("Entries") = unsigned(arquivos.size());
  const std::string bpm = numero(f.bpm, 2);
  int id = 0;
  for (const ArquivoDj& a : arquivos) {
    auto t = colecao.append_child("TRACK");
    t.append_attribute("TrackID") = ++id;
    t.append_attribute("Name") = f.titulo.c_str();
    t.append_attribute("Artist") = f.artista.c_str();
    t.append_attribute("Kind") = tipoRekordbox(a.formato);
    t.append_attribute("Size") = a.bytes;
    t.append_attribute("TotalTime") = long(std::lround(f.duracao));
    t.append_attribute("AverageBpm") = bpm.c_str();
    t.append_attribute("DateAdded") = data.c_str();
    t.append_attribute("BitRate") = a.kbps;
    t.append_attribute("SampleRate") = 44100;
    t.append_attribute("Comments") = f.camelot.c_str();
    t.append_attribute("Tonality") = f.tom.c_str();
    t.append_attribute("Location") = enderecoArquivo(a.caminho).c_str();
    auto tempo = t.append_child("TEMPO");
    tempo.append_attribute("Inizio") = "0.000";
    tempo.append_attribute("Bpm") = bpm.c_str();
    tempo.append_attribute("Metro") = "4/4";
    tempo.append_attribute("Battito") = 1;
    auto marca = [&t](const std::string& nome, long ms, int num) {
      auto m = t.append_child("POSITION_MARK");
      m.append_attribute("Name") = nome.c_str();
      m.append_attribute("Type") = 0;
      m.append_attribute("Start") = numero(ms / 1000.0, 3).c_str();
      m.append_attribute("Num") = num;
    };
    marca(f.memoriaMs > 0 ? "Drop" : "", f.memoriaMs, -1);
    for (const CueDj& c : f.hotCues) marca(c.nome, c.ms, c.hot - 1);
  }
  auto listas = raiz.append_child("PLAYLISTS");
  auto raizNo = listas.append_child("NODE");
  raizNo.append_attribute("Type") = 0;
  raizNo.append_attribute("Name") = "ROOT";
  raizNo.append_attribute("Count") = 1;
  auto lista = raizNo.append_child("NODE");
  lista.append_attribute("Name") = ARTISTA_DJ;
  lista.append_attribute("Type") = 1;
  lista.append_attribute("KeyType") = 0;
  lista.append_attribute("Entries") = unsigned(arquivos.size());
  for (int i = 1; i <= id; ++i) lista.append_child("TRACK").append_attribute("Key") = i;
  return texto(d);
}

// Traktor: posições em ms; CUE_V2 TYPE 4 é a âncora da grade, TYPE 0 um cue; HOTCUE 0–7
// nos hot cues e −1 na memory cue. MUSICAL_KEY: 0–11 maiores de Dó, 12–23 menores.
std::string colecaoTraktor(const FaixaDj& f, const std::vector<ArquivoDj>& arquivos, const std::string& data) {
  pugi::xml_document d;
  auto decl = d.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "no";
  auto nml = d.append_child("NML");
  nml.append_attribute("VERSION") = 19;
  auto cab = nml.append_child("HEAD");
  cab.append_attribute("COMPANY") = "Velmo";
  cab.append_attribute("PROGRAM") = "Velmo DAW";
  nml.append_child("MUSICFOLDERS");
  auto colecao = nml.append_child("COLLECTION");
  colecao.append_attribute("ENTRIES") = unsigned(arquivos.size());
  std::string dataNml = data;
  for (char& c : dataNml)
    if (c == '-') c = '/';
  std::vector<std::string> chaves;
  for (const ArquivoDj& a : arquivos) {
    auto e = colecao.append_child("ENTRY");
    e.append_attribute("MODIFIED_DATE") = dataNml.c_str();
    e.append_attribute("TITLE") = f.titulo.c_str();
    e.append_attribute("ARTIST") = f.artista.c_str();
    auto loc = e.append_child("LOCATION");
    const std::string dir = pastaTraktor(pastaDe(a.caminho));
    const std::string arq = nomeDoArquivo(a.caminho);
    loc.append_attribute("DIR") = dir.c_str();
    loc.append_attribute("FILE") = arq.c_str();
    loc.append_attribute("VOLUME") = "";
    loc.append_attribute("VOLUMEID") = "";
    chaves.push_back(dir + arq);
    auto info = e.append_child("INFO");
    info.append_attribute("BITRATE") = a.kbps * 1000;
    info.append_attribute("KEY") = f.camelot.c_str();
    info.append_attribute("COMMENT") = f.camelot.c_str();
    info.append_attribute("PLAYTIME") = long(std::lround(f.duracao));
    info.append_attribute("PLAYTIME_FLOAT") = numero(f.duracao, 6).c_str();
    info.append_attribute("IMPORT_DATE") = dataNml.c_str();
    info.append_attribute("FILESIZE") = (long long)((a.bytes + 1023) / 1024);
    auto tempo = e.append_child("TEMPO");
    tempo.append_attribute("BPM") = numero(f.bpm, 6).c_str();
    tempo.append_attribute("BPM_QUALITY") = "100.000000";
    e.append_child("MUSICAL_KEY").append_attribute("VALUE") = f.tonica + (f.menor ? 12 : 0);
    auto cue = [&e, &f](const std::string& nome, long ms, int tipo, int hot) {
      auto c = e.append_child("CUE_V2");
      c.append_attribute("NAME") = nome.c_str();
      c.append_attribute("DISPL_ORDER") = 0;
      c.append_attribute("TYPE") = tipo;
      c.append_attribute("START") = numero(double(ms), 6).c_str();
      c.append_attribute("LEN") = "0.000000";
      c.append_attribute("REPEATS") = -1;
      c.append_attribute("HOTCUE") = hot;
      if (tipo == 4) {
        auto g = c.append_child("GRID");
        g.append_attribute("BPM") = numero(f.bpm, 6).c_str();
      }
    };
    cue("Beat Marker", 0, 4, -1);
    cue(f.memoriaMs > 0 ? "Drop" : "n.n.", f.memoriaMs, 0, -1);
    for (const CueDj& c : f.hotCues) cue(c.nome, c.ms, 0, c.hot - 1);
  }
  auto listas = nml.append_child("PLAYLISTS");
  auto raiz = listas.append_child("NODE");
  raiz.append_attribute("TYPE") = "FOLDER";
  raiz.append_attribute("NAME") = "$ROOT";
  auto sub = raiz.append_child("SUBNODES");
  sub.append_attribute("COUNT") = 1;
  auto no = sub.append_child("NODE");
  no.append_attribute("TYPE") = "PLAYLIST";
  no.append_attribute("NAME") = ARTISTA_DJ;
  auto lista = no.append_child("PLAYLIST");
  lista.append_attribute("ENTRIES") = unsigned(chaves.size());
  lista.append_attribute("TYPE") = "LIST";
  lista.append_attribute("UUID") = "";
  for (const std::string& k : chaves) {
    auto pk = lista.append_child("ENTRY").append_child("PRIMARYKEY");
    pk.append_attribute("TYPE") = "TRACK";
    pk.append_attribute("KEY") = k.c_str();
  }
  return texto(d);
}

}  // namespace velmo
