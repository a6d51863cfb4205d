/*
 * Tests the byte filter separarPacote and the EntradasMidi input hub, which is driven by a
 * SistemaMidiFalso whose shared Estado lists the sources, can fail a port or all of MIDI, and
 * injects bytes with enviar. A table of packet sequences pins down which messages survive the
 * filter, and a seeded random run checks that garbage never yields an empty or oversized message.
 * The hub tests call ligar first, then enviar, then entregar to drain what arrived, and check
 * renaming, reconnection, failures, per-port ordering across threads and the wake-up descriptor.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <random>
#include <thread>

#include "shell/entrada_midi.h"
#include "shell/midi_falso.h"

using namespace velmo::shell;

namespace {

using Pacotes = std::vector<std::vector<uint8_t>>;

// O que sai de uma sequência de pacotes de uma entrada.
Pacotes separar(const Pacotes& entrada) {
  // The sysex flag is shared by every call, so a sysex that opens in one packet still swallows
  // bytes in the next one, as the multi-packet cases expect.
  bool sysex = false;
  Pacotes saida;
  for (const auto& p : entrada)
    separarPacote(sysex, p.data(), p.size(), [&](const uint8_t* m, size_t n) { saida.emplace_back(m, m + n); });
  return saida;
}

struct Recebido {
  std::string porta;
  std::vector<uint8_t> dados;
  bool operator==(const Recebido&) const = default;
};

// The trailing int64_t argument is ignored, so comparisons look only at the port name and the
// bytes.
std::vector<Recebido> entregar(EntradasMidi& e) {
  std::vector<Recebido> r;
  e.entregar([&](const std::string& porta, const uint8_t* d, size_t n, int64_t) { r.push_back({porta, {d, d + n}}); });
  return r;
}

}  // namespace

TEST(FiltroDaPonte, CasosDaTabela) {
  struct Caso {
    const char* nome;
    Pacotes entrada, saida;
  };
  // Each case lists the input packets in order and the exact messages expected out; an empty
  // expected list means everything is dropped.
  const Caso casos[] = {
      {"três note-on num pacote, na ordem",
       {{0x90, 60, 100, 0x90, 62, 100, 0x90, 64, 100}},
       {{0x90, 60, 100}, {0x90, 62, 100}, {0x90, 64, 100}}},
      {"velocidade 0 passa igual", {{0x90, 60, 0}}, {{0x90, 60, 0}}},
      {"running status não é expandido", {{0x90, 60, 100, 62, 100}}, {{0x90, 60, 100}}},
      {"pacote que começa com dado", {{60, 100}}, {}},
      {"relógio e sensor ativo somem", {{0xF8}, {0xFE}, {0xF8, 0xB0, 7, 100}}, {{0xB0, 7, 100}}},
      {"quarter frame some com seu dado", {{0xF1, 0x23, 0x80, 60, 0}}, {{0x80, 60, 0}}},
      {"o resto do pacote depois de um sysex some", {{0xF0, 0x7E, 0xF7, 0x90, 60, 100, 0xF7}, {0x90, 61, 1}},
       {{0x90, 61, 1}}},
      {"pacote que não termina em F7 continua o sysex", {{0xF0, 0x7E, 0xF7, 0x90, 60, 100}, {0x90, 61, 1}}, {}},
      {"sysex em vários pacotes", {{0xF0, 1, 2}, {3, 4}, {5, 0xF7}, {0x90, 62, 5}}, {{0x90, 62, 5}}},
      {"program change, pitch bend, song position/select, tune",
       {{0xC1, 5, 0xE0, 0, 64, 0xF2, 1, 2, 0xF3, 4, 0xF6}},
       {{0xC1, 5}, {0xE0, 0, 64}, {0xF2, 1, 2}, {0xF3, 4}, {0xF6}}},
      {"mensagem cortada no fim do pacote", {{0x90, 60, 100, 0xB0, 7}}, {{0x90, 60, 100}}},
      {"pacote vazio", {{}}, {}},
  };
  // Each case gets a new sysex flag from separar, so sysex state never leaks from one case into
  // the next.
  for (const auto& c : casos) EXPECT_EQ(separar(c.entrada), c.saida) << c.nome;
}

TEST(FiltroDaPonte, LixoNuncaDerruba) {
  // The fixed seed makes the garbage repeatable, and packets of 0 to 11 bytes keep one shared
  // sysex flag across all 20000 of them.
  std::mt19937 g(7);
  bool sysex = false;
  size_t total = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> p(g() % 12);
    for (auto& b : p) b = uint8_t(g());
    separarPacote(sysex, p.data(), p.size(), [&](const uint8_t*, size_t n) {
      // Every message that gets through must be 1 to 3 bytes.
      ASSERT_GE(n, 1u);
      ASSERT_LE(n, 3u);
      ++total;
    });
  }
  // This checks that the filter did not simply drop everything.
  EXPECT_GT(total, 0u);
}

TEST(EntradasMidi, LigarDeNovoSubstituiSemDuplicarENomeiaMidiQuemNaoTemNome) {
  auto e = std::make_shared<SistemaMidiFalso::Estado>();
  // The second source has no name and is expected to show up as "MIDI".
  e->fontes = {std::string("Pads"), std::nullopt};
  EntradasMidi entradas(std::make_unique<SistemaMidiFalso>(e));
  auto r = entradas.ligar();
  ASSERT_TRUE(r.nomes);
  EXPECT_EQ(*r.nomes, (std::vector<std::string>{"Pads", "MIDI"}));
  SistemaMidiFalso::enviar(*e, 0, {0x90, 60, 100});
  // A nota que chegou antes do segundo `ligar` é da entrada antiga: some.
  r = entradas.ligar();
  ASSERT_TRUE(r.nomes);
  EXPECT_EQ(r.nomes->size(), 2u);
  SistemaMidiFalso::enviar(*e, 0, {0x90, 61, 100});
  SistemaMidiFalso::enviar(*e, 1, {0x80, 61, 0});
  // Each message arrives with the name of its source, in the order sent. The second drain comes
  // back empty because entregar removes what it hands over.
  EXPECT_EQ(entregar(entradas), (std::vector<Recebido>{{"Pads", {0x90, 61, 100}}, {"MIDI", {0x80, 61, 0}}}));
  EXPECT_TRUE(entregar(entradas).empty());

  // Sem dispositivo: lista vazia e as entradas de antes fechadas.
  e->fontes.clear();
  r = entradas.ligar();
  ASSERT_TRUE(r.nomes);
  EXPECT_TRUE(r.nomes->empty());
  // With no sources, ligar also leaves no port open in the fake.
  EXPECT_TRUE(e->abertas.empty());
}

TEST(EntradasMidi, FalhasDoSistema) {
  auto e = std::make_shared<SistemaMidiFalso::Estado>();
  e->fontes = {std::string("A"), std::string("B"), std::string("C")};
  // Source index 1 fails to open, so "B" is left out of the names, while index 2 still maps to
  // "C".
  e->portaFalha = {1};
  EntradasMidi entradas(std::make_unique<SistemaMidiFalso>(e));
  auto r = entradas.ligar();
  ASSERT_TRUE(r.nomes);
  EXPECT_EQ(*r.nomes, (std::vector<std::string>{"A", "C"}));
  SistemaMidiFalso::enviar(*e, 2, {0xB0, 1, 2});
  EXPECT_EQ(entregar(entradas), (std::vector<Recebido>{{"C", {0xB0, 1, 2}}}));

  // When all of MIDI fails, nomes comes back empty and erro carries the message.
  e->semMidi = true;
  r = entradas.ligar();
  EXPECT_FALSE(r.nomes);
  EXPECT_EQ(r.erro, "MIDI support could not be initialized");
}

TEST(EntradasMidi, VariasThreadsNaOrdemDeCadaEntradaEAcordaAInterface) {
  auto e = std::make_shared<SistemaMidiFalso::Estado>();
  e->fontes = {std::string("A"), std::string("B")};
  EntradasMidi entradas(std::make_unique<SistemaMidiFalso>(e));
  ASSERT_TRUE(entradas.ligar().nomes);
  constexpr int N = 3000;
  // The counter i is split into two 7-bit data bytes: i=300 gives d[1]=44 and d[2]=2, which
  // decodes as 2*128+44=300. Since 2999/128 is 23, both bytes stay under 128.
  auto tocar = [&](int fonte) {
    for (int i = 0; i < N; ++i) SistemaMidiFalso::enviar(*e, fonte, {0xB0, uint8_t(i % 128), uint8_t(i / 128)});
  };
  std::thread a(tocar, 0), b(tocar, 1);
  std::map<std::string, int> proxima;
  int recebidas = 0;
  while (recebidas < 2 * N) {
    // poll on the wake-up descriptor waits up to 5 seconds, and a timeout fails the test.
    pollfd p{entradas.descritorAcordar(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0) << "a interface não foi acordada";
    entradas.entregar([&](const std::string& porta, const uint8_t* d, size_t, int64_t) {
      const int i = d[2] * 128 + d[1];
      // proxima starts at 0 for each port. Only the order within one port is checked, so the two
      // ports may interleave freely.
      EXPECT_EQ(i, proxima[porta]) << porta;
      proxima[porta] = i + 1;
      ++recebidas;
    });
  }
  a.join();
  b.join();
  // No message may be dropped, even with two threads sending at once.
  EXPECT_EQ(entradas.perdidas(), 0u);
}
