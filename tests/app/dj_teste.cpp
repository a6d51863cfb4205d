// `velmo dj` com a demo nos quatro formatos, conferido por consumidores de verdade: ffprobe
// e soxi em cada arquivo, as etiquetas lidas de volta pelo ffprobe, xmllint nas duas
// coleções, e a grade e os cues lidos das coleções comparados com as seções da demo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <sys/wait.h>

#include "projeto/demo.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Saida {
  int status;
  std::string out;
};

Saida rodar(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  const int st = p ? pclose(p) : -1;
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string aspas(const std::string& s) { return "'" + s + "'"; }

// Os tags de um arquivo pelo ffprobe, com as chaves em minúsculas (cada formato as escreve
// do seu jeito: TBPM, BPM, bpm...).
std::map<std::string, std::string> tags(const json& j) {
  std::map<std::string, std::string> r;
  auto juntar = [&r](const json& t) {
    for (auto it = t.begin(); it != t.end(); ++it) {
      std::string k = it.key();
      for (char& c : k) c = char(std::tolower((unsigned char)c));
      r[k] = it.value().get<std::string>();
    }
  };
  if (j.contains("format") && j["format"].contains("tags")) juntar(j["format"]["tags"]);
  if (j.contains("streams") && !j["streams"].empty() && j["streams"][0].contains("tags")) juntar(j["streams"][0]["tags"]);
  return r;
}

std::string decodificarEndereco(const std::string& url) {
  std::string s = url.substr(std::string("file://localhost").size()), r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      r += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

class DjDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device rd;
    pasta = (fs::temp_directory_path() / ("velmo-dj-demo-" + std::to_string(rd())) / "Pasta DJ").string();
    saida = rodar(aspas(VELMO_EXE) + " dj demo -o " + aspas(pasta) + " --formatos mp3,flac,aiff,wav 2>/dev/null");
    if (saida.status == 0) resumo = json::parse(saida.out);
  }
  static void TearDownTestSuite() { fs::remove_all(fs::path(pasta).parent_path()); }

  static inline std::string pasta;
  static inline Saida saida;
  static inline json resumo;
};

}  // namespace

TEST_F(DjDemo, CadaFormatoLidoPeloFfprobeESoxiComAsEtiquetas) {
  ASSERT_EQ(saida.status, 0) << saida.out;
  const velmo::Projeto demo = velmo::projetoDemo();
  const double duracao = demo.compassos * 240.0 / demo.bpm;
  ASSERT_EQ(resumo["audios"].size(), 4u);
  const std::map<std::string, std::string> codecs = {
      {".wav", "pcm_s16le"}, {".aiff", "pcm_s16be"}, {".flac", "flac"}, {".mp3", "mp3"}};
  for (const auto& a : resumo["audios"]) {
    const std::string arq = a.get<std::string>();
    const std::string ext = fs::path(arq).extension().string();
    SCOPED_TRACE(arq);
    EXPECT_EQ(fs::path(arq).filename().string().rfind("Velmo DAW - " + demo.nome + " 124BPM 8A.", 0), 0u);
    const Saida f = rodar("ffprobe -v error -show_format -show_streams -of json " + aspas(arq));
    ASSERT_EQ(f.status, 0);
    const json j = json::parse(f.out);
    const json& s = j["streams"][0];
    EXPECT_EQ(s["codec_name"], codecs.at(ext));
    EXPECT_EQ(s["sample_rate"], "44100");
    EXPECT_EQ(s["channels"], 2);
    // O MP3 leva o atraso do codificador; os outros têm o corte exato da música.
    EXPECT_NEAR(std::stod(j["format"]["duration"].get<std::string>()), duracao, ext == ".mp3" ? 0.1 : 0.001);
    if (ext == ".mp3") {
      EXPECT_EQ(s["bit_rate"], "320000");
    }
    const auto t = tags(j);
    EXPECT_EQ(t.count("title") ? t.at("title") : "", demo.nome);
    EXPECT_EQ(t.count("artist") ? t.at("artist") : "", "Velmo DAW");
    const std::string bpm = t.count("tbpm") ? t.at("tbpm") : t.count("bpm") ? t.at("bpm") : "";
    const std::string tom = t.count("tkey") ? t.at("tkey") : t.count("initialkey") ? t.at("initialkey") : "";
    EXPECT_EQ(bpm, "124");
    EXPECT_EQ(tom, "Am");
    if (ext != ".mp3") {
      EXPECT_EQ(rodar("soxi -r " + aspas(arq)).out, "44100\n");
      EXPECT_NEAR(std::stod(rodar("soxi -D " + aspas(arq)).out), duracao, 0.001);
    }
  }
}

TEST_F(DjDemo, ColecoesValidasComGradeECuesDasSecoes) {
  ASSERT_EQ(saida.status, 0) << saida.out;
  const velmo::Projeto demo = velmo::projetoDemo();
  const std::string xml = resumo["rekordbox"], nml = resumo["traktor"];
  EXPECT_EQ(rodar("xmllint --noout " + aspas(xml) + " 2>&1").status, 0);
  EXPECT_EQ(rodar("xmllint --noout " + aspas(nml) + " 2>&1").status, 0);

  auto msDe = [&](int compasso) { return std::round(compasso * 240000.0 / demo.bpm); };
  double dropMs = 0;
  for (const auto& s : demo.secoes)
    if (s.nome == "Drop") dropMs = msDe(s.ini);
  ASSERT_GT(dropMs, 0);

  pugi::xml_document r;
  ASSERT_TRUE(r.load_file(xml.c_str()));
  int faixas = 0;
  for (auto t : r.child("DJ_PLAYLISTS").child("COLLECTION").children("TRACK")) {
    ++faixas;
    EXPECT_TRUE(fs::exists(decodificarEndereco(t.attribute("Location").value()))) << t.attribute("Location").value();
    EXPECT_DOUBLE_EQ(t.child("TEMPO").attribute("Inizio").as_double(), 0);
    EXPECT_DOUBLE_EQ(t.child("TEMPO").attribute("Bpm").as_double(), demo.bpm);
    EXPECT_EQ(fs::file_size(decodificarEndereco(t.attribute("Location").value())), t.attribute("Size").as_ullong());
    std::map<int, std::pair<double, std::string>> marcas;
    for (auto m : t.children("POSITION_MARK"))
      marcas[m.attribute("Num").as_int()] = {m.attribute("Start").as_double() * 1000, m.attribute("Name").value()};
    ASSERT_EQ(marcas.size(), demo.secoes.size() + 1);
    for (size_t i = 0; i < demo.secoes.size(); ++i) {
      EXPECT_NEAR(marcas[int(i)].first, msDe(demo.secoes[i].ini), 1e-6);
      EXPECT_EQ(marcas[int(i)].second, demo.secoes[i].nome);
    }
    EXPECT_NEAR(marcas[-1].first, dropMs, 1e-6);
  }
  EXPECT_EQ(faixas, 4);

  pugi::xml_document n;
  ASSERT_TRUE(n.load_file(nml.c_str()));
  int entradas = 0;
  for (auto e : n.child("NML").child("COLLECTION").children("ENTRY")) {
    ++entradas;
    std::string dir = e.child("LOCATION").attribute("DIR").value(), caminho;
    for (size_t i = 0; i < dir.size(); ++i) {
      if (dir.compare(i, 2, "/:") == 0) {
        caminho += '/';
        ++i;
      } else {
        caminho += dir[i];
      }
    }
    EXPECT_TRUE(fs::exists(caminho + e.child("LOCATION").attribute("FILE").value()));
    EXPECT_DOUBLE_EQ(e.child("TEMPO").attribute("BPM").as_double(), demo.bpm);
    EXPECT_EQ(e.child("MUSICAL_KEY").attribute("VALUE").as_int(), 21);
    std::map<int, double> hot;
    int grades = 0;
    double memoria = -1;
    for (auto c : e.children("CUE_V2")) {
      if (c.attribute("TYPE").as_int() == 4) {
        ++grades;
        EXPECT_DOUBLE_EQ(c.attribute("START").as_double(), 0);
      } else if (c.attribute("HOTCUE").as_int() >= 0) {
        hot[c.attribute("HOTCUE").as_int()] = c.attribute("START").as_double();
      } else {
        memoria = c.attribute("START").as_double();
      }
    }
    EXPECT_EQ(grades, 1);
    ASSERT_EQ(hot.size(), demo.secoes.size());
    for (size_t i = 0; i < demo.secoes.size(); ++i) EXPECT_DOUBLE_EQ(hot[int(i)], msDe(demo.secoes[i].ini));
    EXPECT_DOUBLE_EQ(memoria, dropMs);
  }
  EXPECT_EQ(entradas, 4);
}

TEST(DjCli, EntradasRuinsDizemOQueHouve) {
  const std::string exe = aspas(VELMO_EXE);
  auto erro = [&](const std::string& args) { return rodar(exe + " dj " + args + " 2>&1"); };
  const Saida a = erro("demo -o /tmp/x --formatos wav,ogg");
  EXPECT_EQ(a.status, 1);
  EXPECT_NE(a.out.find("Formato desconhecido: \"ogg\" (use wav, aiff, flac ou mp3)."), std::string::npos) << a.out;
  const Saida b = erro("demo -o /tmp/x --alvo radio");
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.out.find("Alvo desconhecido: radio"), std::string::npos) << b.out;
  EXPECT_EQ(erro("demo").status, 1);
  // Uma "pasta" que é um arquivo: nada é escrito, a mensagem diz por quê.
  const std::string arq = (fs::temp_directory_path() / "velmo-dj-arquivo.txt").string();
  FILE* f = std::fopen(arq.c_str(), "w");
  std::fputs("x", f);
  std::fclose(f);
  const Saida c = erro("demo -o " + aspas(arq));
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("Não consegui gravar a pasta para DJ: "), std::string::npos) << c.out;
  fs::remove(arq);
}

TEST(DjCli, InterromperNoMeioNaoDeixaArquivo) {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path() / ("velmo-dj-int-" + std::to_string(rd()));
  fs::create_directories(base);
  const std::string pasta = (base / "saida").string(), err = (base / "err.txt").string();
  // O sinal vai depois do aviso de começo (o tratador já está posto) e cai no render.
  const std::string script = aspas(VELMO_EXE) + " dj demo -o " + aspas(pasta) + " --formatos mp3 2>" + aspas(err) +
                             " & p=$!; until grep -q Gerando " + aspas(err) +
                             "; do sleep 0.01; done; kill -INT $p; wait $p; echo $?";
  const Saida s = rodar(script);
  EXPECT_EQ(s.out, "1\n");
  std::string texto;
  if (FILE* f = std::fopen(err.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) texto += buf;
    std::fclose(f);
  }
  EXPECT_NE(texto.find("Pasta para DJ cancelada: nada foi gravado."), std::string::npos) << texto;
  EXPECT_FALSE(fs::exists(pasta) && !fs::is_empty(pasta));
  fs::remove_all(base);
}
