// O registro da faixa para DJ (tom, cues, memória) e as duas coleções lidas de volta: pelo
// xmllint (XML bem formado) e campo a campo, comparadas com as seções da música.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <random>

#include "compat/dj.h"

using namespace velmo;

namespace {

Projeto comSecoes(double bpm, std::vector<Secao> secoes) {
  Projeto p;
  p.nome = "Pista";
  p.bpm = bpm;
  p.secoes = std::move(secoes);
  return p;
}

std::string gravarTemp(const std::string& nome, const std::string& texto) {
  std::random_device rd;
  auto pasta = std::filesystem::temp_directory_path() / ("velmo-dj-" + std::to_string(rd()));
  std::filesystem::create_directories(pasta);
  const auto caminho = (pasta / nome).string();
  std::ofstream(caminho, std::ios::binary) << texto;
  return caminho;
}

int xmllint(const std::string& caminho) {
  return std::system(("xmllint --noout '" + caminho + "' 2>/dev/null").c_str());
}

std::vector<ArquivoDj> doisArquivos() {
  return {{"/musicas/Velmo DAW - Pista 124BPM 8A.wav", FormatoAudio::Wav, 1000, 1411},
          {"/musicas/Velmo DAW - Pista 124BPM 8A.mp3", FormatoAudio::Mp3, 500, 320}};
}

}  // namespace

TEST(FaixaDj, TomCamelotCuesEMemoria) {
  struct Caso {
    int raiz;
    ModoEscala modo;
    const char* nome;
    const char* camelot;
  };
  for (const Caso& c : {Caso{9, ModoEscala::Menor, "Am", "8A"}, Caso{0, ModoEscala::Maior, "C", "8B"},
                        Caso{1, ModoEscala::Menor, "C#m", "12A"}}) {
    Projeto p;
    p.tom.raiz = c.raiz;
    p.tom.modo = c.modo;
    const FaixaDj f = faixaDj(p);
    EXPECT_EQ(f.tom, c.nome);
    EXPECT_EQ(f.camelot, c.camelot);
    EXPECT_EQ(f.tonica, c.raiz);
    EXPECT_EQ(f.menor, c.modo == ModoEscala::Menor);
  }

  // 124 BPM: o compasso 16 começa em round(30 967,7) ms.
  const FaixaDj a = faixaDj(comSecoes(124, {{"Intro", 0, 16}, {"Drop", 16, 16}}));
  ASSERT_EQ(a.hotCues.size(), 2u);
  EXPECT_EQ(a.hotCues[1].ms, 30968);
  EXPECT_EQ(a.hotCues[1].hot, 2);
  EXPECT_EQ(a.memoriaMs, 30968);
  EXPECT_EQ(textoHotCues(a), "A Intro · B Drop");

  // Dez seções: oito hot cues, de A a H; sem "Drop", a memory cue fica no zero.
  std::vector<Secao> dez;
  for (int i = 0; i < 10; ++i) dez.push_back({"S" + std::to_string(i), i * 4, 4});
  const FaixaDj b = faixaDj(comSecoes(128, dez));
  ASSERT_EQ(b.hotCues.size(), 8u);
  EXPECT_EQ(textoHotCues(b).substr(textoHotCues(b).size() - 4), "H S7");
  EXPECT_EQ(b.memoriaMs, 0);
  EXPECT_TRUE(faixaDj(comSecoes(128, {})).hotCues.empty());
  // "drop" minúsculo não é a seção "Drop".
  EXPECT_EQ(faixaDj(comSecoes(120, {{"drop", 8, 8}})).memoriaMs, 0);
}

TEST(ColecaoRekordbox, BemFormadaComGradeECuesDasSecoes) {
  Projeto p = comSecoes(124, {{"Intro", 0, 8}, {"Groove", 8, 8}, {"Drop", 24, 16}});
  p.nome = "Mix <1> & \"2\"";
  const FaixaDj f = faixaDj(p);
  const std::string xml = colecaoRekordbox(f, doisArquivos(), "2026-12-13");
  EXPECT_EQ(xmllint(gravarTemp("c.xml", xml)), 0);

  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(xml.c_str()));
  auto colecao = d.child("DJ_PLAYLISTS").child("COLLECTION");
  EXPECT_EQ(colecao.attribute("Entries").as_int(), 2);
  int faixas = 0;
  for (auto t : colecao.children("TRACK")) {
    ++faixas;
    EXPECT_STREQ(t.attribute("Name").value(), "Mix <1> & \"2\"");
    EXPECT_STREQ(t.attribute("Tonality").value(), "Am");
    EXPECT_DOUBLE_EQ(t.attribute("AverageBpm").as_double(), 124);
    auto tempo = t.child("TEMPO");
    EXPECT_DOUBLE_EQ(tempo.attribute("Inizio").as_double(), 0);
    EXPECT_DOUBLE_EQ(tempo.attribute("Bpm").as_double(), 124);
    EXPECT_STREQ(tempo.attribute("Metro").value(), "4/4");
    std::map<int, double> marcas;
    for (auto m : t.children("POSITION_MARK")) marcas[m.attribute("Num").as_int()] = m.attribute("Start").as_double();
    ASSERT_EQ(marcas.size(), 4u);
    for (size_t i = 0; i < p.secoes.size(); ++i)
      EXPECT_NEAR(marcas[int(i)], std::round(p.secoes[i].ini * 240000.0 / 124) / 1000.0, 1e-9) << i;
    EXPECT_NEAR(marcas[-1], 46.452, 1e-9);  // round(24 × 240 000 / 124) = 46 452 ms
  }
  EXPECT_EQ(faixas, 2);
  const std::string loc = colecao.child("TRACK").attribute("Location").value();
  EXPECT_EQ(loc, "file://localhost/musicas/Velmo%20DAW%20-%20Pista%20124BPM%208A.wav");
  auto lista = d.child("DJ_PLAYLISTS").child("PLAYLISTS").child("NODE").child("NODE");
  EXPECT_EQ(std::distance(lista.children("TRACK").begin(), lista.children("TRACK").end()), 2);
}

TEST(ColecaoTraktor, BemFormadaComGradeNoZeroECuesEmMs) {
  const Projeto p = comSecoes(128, {{"Intro", 0, 8}, {"Break", 16, 8}});
  const FaixaDj f = faixaDj(p);
  const std::string nml = colecaoTraktor(f, doisArquivos(), "2026-12-13");
  EXPECT_EQ(xmllint(gravarTemp("c.nml", nml)), 0);

  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(nml.c_str()));
  auto entradas = d.child("NML").child("COLLECTION").children("ENTRY");
  int n = 0;
  for (auto e : entradas) {
    ++n;
    EXPECT_DOUBLE_EQ(e.child("TEMPO").attribute("BPM").as_double(), 128);
    EXPECT_EQ(e.child("MUSICAL_KEY").attribute("VALUE").as_int(), 21);  // Lá menor
    EXPECT_STREQ(e.child("LOCATION").attribute("DIR").value(), "/:musicas/:");
    int grades = 0;
    std::map<int, double> hot;
    double memoria = -1;
    for (auto c : e.children("CUE_V2")) {
      const int tipo = c.attribute("TYPE").as_int();
      const int h = c.attribute("HOTCUE").as_int();
      if (tipo == 4) {
        ++grades;
        EXPECT_DOUBLE_EQ(c.attribute("START").as_double(), 0);
      } else if (h >= 0) {
        hot[h] = c.attribute("START").as_double();
      } else {
        memoria = c.attribute("START").as_double();
      }
    }
    EXPECT_EQ(grades, 1);
    ASSERT_EQ(hot.size(), 2u);
    EXPECT_DOUBLE_EQ(hot[0], 0);
    EXPECT_DOUBLE_EQ(hot[1], 30000);  // 16 × 240 000 / 128
    EXPECT_DOUBLE_EQ(memoria, 0);     // sem Drop
  }
  EXPECT_EQ(n, 2);
  auto chaves = d.child("NML").child("PLAYLISTS").child("NODE").child("SUBNODES").child("NODE").child("PLAYLIST");
  EXPECT_EQ(std::string(chaves.child("ENTRY").child("PRIMARYKEY").attribute("KEY").value()),
            "/:musicas/:Velmo DAW - Pista 124BPM 8A.wav");
}
