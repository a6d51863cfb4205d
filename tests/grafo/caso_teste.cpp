// Casos JSON malformados: erro claro que nomeia o que está errado. E o comando
// `velmo grafo` grava o WAV float de um caso válido.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "grafo/caso.h"
#include "util_teste.h"

namespace velmo::grafo {
namespace {

struct Ruim {
  const char* json;
  const char* trecho;  // parte esperada da mensagem
};

class CasoRuim : public ::testing::TestWithParam<Ruim> {};

TEST_P(CasoRuim, ErroNomeiaOProblema) {
  const Ruim r = GetParam();
  try {
    auto c = Caso::ler(r.json);
    c.renderizar();
    FAIL() << "deveria falhar: " << r.json;
  } catch (const ErroCaso& e) {
    EXPECT_NE(std::string(e.what()).find(r.trecho), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Erros, CasoRuim,
    ::testing::Values(
        Ruim{"{", "JSON inválido"}, Ruim{R"({"length": 10})", "sampleRate"},
        Ruim{R"({"sampleRate": 44100})", "length"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"x": {"type": "Foo"}}})", "'Foo'"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"x": {"type": "Panner"}}})", "não suportado"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "connections": [["a", "destination"]]})", "nó desconhecido 'a'"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"g": {"type": "Gain"}}, "connections": [["g", "g.foo"]]})",
             "parâmetro desconhecido 'foo'"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"g": {"type": "Gain", "options": {"gian": 1}}}})",
             "'gian'"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"g": {"type": "Gain"}},
                 "automation": [{"node": "g", "param": "gain", "events": [["exponentialRampToValueAtTime", 0, 1]]}]})",
             "rampaExponencial"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"s": {"type": "AudioBufferSource", "buffer": "nada"}}})",
             "buffer desconhecido 'nada'"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "buffers": {"b": {"generator": "rosa", "length": 4}}})",
             "gerador desconhecido 'rosa'"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "nodes": {"g": {"type": "Gain"}}, "connections": [["g:3", "destination"]]})",
             "saída 3"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "suspend": [{"at": 5}]})", "suspend"},
        Ruim{R"({"sampleRate": 44100, "length": 100, "repeat": [{"count": 2, "template": {"nodes": {"o$i": {"type": "Oscillator", "options": {"frequency": "$x"}}}}}]})",
             "variável desconhecida 'x'"}),
    [](const auto& i) { return "caso" + std::to_string(i.index); });

TEST(Caso, ComandoVelmoGrafoGravaWavFloat) {
  const std::string velmo = std::string(VELMO_BIN_DIR) + "/src/app/velmo";
  const std::string saida = ::testing::TempDir() + "velmo-grafo-teste.wav";
  const std::string cmd = velmo + " grafo " + teste::pastaCasos() + "gain-constant.json -o " + saida + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  BufferAudio b = teste::lerWav(saida);
  ASSERT_EQ(b.frames(), 11025u);
  EXPECT_FLOAT_EQ(b.canais[0][5000], 0.5f);
  std::remove(saida.c_str());
  // Caso malformado: status 1 e mensagem no stderr.
  const std::string ruim = velmo + " grafo /nao/existe.json -o " + saida + " 2> /dev/null";
  EXPECT_NE(std::system(ruim.c_str()), 0);
}

}  // namespace
}  // namespace velmo::grafo
