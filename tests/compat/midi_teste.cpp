#include <map>
#include <random>
#include <sstream>

#include "ajuda.h"
#include "compat/midi.h"
#include "projeto/sons.h"

namespace velmo {
namespace {

using namespace teste;

// Monta arquivos MIDI byte a byte (para os casos que o mido não escreve:
// running status, note-on com velocidade 0, blocos estranhos, truncamento).
struct Trilha {
  Bytes b;
  void vlq(uint32_t v) {
    uint8_t t[5];
    int n = 0;
    t[n++] = v & 0x7F;
    while (v >>= 7) t[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n) b.push_back(t[--n]);
  }
  Trilha& ev(uint32_t delta, std::initializer_list<int> bytes) {
    vlq(delta);
    for (int x : bytes) b.push_back(uint8_t(x));
    return *this;
  }
  Trilha& meta(uint32_t delta, int tipo, const std::string& dados) {
    vlq(delta);
    b.push_back(0xFF);
    b.push_back(uint8_t(tipo));
    vlq(uint32_t(dados.size()));
    b.insert(b.end(), dados.begin(), dados.end());
    return *this;
  }
  Trilha& tempo(uint32_t us) { return meta(0, 0x51, std::string{char(us >> 16), char((us >> 8) & 0xFF), char(us & 0xFF)}); }
  Trilha& nota(uint32_t delta, int canal, int tecla, int vel, uint32_t dur) {
    ev(delta, {0x90 | canal, tecla, vel});
    return ev(dur, {0x80 | canal, tecla, 0});
  }
};

void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes smf(int ppq, const std::vector<Trilha>& trilhas, int formato = 1, const char* tag = "MTrk") {
  Bytes b = {'M', 'T', 'h', 'd'};
  be32(b, 6);
  b.push_back(0);
  b.push_back(uint8_t(formato));
  b.push_back(uint8_t(trilhas.size() >> 8));
  b.push_back(uint8_t(trilhas.size()));
  b.push_back(uint8_t(ppq >> 8));
  b.push_back(uint8_t(ppq));
  for (auto& t : trilhas) {
    b.insert(b.end(), tag, tag + 4);
    be32(b, uint32_t(t.b.size()));
    b.insert(b.end(), t.b.begin(), t.b.end());
  }
  return b;
}

std::string lerFixture(const std::string& nome) {
  std::ifstream f(std::string(VELMO_FIXTURES) + "/compat/" + nome, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
Bytes fixture(const std::string& nome) {
  std::string s = lerFixture(nome);
  return Bytes(s.begin(), s.end());
}

std::string idSeq(const std::string& pre) {
  static int n = 0;
  return pre + std::to_string(n++);
}

TEST(LerMidi, AndamentoDoPrimeiroSetTempo) {
  struct Caso {
    std::vector<uint32_t> tempos;
    std::optional<double> bpm;
  };
  for (const Caso& c : std::vector<Caso>{{{500000}, 120}, {{461538}, 130}, {{468750, 500000}, 128}, {{}, std::nullopt},
                                         {{483871}, 124}, {{0, 500000}, 120}}) {
    Trilha t;
    for (uint32_t us : c.tempos) t.tempo(us);
    t.nota(0, 0, 60, 100, 96);
    const auto m = lerMidi(smf(96, {t}));
    EXPECT_EQ(m.bpm, c.bpm) << (c.tempos.empty() ? 0 : c.tempos[0]);
  }
  // O andamento vale no arquivo todo: o de uma trilha sem notas também conta.
  Trilha so, notas;
  so.tempo(600000);
  notas.tempo(500000).nota(0, 0, 60, 100, 96);
  EXPECT_EQ(lerMidi(smf(96, {so, notas})).bpm, 100);
}

TEST(LerMidi, RunningStatusSysExMetaEVelocidadeZero) {
  Trilha t;
  t.meta(0, 0x03, "Primeiro").meta(0, 0x01, "texto qualquer").meta(0, 0x03, "Último nome");
  t.ev(0, {0xF0, 3, 0x7E, 0x01, 0xF7});         // SysEx
  t.ev(0, {0xF7, 2, 0x01, 0x02});               // SysEx de escape
  t.ev(0, {0x91, 60, 100}).ev(0, {64, 90});     // running status: dois note-on
  t.ev(10, {0xB1, 7, 100}).ev(0, {10, 64});     // controles com running status
  t.ev(0, {0xC1, 5}).ev(0, {0xD1, 40});         // um byte de dado cada
  t.ev(0, {0xE1, 0, 64});                       // pitch bend
  t.ev(0, {0xA1, 60, 20});                      // aftertouch polifônico
  t.ev(20, {0x91, 60, 0}).ev(5, {64, 0});       // note-on com velocidade 0 fecha a nota
  t.ev(0, {0x81, 67, 0});                       // note-off sem nota aberta: nada
  const auto m = lerMidi(smf(96, {t}));
  ASSERT_EQ(m.trilhas.size(), 1u);
  const auto& tr = m.trilhas[0];
  EXPECT_EQ(tr.nome, "Último nome");
  EXPECT_FALSE(tr.bateria);
  ASSERT_EQ(tr.notas.size(), 2u);
  EXPECT_EQ(tr.notas[0], (NotaMidi{0, 60, 100, 1, 30}));
  EXPECT_EQ(tr.notas[1], (NotaMidi{0, 64, 90, 1, 35}));
}

TEST(LerMidi, NotasAbertasSomemESegundoNoteOnSubstitui) {
  Trilha t;
  t.ev(0, {0x90, 60, 100}).ev(10, {0x90, 60, 70}).ev(10, {0x80, 60, 0});  // uma nota, do segundo note-on
  t.ev(0, {0x90, 62, 100});                                             // nunca fecha
  const auto m = lerMidi(smf(96, {t}));
  ASSERT_EQ(m.trilhas.size(), 1u);
  ASSERT_EQ(m.trilhas[0].notas.size(), 1u);
  EXPECT_EQ(m.trilhas[0].notas[0], (NotaMidi{10, 60, 70, 0, 10}));
  EXPECT_EQ(m.trilhas[0].nome, "MIDI 1");
}

TEST(LerMidi, TrilhasSemNotasSaemEBlocoEstranhoParaALeitura) {
  Trilha vazia, a, b, c;
  vazia.meta(0, 0x03, "Tempo");
  a.nota(0, 0, 60, 100, 96);
  b.nota(0, 9, 36, 100, 24);
  c.nota(0, 0, 70, 100, 96);
  auto m = lerMidi(smf(96, {vazia, a, b}));
  ASSERT_EQ(m.trilhas.size(), 2u);
  EXPECT_EQ(m.trilhas[0].nome, "MIDI 1");  // a posição conta só as trilhas guardadas
  EXPECT_EQ(m.trilhas[1].nome, "MIDI 2");
  EXPECT_TRUE(m.trilhas[1].bateria);

  // Um bloco "XXXX" onde se espera "MTrk": fica o que veio antes.
  Bytes arq = smf(96, {a, b, c});
  const size_t segunda = 14 + 8 + a.b.size();
  std::memcpy(&arq[segunda], "XXXX", 4);
  m = lerMidi(arq);
  ASSERT_EQ(m.trilhas.size(), 1u);
  EXPECT_EQ(m.trilhas[0].notas[0].nota, 60);
}

TEST(LerMidi, ArquivosRuinsDaoMensagemClara) {
  EXPECT_THROW(
      {
        try {
          lerMidi(Bytes{'R', 'I', 'F', 'F', 0, 0});
        } catch (const ErroMidi& e) {
          EXPECT_STREQ(e.what(), MSG_NAO_E_MIDI);
          throw;
        }
      },
      ErroMidi);
  EXPECT_THROW(lerMidi(Bytes{}), ErroMidi);
  EXPECT_THROW(lerMidi(Bytes{'M', 'T', 'h'}), ErroMidi);

  // Cortar um arquivo bom em qualquer byte: ou lê o que dá, ou falha com texto.
  Trilha t;
  t.meta(0, 0x03, "Nome").tempo(500000);
  for (int i = 0; i < 20; ++i) t.nota(10, i % 2 ? 9 : 0, 40 + i, 100, 30);
  const Bytes bom = smf(96, {t, t});
  for (size_t n = 0; n < bom.size(); ++n) {
    try {
      lerMidi(bom.data(), n);
    } catch (const ErroMidi& e) {
      EXPECT_GT(std::strlen(e.what()), 10u) << n;
    }
  }
  // Bytes trocados ao acaso: nunca quebra nem trava.
  std::mt19937 g(3);
  for (int i = 0; i < 3000; ++i) {
    Bytes b = bom;
    for (int k = 0; k < 4; ++k) b[14 + g() % (b.size() - 14)] = uint8_t(g());
    try {
      auto m = lerMidi(b);
      for (auto& tr : m.trilhas) {
        for (auto& n : tr.notas) ASSERT_GE(n.dur, 0);
        trilhaParaClipe(tr, m.ppq, idSeq);
      }
    } catch (const ErroMidi&) {
    }
  }
  // Divisão zero não tem grade.
  Bytes zero = smf(0, {t});
  EXPECT_THROW(lerMidi(zero), ErroMidi);
}

TEST(TrilhaParaClipe, PassosInicioEComprimento) {
  TrilhaMidi tr;
  // ppq 96: um passo = 24 ticks; tick 36 = 1,5 passo, arredonda para 2.
  tr.notas = {{36, 60, 127, 0, 24}};
  auto c = trilhaParaClipe(tr, 96, idSeq);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].notas->at(0).t, 2);
  EXPECT_EQ(c[0].notas->at(0).d, 1);
  EXPECT_EQ(c[0].notas->at(0).v, 1.0);

  // Primeira nota no compasso 5: o clipe começa no 4. Nota até o meio do
  // compasso 13 (9,5 compassos depois do 4): 10 compassos, len 10.
  const int bar = 96 * 4;
  tr.notas = {{5 * bar, 48, 64, 0, 96}, {13 * bar, 50, 100, 0, bar / 2}};
  c = trilhaParaClipe(tr, 96, idSeq);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].ini, 4);
  EXPECT_EQ(c[0].comp, 10);
  EXPECT_EQ(c[0].len, 10);
  EXPECT_EQ(c[0].notas->at(0).t, 16);
  EXPECT_EQ(c[0].notas->at(0).d, 4);
  EXPECT_EQ(c[0].notas->at(0).v, 0.5);
  EXPECT_EQ(c[0].notas->at(1).t, 9 * 16);
  EXPECT_EQ(c[0].notas->at(1).d, 8);
  EXPECT_EQ(c[0].notas->at(1).v, 0.79);
  // A duração se converte sozinha: 10 ticks viram 0 passos e ficam 1.
  tr.notas = {{0, 60, 100, 0, 10}};
  EXPECT_EQ(trilhaParaClipe(tr, 96, idSeq)[0].notas->at(0).d, 1);
}

TEST(TrilhaParaClipe, BateriaDobraEmCompassosIguais) {
  TrilhaMidi tr;
  tr.bateria = true;
  const int passo = 24, bar = 16 * passo;
  auto compasso = [&](int k, bool outro) {
    for (int s = 0; s < 16; s += 4) tr.notas.push_back({k * bar + s * passo, outro ? 38 : 36, 100, 9, 10});
    tr.notas.push_back({k * bar + 2 * passo, 42, 79, 9, 10});  // fraca
    if (outro) tr.notas.push_back({k * bar + 3 * passo, 49, 90, 9, 10});  // prato vira perc
  };
  for (int k = 0; k < 4; ++k) compasso(k, false);
  for (int k = 8; k < 12; ++k) compasso(k, true);
  const auto c = trilhaParaClipe(tr, 96, idSeq);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].ini, 0);
  EXPECT_EQ(c[0].comp, 4);
  EXPECT_EQ(c[1].ini, 8);
  EXPECT_EQ(c[1].comp, 4);
  EXPECT_EQ(*c[0].padrao->voz("kick"), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(c[0].padrao->voz("hat")->at(2), 2);
  EXPECT_EQ(c[1].padrao->voz("clap")->at(4), 1);
  EXPECT_EQ(c[1].padrao->voz("perc")->at(3), 1);
  EXPECT_EQ(c[1].padrao->vozes.size(), 5u);
  EXPECT_NE(c[0].id, c[1].id);

  // Tabela de teclas da importação.
  const std::map<int, std::string> teclas = {{35, "kick"}, {36, "kick"}, {38, "clap"}, {39, "clap"}, {40, "clap"},
                                             {42, "hat"},  {44, "hat"},  {46, "aberto"}, {37, "perc"}, {49, "perc"},
                                             {51, "perc"}, {57, "perc"}};
  for (auto& [k, v] : teclas) EXPECT_EQ(vozDaTecla(k), v) << k;
}

TEST(TrilhaParaClipe, TicksAbsurdosNaoViramMusicaInfinita) {
  TrilhaMidi tr;
  tr.bateria = true;
  tr.notas = {{0, 36, 100, 9, 1}, {int64_t(1) << 40, 36, 100, 9, 1}};
  EXPECT_THROW(trilhaParaClipe(tr, 1, idSeq), ErroMidi);
}

Projeto projeto64() {
  Projeto p = projetoVazio();
  p.compassos = 64;
  return p;
}

TEST(ImportarMidi, FormatoZeroMisturadoViraUmSynth) {
  Projeto p = projeto64();
  Historia h;
  const auto r = importarMidi(p, h, fixture("formato0.mid"));
  ASSERT_TRUE(r.ok) << r.mensagem;
  EXPECT_EQ(r.mensagem, "1 trilha MIDI importada (o MIDI estava em 130 BPM).");
  ASSERT_EQ(p.faixas.size(), 3u);
  const Faixa& f = p.faixas[2];
  EXPECT_EQ(f.tipo, TipoFaixa::Synth);
  EXPECT_EQ(f.nome, "MIDI 1");
  EXPECT_EQ(f.cor, CORES[2]);
  EXPECT_EQ(f.clipes.at(0).notas->size(), 128u);  // bateria junto
  EXPECT_EQ(r.faixaSelecionada, f.id);
  EXPECT_EQ(r.clipeSelecionado, f.clipes[0].id);
  EXPECT_EQ(p.bpm, 124) << "o andamento do projeto não muda";
}

TEST(ImportarMidi, UmPassoDeDesfazerECrescerAMusica) {
  Projeto p = projeto64();
  const Projeto antes = p;
  Historia h;
  Trilha t;
  t.meta(0, 0x03, "Uma trilha com um nome bem comprido ção");
  t.nota(96 * 4 * 60, 0, 40, 100, 96 * 4 * 10 - 10);  // compasso 60 até o 70
  Trilha pad;
  for (int k : {60, 64, 67}) pad.ev(0, {0x90, k, 90});
  pad.ev(96 * 8, {0x80, 60, 0}).ev(0, {0x80, 64, 0}).ev(0, {0x80, 67, 0});
  Trilha stab;
  for (int i = 0; i < 4; ++i) {
    for (int k : {60, 64, 67}) stab.ev(0, {0x90, k, 90});
    stab.ev(24, {0x80, 60, 0}).ev(0, {0x80, 64, 0}).ev(0, {0x80, 67, 0});
  }
  Trilha lead;
  lead.nota(0, 0, 72, 100, 48).nota(0, 0, 74, 100, 48);
  Trilha bat;
  bat.nota(0, 9, 36, 100, 10);
  const auto r = importarMidi(p, h, smf(96, {t, pad, stab, lead, bat}));
  ASSERT_TRUE(r.ok) << r.mensagem;
  EXPECT_EQ(r.mensagem, "5 trilhas MIDI importadas.");
  EXPECT_EQ(p.compassos, 72);
  ASSERT_EQ(p.faixas.size(), 7u);
  EXPECT_EQ(p.faixas[2].nome, "Uma trilha com um nome");
  EXPECT_EQ(p.faixas[2].clipes[0].ini, 60);
  EXPECT_EQ(p.faixas[2].clipes[0].comp, 10);
  const std::vector<std::string> presets = {"baixo", "pad", "stab", "lead"};
  for (size_t i = 0; i < presets.size(); ++i) {
    const Faixa& f = p.faixas[2 + i];
    EXPECT_EQ(f.som->preset, presets[i]);
    EXPECT_EQ(f.som->nome, presetSom(presets[i])->som.nome);
    EXPECT_EQ(f.duck, presets[i] == "lead" ? 0 : 0.7) << presets[i];
    EXPECT_EQ(f.cor, CORES[(2 + i) % 8]);
  }
  EXPECT_EQ(p.faixas[6].tipo, TipoFaixa::Bateria);
  EXPECT_EQ(r.faixaSelecionada, p.faixas[6].id);

  ASSERT_EQ(h.atras().size(), 1u);
  auto volta = h.desfazer(p);
  ASSERT_TRUE(volta);
  EXPECT_EQ(*volta, antes);
}

TEST(ImportarMidi, FalhasNaoMudamNada) {
  Trilha t;
  t.nota(0, 0, 60, 100, 96);
  Bytes truncado = smf(96, {t});
  truncado.resize(truncado.size() - 2);
  Trilha semNotas;
  semNotas.meta(0, 0x03, "nada");
  const std::vector<std::pair<Bytes, std::string>> casos = {
      {Bytes{'o', 'i'}, MSG_NAO_E_MIDI},
      {smf(96, {semNotas}), MSG_MIDI_SEM_NOTAS},
      {truncado, ""},
  };
  for (auto& [arq, msg] : casos) {
    Projeto p = projeto64();
    const Projeto antes = p;
    Historia h;
    const auto r = importarMidi(p, h, arq);
    EXPECT_FALSE(r.ok);
    if (!msg.empty()) EXPECT_EQ(r.mensagem, msg);
    EXPECT_FALSE(r.mensagem.empty());
    EXPECT_EQ(p, antes);
    EXPECT_TRUE(h.atras().empty());
  }
}

// Notas completas por trilha segundo o midicsv (leitor independente), com a
// mesma regra de pareamento: um note-on repetido substitui o aberto.
std::vector<size_t> notasPeloMidicsv(const std::string& arquivo) {
  auto s = rodar("midicsv " + arquivo);
  EXPECT_EQ(s.status, 0) << s.texto;
  std::map<int, std::map<int, bool>> abertas;
  std::map<int, size_t> porTrilha;
  std::istringstream in(s.texto);
  std::string linha;
  while (std::getline(in, linha)) {
    int trilha, canal, tecla, vel;
    long tempo;
    char tipo[32];
    if (std::sscanf(linha.c_str(), "%d, %ld, %31[A-Za-z_], %d, %d, %d", &trilha, &tempo, tipo, &canal, &tecla, &vel) != 6)
      continue;
    const std::string t = tipo;
    const int chave = canal * 128 + tecla;
    if (t == "Note_on_c" && vel > 0) {
      abertas[trilha][chave] = true;
    } else if (t == "Note_off_c" || t == "Note_on_c") {
      if (abertas[trilha].erase(chave)) ++porTrilha[trilha];
    }
  }
  std::vector<size_t> r;
  for (auto& [t, n] : porTrilha)
    if (n) r.push_back(n);
  return r;
}

TEST(LerMidi, ContagensIguaisAsDoMidicsv) {
  if (!temFerramenta("midicsv")) GTEST_SKIP() << "sem midicsv (pacote Debian midicsv) para conferir as contagens";
  PastaTemp tmp;
  // Um arquivo nosso com running status e note-on de velocidade 0 em toda parte.
  Trilha rs;
  rs.ev(0, {0x99, 36, 100});
  for (int i = 0; i < 50; ++i) rs.ev(12, {36, 0}).ev(12, {36, 100 - i});
  rs.ev(12, {36, 0}).ev(0, {0xF0, 1, 0xF7}).ev(0, {0x90, 60, 90}).ev(0, {64, 90}).ev(48, {60, 0}).ev(0, {64, 0});
  std::vector<std::pair<std::string, Bytes>> arquivos = {
      {"formato0.mid", fixture("formato0.mid")}, {"formato1.mid", fixture("formato1.mid")}, {"rs.mid", smf(96, {rs})}};
  for (auto& [nome, b] : arquivos) {
    const std::string caminho = tmp.gravar(nome, b);
    const auto m = lerMidi(b);
    std::vector<size_t> nossas;
    for (auto& tr : m.trilhas) nossas.push_back(tr.notas.size());
    EXPECT_EQ(nossas, notasPeloMidicsv(caminho)) << nome;
  }
  const auto m = lerMidi(fixture("formato1.mid"));
  ASSERT_EQ(m.trilhas.size(), 3u);
  EXPECT_EQ(m.trilhas[1].nome, "Bateria Ação");
  EXPECT_TRUE(m.trilhas[1].bateria);
  EXPECT_EQ(m.bpm, 128) << "o primeiro andamento do mapa";
  EXPECT_EQ(m.ppq, 480);
}

}  // namespace
}  // namespace velmo
