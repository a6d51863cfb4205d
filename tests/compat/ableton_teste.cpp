/*
 * Tests the export of a project as an Ableton Live set. exportarAls takes a project, its samples
 * and a fake renderer and returns a zip; the exportar helper unzips it, gunzips the first entry
 * (the .als XML) and parses it with pugixml into a SetLido, which also keeps every zip entry and
 * each progress message. The small helpers read that DOM by slash-separated paths: Value
 * attributes, arrangement clips, session cells and notes. The tests check the track layout, ids,
 * colors, note timing and velocity, audio warp data, sample file naming and sanitizing, real
 * external tools, and the error raised when a template lacks a required element.
 */
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "ajuda.h"
#include "compat/ableton.h"
#include "compat/nomes.h"
#include "projeto/demo.h"

namespace velmo {
namespace {

using namespace teste;
using pugi::xml_node;

// pugi::xml_document cannot be copied, so exportar builds this on the heap and hands back a
// unique_ptr instead of returning it by value.
struct SetLido {
  std::vector<EntradaLida> entradas;
  std::string xml;
  pugi::xml_document doc;
  std::vector<std::string> progresso;
  xml_node live() const { return doc.child("Ableton").child("LiveSet"); }
  // Every child of Tracks in document order, return tracks included; the tests expect the two
  // returns (A-Reverb, B-Delay) after the project's own tracks.
  std::vector<xml_node> faixas() const {
    std::vector<xml_node> r;
    for (xml_node t : live().child("Tracks").children()) r.push_back(t);
    return r;
  }
  // Linear search by full zip path, first match wins; nullptr when no entry has that name.
  const EntradaLida* entrada(const std::string& nome) const {
    for (auto& e : entradas)
      if (e.nome == nome) return &e;
    return nullptr;
  }
};

// The progress callback appends each message in the order it is emitted. Entry 0 is taken to be
// the gzipped .als; if the zip is empty, at(0) throws after the EXPECT has already failed.
std::unique_ptr<SetLido> exportar(const Projeto& p, const Amostras& a = {}) {
  auto s = std::make_unique<SetLido>();
  const Bytes z = exportarAls(p, a, renderizadorFalso(), [&](const std::string& t) { s->progresso.push_back(t); });
  s->entradas = lerZip(z);
  EXPECT_FALSE(s->entradas.empty());
  s->xml = gunzip(s->entradas.at(0).dados);
  auto r = s->doc.load_string(s->xml.c_str());
  EXPECT_TRUE(r) << r.description();
  return s;
}

std::string nome(xml_node faixa) { return faixa.child("Name").child("EffectiveName").attribute("Value").value(); }
// Reports the missing path as a failure but still returns the empty string that pugixml gives for
// a null node's attribute, so the caller's own comparison also fails.
std::string valor(xml_node n, const char* caminho) {
  xml_node x = n.first_element_by_path(caminho, '/');
  EXPECT_TRUE(x) << caminho;
  return x.attribute("Value").value();
}
// std::stod throws on the empty string that valor returns for a missing path.
double num(xml_node n, const char* caminho) { return std::stod(valor(n, caminho)); }

// MIDI tracks keep arrangement clips under ClipTimeable and every other track kind under Sample. A
// missing path yields a null node whose children() is empty, so the result is an empty vector
// rather than a crash.
std::vector<xml_node> clipesDoArranjo(xml_node faixa) {
  const char* caminho = std::string(faixa.name()) == "MidiTrack"
                            ? "DeviceChain/MainSequencer/ClipTimeable/ArrangerAutomation/Events"
                            : "DeviceChain/MainSequencer/Sample/ArrangerAutomation/Events";
  std::vector<xml_node> r;
  for (xml_node c : faixa.first_element_by_path(caminho, '/').children()) r.push_back(c);
  return r;
}
// Counts the ClipSlot children of ClipSlotList starting at 0. It returns the clip inside the slot
// at row `linha`, or a null node when the row does not exist or the slot is empty.
xml_node clipeDaCelula(xml_node faixa, int linha) {
  int i = 0;
  for (xml_node cs : faixa.first_element_by_path("DeviceChain/MainSequencer/ClipSlotList", '/').children("ClipSlot"))
    if (i++ == linha) return cs.child("ClipSlot").child("Value").first_child();
  return {};
}

// Notas (pitch, tempo, velocidade) de um clipe MIDI, na ordem do arquivo.
std::vector<std::tuple<int, double, int>> notas(xml_node clipe) {
  std::vector<std::tuple<int, double, int>> r;
  for (xml_node kt : clipe.child("Notes").child("KeyTracks").children("KeyTrack")) {
    const int p = kt.child("MidiKey").attribute("Value").as_int();
    for (xml_node n : kt.child("Notes").children("MidiNoteEvent"))
      r.emplace_back(p, n.attribute("Time").as_double(), n.attribute("Velocity").as_int());
  }
  return r;
}

// A silent stereo buffer at 44100 Hz; 10 s gives 441000 frames, which is the DefaultDuration
// checked for clip a1.
std::shared_ptr<Amostra> amostra(const std::string& id, const std::string& nome, double segundos) {
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = nome;
  a->buffer = std::make_shared<grafo::BufferAudio>(2, size_t(segundos * 44100), 44100.0);
  return a;
}

// Defaults: 128 BPM, follows the tempo, full warp, no loop, offset 0; individual tests override
// some of these.
Clipe clipeAudio(const std::string& amostra, int ini, int comp) {
  Clipe c;
  c.id = novoId("c");
  c.ini = ini;
  c.comp = comp;
  c.amostra = amostra;
  c.bpmOrig = 128;
  c.ajustar = true;
  c.warp = ModoWarp::Completo;
  c.repetir = false;
  c.offset = 0;
  return c;
}

// Keeps only the first track of the empty project.
Projeto soBateria() {
  Projeto p = projetoVazio();
  p.faixas.resize(1);  // a bateria com um clipe de 8 compassos no 0
  return p;
}

// The .als comes first in the zip and the rendered samples follow it. One MIDI track gives four
// tracks: MIDI, its rendered audio and the two returns.
TEST(Ableton, BateriaComUmClipeDeOitoCompassos) {
  Projeto p = soBateria();
  auto s = exportar(p);
  ASSERT_EQ(s->entradas.size(), 2u);
  EXPECT_EQ(s->entradas[0].nome, "Faixa nova Project/Faixa nova.als");
  EXPECT_EQ(s->entradas[1].nome, "Faixa nova Project/Samples/Imported/Bateria Velmo.wav");
  EXPECT_EQ(s->xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton ", 0), 0u);
  EXPECT_EQ(std::string(s->doc.child("Ableton").attribute("MinorVersion").value()), "12.0_12203");
  EXPECT_EQ(s->progresso, (std::vector<std::string>{"Gravando o som de Bateria…", "Montando o set do Ableton…"}));

  const auto f = s->faixas();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(std::string(f[0].name()), "MidiTrack");
  EXPECT_EQ(nome(f[0]), "Bateria (MIDI)");
  EXPECT_EQ(valor(f[0], "Name/UserName"), "Bateria (MIDI)");
  EXPECT_EQ(std::string(f[1].name()), "AudioTrack");
  EXPECT_EQ(nome(f[1]), "Bateria (som Velmo)");
  EXPECT_EQ(nome(f[2]), "A-Reverb");
  EXPECT_EQ(nome(f[3]), "B-Delay");
  EXPECT_EQ(f[0].attribute("Id").as_int(), 100);
  EXPECT_EQ(f[1].attribute("Id").as_int(), 101);
  EXPECT_EQ(valor(f[0], "Color"), "14");  // #ff5d5d
  EXPECT_EQ(valor(f[0], "DeviceChain/Mixer/Volume/Manual"), "0.8");
  EXPECT_EQ(valor(f[0], "DeviceChain/Mixer/Speaker/Manual"), "true");

  auto cm = clipesDoArranjo(f[0]);
  ASSERT_EQ(cm.size(), 1u);
  EXPECT_EQ(std::string(cm[0].attribute("Time").value()), "0");
  // CurrentEnd counts beats: 8 bars × 4 = 32. The loop covers the 16-step pattern at a quarter
  // beat per step, which is 4 beats.
  EXPECT_EQ(valor(cm[0], "CurrentEnd"), "32");
  EXPECT_EQ(valor(cm[0], "Loop/LoopEnd"), "4");
  EXPECT_EQ(valor(cm[0], "Loop/OutMarker"), "4");
  EXPECT_EQ(valor(cm[0], "Loop/LoopOn"), "true");
  EXPECT_EQ(valor(cm[0], "Name"), "Bateria");
  // kick forte em 0, 4, 8, 12 e hat forte em 2, 6, 10, 14: 8 notas, kick primeiro (pitch 36 < 42).
  const auto n = notas(cm[0]);
  ASSERT_EQ(n.size(), 8u);
  EXPECT_EQ(n[0], std::make_tuple(36, 0.0, 110));
  EXPECT_EQ(n[3], std::make_tuple(36, 3.0, 110));
  EXPECT_EQ(n[4], std::make_tuple(42, 0.5, 110));
  // The next note id is one past the 8 notes written.
  EXPECT_EQ(valor(cm[0], "Notes/NoteIdGenerator/NextId"), "9");

  auto ca = clipesDoArranjo(f[1]);
  ASSERT_EQ(ca.size(), 1u);
  EXPECT_EQ(valor(ca[0], "CurrentEnd"), "256");  // 64 compassos
  EXPECT_EQ(valor(ca[0], "Loop/LoopOn"), "false");
  EXPECT_EQ(valor(ca[0], "WarpMode"), "0");
  EXPECT_EQ(valor(ca[0], "SampleVolume"), "1");
  EXPECT_EQ(valor(ca[0], "Name"), "Bateria Velmo");
  EXPECT_EQ(valor(ca[0], "SampleRef/FileRef/RelativePath"), "Samples/Imported/Bateria Velmo.wav");
  // 64 bars × 4 beats × 60/124 s ≈ 123.87 s; × 44100 and rounded this gives 5462710 frames.
  const double seg = 64 * 240.0 / 124;
  EXPECT_EQ(num(ca[0], "SampleRef/DefaultDuration"), std::llround(seg * 44100));
  EXPECT_EQ(num(ca[0], "SampleRef/FileRef/OriginalFileSize"), double(s->entradas[1].dados.size()));
}

TEST(Ableton, AndamentoIdsUnicosEProximoId) {
  Projeto p = projetoDemo();
  p.bpm = 127.5;
  // O esqueleto como veio do Live: o próximo id e os alvos que já existem.
  pugi::xml_document esq;
  const auto texto = modeloAbleton("esqueleto");
  ASSERT_TRUE(esq.load_buffer(texto.data(), texto.size()));
  // Read from the unmodified template before export, so that the offset of the new ids can be
  // checked.
  const long proximo = esq.child("Ableton").child("LiveSet").child("NextPointeeId").attribute("Value").as_llong();

  auto s = exportar(p);
  xml_node live = s->live();
  EXPECT_EQ(valor(live, "MainTrack/DeviceChain/Mixer/Tempo/Manual"), "127.5");
  const std::string idTempo =
      live.first_element_by_path("MainTrack/DeviceChain/Mixer/Tempo/AutomationTarget").attribute("Id").value();
  int eventosTempo = 0;
  // Only envelopes whose PointeeId matches the tempo AutomationTarget count, and exactly one
  // FloatEvent carrying the bpm is expected in them.
  for (auto x : live.child("MainTrack").select_nodes(".//AutomationEnvelope")) {
    if (std::string(x.node().first_element_by_path("EnvelopeTarget/PointeeId").attribute("Value").value()) != idTempo)
      continue;
    for (auto e : x.node().select_nodes(".//FloatEvent")) {
      EXPECT_EQ(std::string(e.node().attribute("Value").value()), "127.5");
      ++eventosTempo;
    }
  }
  EXPECT_EQ(eventosTempo, 1);

  // Ids de alvos únicos no arquivo inteiro; os novos começam em próximo + 10.
  std::set<long> ids;
  long maior = 0, menorNovo = LONG_MAX;
  std::set<xml_node> novas;
  // Generated tracks are recognised by Id ≥ 100; the first test shows that they are numbered from
  // 100.
  for (xml_node t : s->faixas())
    if (t.attribute("Id").as_int() >= 100) novas.insert(t);
  for (auto x : s->doc.select_nodes("//*[@Id]")) {
    const std::string n = x.node().name();
    // A target is a Pointee element, an element whose name ends in "Target", or one whose name
    // starts with "ControllerTargets.".
    const bool alvo = n == "Pointee" || (n.size() >= 6 && n.substr(n.size() - 6) == "Target") ||
                      n.rfind("ControllerTargets.", 0) == 0;
    if (!alvo) continue;
    const long id = x.node().attribute("Id").as_llong();
    EXPECT_TRUE(ids.insert(id).second) << "id repetido " << id << " em " << n;
    maior = std::max(maior, id);
    // Walks up the ancestors so the smallest id can be tracked among the targets that sit inside a
    // generated track.
    for (xml_node a = x.node().parent(); a; a = a.parent())
      if (novas.count(a)) menorNovo = std::min(menorNovo, id);
  }
  EXPECT_EQ(menorNovo, proximo + 10);
  EXPECT_EQ(live.child("NextPointeeId").attribute("Value").as_llong(), maior + 2);

  // Ids de faixa e de clipe.
  std::set<int> idsFaixa;
  for (xml_node t : s->faixas()) EXPECT_TRUE(idsFaixa.insert(t.attribute("Id").as_int()).second);
  // Clip ids run from 0 across all generated tracks in document order, MIDI and audio alike.
  int esperado = 0;
  for (xml_node t : s->faixas()) {
    if (!novas.count(t)) continue;
    for (auto x : t.select_nodes(".//MidiClip | .//AudioClip"))
      EXPECT_EQ(x.node().attribute("Id").as_int(), esperado++);
  }
  EXPECT_GT(esperado, 0);
}

TEST(Ableton, VelocidadesDasNotas) {
  Projeto p = soBateria();
  auto& pad = *p.faixas[0].clipes[0].padrao;
  pad.vozOuNova("clap")[4] = 2;
  // Step value 1 gives velocity 110 in the first test; both 2 and 3 come out at 64 here, as the
  // expectations below show.
  pad.vozOuNova("perc")[1] = 3;  // outro valor toca fraco
  Faixa s = faixaNova("synth", 1);
  Clipe c = clipeNovo(s, 2, 2);
  // Each step is a quarter beat. Velocity 0.5 → 64, 0.0 → 1, absent → 114, 1.5 → 127. The note at
  // step 4 lands on beat 1, and its zero duration becomes max(1, 0) / 4 = 0.25.
  c.notas = std::vector<Nota>{{60, 0, 2, 0.5, {}}, {61, 4, 0, 0.0, {}}, {62, 8, 1, std::nullopt, {}}, {63, 9, 1, 1.5, {}}};
  s.clipes.push_back(c);
  p.faixas.push_back(s);
  auto set = exportar(p);
  const auto f = set->faixas();
  const auto nb = notas(clipesDoArranjo(f[0])[0]);
  EXPECT_TRUE(std::count(nb.begin(), nb.end(), std::make_tuple(39, 1.0, 64)));
  EXPECT_TRUE(std::count(nb.begin(), nb.end(), std::make_tuple(37, 0.25, 64)));
  xml_node cs = clipesDoArranjo(f[2])[0];
  EXPECT_EQ(nome(f[2]), "Baixo (MIDI)");
  // The clip starts at bar 2 (beat 8) and ends at bar 4 (beat 16).
  EXPECT_EQ(std::string(cs.attribute("Time").value()), "8");
  EXPECT_EQ(valor(cs, "CurrentEnd"), "16");
  EXPECT_EQ(valor(cs, "Loop/LoopEnd"), "8");  // len 2
  EXPECT_EQ(notas(cs), (std::vector<std::tuple<int, double, int>>{{60, 0, 64}, {61, 1, 1}, {62, 2, 114}, {63, 2.25, 127}}));
  // Duração: max(1, d) / 4.
  EXPECT_EQ(std::string(cs.select_node(".//KeyTrack[MidiKey/@Value='61']/Notes/MidiNoteEvent").node().attribute("Duration").value()),
            "0.25");
}

TEST(Ableton, ClipesDeAudioMarcadoresENomesDeArquivo) {
  Projeto p = projetoVazio();
  p.faixas.clear();
  Amostras am;
  am.inserir(amostra("a1", "loop", 10));
  am.inserir(amostra("a2", "loop", 2));
  am.inserir(amostra("a3", "Loop", 3));
  am.inserir(amostra("a4", "../../fora", 1));
  Faixa f = faixaNova("audio", 0);
  f.nome = "Voz";
  f.mudo = true;
  f.vol = 0.5;
  f.pan = -0.25;
  // At bar 2 (beat 8) for 4 bars, so it ends at beat 24. The 10 s file at its own 128 BPM spans 10
  // × 128 / 60 ≈ 21.33 beats.
  f.clipes.push_back(clipeAudio("a1", 2, 4));  // 128 BPM sobre 124, segue o andamento
  Clipe fixo = clipeAudio("a1", 8, 4);          // mesmo arquivo: escrito uma vez
  fixo.ajustar = false;
  f.clipes.push_back(fixo);
  f.clipes.push_back(clipeAudio("a2", 12, 1));
  f.clipes.push_back(clipeAudio("a3", 13, 1));
  f.clipes.push_back(clipeAudio("a4", 14, 1));
  f.clipes.push_back(clipeAudio("sumiu", 15, 1));  // amostra ausente: fica de fora
  Clipe laco = clipeAudio("a2", 20, 4);
  laco.repetir = true;
  laco.offset = 0.5;
  laco.warp = ModoWarp::Vinil;
  laco.ganho = 1.5;
  f.clipes.push_back(laco);
  f.vivo = std::vector<std::optional<Clipe>>(12);
  (*f.vivo)[1] = clipeAudio("a3", 0, 2);
  (*f.vivo)[9] = clipeAudio("a3", 0, 2);  // linha 10: não vai
  p.faixas.push_back(f);

  auto s = exportar(p, am);
  const auto fx = s->faixas();
  ASSERT_EQ(fx.size(), 3u);
  EXPECT_EQ(nome(fx[0]), "Voz");
  EXPECT_EQ(valor(fx[0], "DeviceChain/Mixer/Speaker/Manual"), "false");
  EXPECT_EQ(valor(fx[0], "DeviceChain/Mixer/Volume/Manual"), "0.5");
  EXPECT_EQ(valor(fx[0], "DeviceChain/Mixer/Pan/Manual"), "-0.25");

  // Arquivos: cada amostra uma vez, nomes sem caixa únicos, na ordem do primeiro uso.
  std::vector<std::string> nomes;
  // Sample entries follow the .als. a1 is written once although two clips use it. "loop" and
  // "Loop" collide when case is ignored, so they get the suffixes " 2" and " 3". The slashes in
  // "../../fora" become '-', and the missing "sumiu" produces no file.
  for (size_t i = 1; i < s->entradas.size(); ++i) nomes.push_back(s->entradas[i].nome);
  const std::string pasta = "Faixa nova Project/Samples/Imported/";
  EXPECT_EQ(nomes, (std::vector<std::string>{pasta + "loop.wav", pasta + "loop 2.wav", pasta + "Loop 3.wav",
                                             pasta + "..-..-fora.wav"}));

  auto cl = clipesDoArranjo(fx[0]);
  // Seven clips were added; the one whose sample is missing is dropped.
  ASSERT_EQ(cl.size(), 6u);
  // 128 sobre 124, 4 compassos, sem laço, arquivo de 10 s.
  EXPECT_EQ(std::string(cl[0].attribute("Time").value()), "8");
  EXPECT_EQ(valor(cl[0], "CurrentEnd"), "24");
  EXPECT_EQ(valor(cl[0], "Loop/LoopStart"), "0");
  EXPECT_EQ(valor(cl[0], "Loop/LoopEnd"), "16");
  EXPECT_EQ(valor(cl[0], "Loop/LoopOn"), "false");
  EXPECT_EQ(valor(cl[0], "WarpMode"), "4");
  EXPECT_EQ(valor(cl[0], "IsWarped"), "true");
  auto marcas = cl[0].child("WarpMarkers").children("WarpMarker");
  std::vector<std::string> m;
  for (xml_node w : marcas)
    m.push_back(std::string(w.attribute("Id").value()) + " " + w.attribute("SecTime").value() + " " +
                w.attribute("BeatTime").value());
  EXPECT_EQ(m, (std::vector<std::string>{"0 0 0", "1 10 21.333333333333332"}));
  EXPECT_EQ(valor(cl[0], "SampleRef/DefaultDuration"), "441000");
  EXPECT_EQ(valor(cl[0], "SampleRef/DefaultSampleRate"), "44100");
  EXPECT_EQ(valor(cl[0], "SampleRef/FileRef/RelativePathType"), "3");
  EXPECT_EQ(valor(cl[0], "SampleRef/FileRef/Path"), "");
  // Não segue o andamento: no andamento do projeto, modo 0.
  EXPECT_EQ(valor(cl[1], "WarpMode"), "0");
  // A clip that does not follow the tempo is mapped at the project tempo: 10 s × 124 / 60 beats.
  EXPECT_EQ(std::string(cl[1].child("WarpMarkers").last_child().attribute("BeatTime").value()), numeroLive(10 * 124 / 60.0));
  EXPECT_EQ(valor(cl[1], "SampleRef/FileRef/RelativePath"), "Samples/Imported/loop.wav");
  // Em laço, com offset: começa relativo e toca o clipe inteiro.
  xml_node l = cl[5];
  EXPECT_EQ(valor(l, "Loop/LoopOn"), "true");
  EXPECT_EQ(valor(l, "Loop/LoopStart"), "0");
  EXPECT_EQ(valor(l, "Loop/StartRelative"), numeroLive(0.5 * 128 / 60));
  EXPECT_EQ(valor(l, "Loop/LoopEnd"), numeroLive(2 * 128 / 60.0));
  EXPECT_EQ(valor(l, "CurrentEnd"), "96");
  EXPECT_EQ(valor(l, "WarpMode"), "3");
  EXPECT_EQ(valor(l, "SampleVolume"), "1.5");

  // Célula 2 tem clipe; a linha 10 não foi; nenhuma faixa "(som Velmo)" para áudio.
  EXPECT_TRUE(clipeDaCelula(fx[0], 1));
  EXPECT_EQ(std::string(clipeDaCelula(fx[0], 1).attribute("Time").value()), "0");
  // Only rows 0 to 7 are checked; row 9, set above, is never exported.
  for (int i : {0, 2, 3, 4, 5, 6, 7}) EXPECT_FALSE(clipeDaCelula(fx[0], i)) << i;

  // Toda referência aponta para um WAV do arquivo, com o tamanho certo.
  for (auto x : s->doc.select_nodes("//AudioClip/SampleRef/FileRef")) {
    const std::string rel = x.node().child("RelativePath").attribute("Value").value();
    const EntradaLida* e = s->entrada("Faixa nova Project/" + rel);
    ASSERT_TRUE(e) << rel;
    EXPECT_EQ(x.node().child("OriginalFileSize").attribute("Value").as_ullong(), e->dados.size());
  }
}

// 7 tracks: the drum MIDI and audio, the session-only synth as MIDI alone (it is not rendered),
// the other synth as MIDI and audio, and the two returns. Muting the drum turns off Speaker on
// both of its tracks.
TEST(Ableton, FaixaSoDoVivoEsemMudo) {
  Projeto p = projetoVazio();
  p.faixas.resize(2);
  Faixa& s = p.faixas[1];  // synth sem clipes no arranjo
  s.vivo = std::vector<std::optional<Clipe>>(12);
  Clipe c = clipeNovo(s, 0, 4);
  c.len = 1;
  c.notas = std::vector<Nota>{{48, 0, 4, 0.8, {}}};
  (*s.vivo)[0] = c;
  (*s.vivo)[8] = c;  // linha 9: fora
  p.faixas[0].mudo = true;
  Faixa outra = faixaNova("synth", 9);
  outra.cor = "#123456";  // fora da tabela: (i × 7) mod 70
  outra.clipes.push_back(clipeNovo(outra, 0, 1));
  p.faixas.push_back(outra);
  auto set = exportar(p);
  const auto f = set->faixas();
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(nome(f[0]), "Bateria (MIDI)");
  EXPECT_EQ(valor(f[0], "DeviceChain/Mixer/Speaker/Manual"), "false");
  EXPECT_EQ(valor(f[1], "DeviceChain/Mixer/Speaker/Manual"), "false");
  EXPECT_EQ(nome(f[2]), "Baixo (MIDI)");
  EXPECT_EQ(valor(f[2], "Color"), "41");
  xml_node cel = clipeDaCelula(f[2], 0);
  ASSERT_TRUE(cel);
  EXPECT_EQ(valor(cel, "CurrentEnd"), "4");
  EXPECT_EQ(valor(cel, "Loop/LoopEnd"), "4");
  EXPECT_FALSE(clipeDaCelula(f[2], 7));
  EXPECT_TRUE(clipesDoArranjo(f[2]).empty());
  EXPECT_EQ(nome(f[3]), "Baixo (MIDI)");  // a outra faixa, com arranjo
  // "#123456" is not in the table, so the color falls back to (2 × 7) mod 70 = 14.
  EXPECT_EQ(valor(f[3], "Color"), "14");  // i = 2: 14
  EXPECT_EQ(valor(f[4], "Color"), "14");
  EXPECT_EQ(nome(f[4]), "Baixo (som Velmo)");
  // Dois "Baixo Velmo"? Só um: a faixa só do vivo não renderiza.
  EXPECT_TRUE(set->entrada("Faixa nova Project/Samples/Imported/Baixo Velmo.wav"));
  // The .als plus two rendered WAVs (drum and the arranged synth).
  EXPECT_EQ(set->entradas.size(), 3u);
}

TEST(Ableton, NomesHostisFicamNaPasta) {
  Projeto p = projetoVazio();
  p.nome = "../../<set>|:x";
  p.faixas.resize(1);
  for (const std::string& n : std::vector<std::string>{"a/b", "A/B", std::string(300, 'q'), std::string("\x01\n", 2)}) {
    Faixa f = faixaNova("synth", 1);
    f.nome = n;
    f.clipes.push_back(clipeNovo(f, 0, 1));
    p.faixas.push_back(f);
  }
  auto s = exportar(p);
  // The project name "../../<set>|:x" becomes "..-..--set---x": '/', '<', '>', '|' and ':' each
  // turn into '-'.
  const std::string pasta = "..-..--set---x Project/";
  std::set<std::string> vistos;
  for (auto& e : s->entradas) {
    EXPECT_EQ(e.nome.rfind(pasta, 0), 0u) << e.nome;
    const std::string resto = e.nome.substr(pasta.size());
    // Each entry must be the .als or sit under Samples/Imported, have a file name of at most 255
    // bytes, contain no control character, and be unique when case is ignored.
    EXPECT_TRUE(resto == "..-..--set---x.als" || resto.rfind("Samples/Imported/", 0) == 0) << resto;
    const std::string arquivo = resto.substr(resto.rfind('/') + 1);
    EXPECT_LE(arquivo.size(), 255u);
    for (unsigned char c : e.nome) EXPECT_GE(c, 0x20);
    EXPECT_TRUE(vistos.insert(semCaixa(e.nome)).second) << e.nome;
  }
  EXPECT_TRUE(s->entrada(pasta + "Samples/Imported/a-b Velmo.wav"));
  // "a/b" and "A/B" sanitize to names that differ only in case, so the second one gets the " 2"
  // suffix.
  EXPECT_TRUE(s->entrada(pasta + "Samples/Imported/A-B Velmo 2.wav"));
}

TEST(Ableton, ConsumidoresReais) {
  const bool xmllint = temFerramenta("xmllint"), unzip = temFerramenta("unzip");
  // The test is skipped only when both tools are missing; otherwise each tool's check runs only if
  // that tool exists.
  if (!xmllint && !unzip) GTEST_SKIP() << "sem xmllint e sem unzip";
  Projeto p = projetoDemo();
  const Bytes z = exportarAls(p, {}, renderizadorFalso());
  PastaTemp t;
  const std::string arq = t.gravar("set.zip", z);
  if (unzip) {
    auto s = rodar("unzip -t " + arq);
    EXPECT_EQ(s.status, 0) << s.texto;
  }
  if (xmllint) {
    const auto es = lerZip(z);
    const std::string xml = gunzip(es[0].dados);
    const std::string c = t.gravar("set.xml", Bytes(xml.begin(), xml.end()));
    auto s = rodar("xmllint --noout " + c);
    EXPECT_EQ(s.status, 0) << s.texto;
    // O gzip também abre com o gzip do sistema.
    const std::string g = t.gravar("set.als", es[0].dados);
    if (temFerramenta("gzip")) EXPECT_EQ(rodar("gzip -t " + g).status, 0);
  }
}

TEST(Ableton, ModeloSemUmCaminhoFalhaComOCaminho) {
  struct Caso {
    const char* modelo;
    const char* tirar;  // elemento removido (o primeiro com esse nome)
    const char* mensagem;
  };
  const Caso casos[] = {
      {"esqueleto", "Tempo", "modelo do Ableton sem MainTrack > DeviceChain > Mixer > Tempo > Manual"},
      {"esqueleto", "NextPointeeId", "modelo do Ableton sem NextPointeeId"},
      {"faixa_midi", "Speaker", "modelo do Ableton sem DeviceChain > Mixer > Speaker > Manual"},
      {"faixa_audio", "Sample", "modelo do Ableton sem DeviceChain > MainSequencer > Sample > ArrangerAutomation > Events"},
      {"clipe_midi", "KeyTracks", "modelo do Ableton sem Notes > KeyTracks"},
      {"clipe_audio", "WarpMarkers", "modelo do Ableton sem WarpMarkers"},
  };
  // The drum track plus an audio clip whose sample exists, so the export reads all five templates.
  Projeto p = soBateria();
  Faixa a = faixaNova("audio", 1);
  a.clipes.push_back(clipeAudio("a1", 0, 1));
  p.faixas.push_back(a);
  Amostras am;
  am.inserir(amostra("a1", "x", 1));
  for (const Caso& c : casos) {
    pugi::xml_document d;
    const auto t = modeloAbleton(c.modelo);
    ASSERT_TRUE(d.load_buffer(t.data(), t.size()));
    // Removes the first element with that name anywhere in the template; the error message must
    // then name the full path that was expected.
    xml_node alvo = d.select_node((std::string("//") + c.tirar).c_str()).node();
    ASSERT_TRUE(alvo) << c.tirar;
    alvo.parent().remove_child(alvo);
    std::ostringstream o;
    d.save(o);
    const std::string mudado = o.str();
    // Serves the altered text for this one template and the stock text for the rest. It captures
    // mudado by reference, so it is only valid during this iteration.
    auto fonte = [&](std::string_view nome) { return nome == c.modelo ? std::string_view(mudado) : modeloAbleton(nome); };
    try {
      exportarAls(p, am, renderizadorFalso(), {}, fonte);
      ADD_FAILURE() << "sem erro para " << c.tirar;
    } catch (const ErroAbleton& e) {
      EXPECT_STREQ(e.what(), c.mensagem);
    }
  }
}

TEST(Ableton, NumerosCoresEModelos) {
  // Numbers are written in their shortest round-trip form, without ".0" for integers, and -0 is
  // written as "0".
  EXPECT_EQ(numeroLive(0.25), "0.25");
  EXPECT_EQ(numeroLive(16), "16");
  EXPECT_EQ(numeroLive(64.0 / 3), "21.333333333333332");
  EXPECT_EQ(numeroLive(-0.0), "0");
  EXPECT_EQ(corLive("#c6e05a", 5), 19);
  // "#000000" with index 11 gives (11 × 7) mod 70 = 7, consistent with the fallback rule used in
  // FaixaSoDoVivoEsemMudo.
  EXPECT_EQ(corLive("#000000", 11), 7);
  // The uppercase spelling does not match the table, so index 0 falls back to (0 × 7) mod 70 = 0.
  EXPECT_EQ(corLive("#FF5D5D", 0), 0) << "a tabela compara o texto exato";
  for (const char* m : {"esqueleto", "faixa_midi", "faixa_audio", "clipe_midi", "clipe_audio"}) {
    pugi::xml_document d;
    const auto t = modeloAbleton(m);
    EXPECT_TRUE(d.load_buffer(t.data(), t.size())) << m;
  }
  // An unknown template name yields empty text.
  EXPECT_TRUE(modeloAbleton("outro").empty());
}

}  // namespace
}  // namespace velmo
