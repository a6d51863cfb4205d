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

// Casos hostis guardados (e achados do fuzzer): cada um termina com ErroCaso nomeando o
// problema, sem travar, sem estourar a memória e (nas compilações com UBSan) sem
// comportamento indefinido: conversões de 1e300 para int, o laço do impulso, 10⁶ nós.
TEST(Caso, FixturesHostisTerminamComErro) {
  const struct {
    const char* arquivo;
    const char* trecho;
  } casos[] = {
      {"caso-inteiros-enormes.json", "nó 'g'"},
      {"caso-fft-enorme.json", "nó 'a'"},
      {"caso-saidas-enormes.json", "nó 's'"},
      {"caso-canais-enormes.json", "numberOfChannels"},
      {"caso-impulso-passo-minusculo.json", "'every' deve ser 0 ou pelo menos 1"},
      {"caso-repeticao-gigante.json", "'count' inválido"},
      {"caso-tipo-errado.json", "nó 'g'.options.channelCountMode: valor de tipo errado"},
      {"caso-numero-gigante.json", "o número 1e999 é grande demais (linha 1, coluna 33)"},
  };
  for (auto& c : casos) {
    const std::string texto = teste::lerTexto(std::string(VELMO_FIXTURES) + "/hostil/" + c.arquivo);
    try {
      Caso::ler(texto).renderizar();
      ADD_FAILURE() << c.arquivo << " deveria falhar";
    } catch (const ErroCaso& e) {
      EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << c.arquivo << ": " << e.what();
    }
  }
}

// Um ciclo de ganhos sem Delay: a saída da ponta que fecha o ciclo vem do quantum
// anterior, na memória do próprio nó. Antes ela apontava para o buffer de quem a lia, e
// o ciclo ficava preso em 2,0 em vez de crescer 1 por quantum como no navegador.
TEST(Caso, CicloDeGanhosSemDelayCresceUmPorQuantum) {
  auto c = Caso::ler(teste::lerTexto(teste::pastaCasos() + "ciclo-sem-atraso.json"));
  BufferPtr b = c.renderizar();
  for (size_t q = 0; q < b->frames() / QUANTUM; ++q) EXPECT_EQ(b->canais[0][q * QUANTUM + 5], float(q + 1)) << q;
}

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
