// Cada caso de tests/fixtures/grafo/casos/ é renderizado pelo contexto offline e
// comparado com o render de referência (um navegador real, pela ferramenta webaudio-ref)
// guardado ao lado. Tolerância: erro relativo de −60 dB ou melhor.
//
// Para um caso novo: escreva o JSON, gere o WAV com `webaudio-ref/ref CASO.json CASO.wav`
// e acrescente o nome à tabela.
#include <gtest/gtest.h>

#include "grafo/caso.h"
#include "util_teste.h"

namespace velmo::grafo {
namespace {

using teste::erroRelativoDb;
using teste::lerTexto;
using teste::lerWav;
using teste::pastaCasos;

const char* const CASOS[] = {
    // exemplos da ferramenta
    "gain-constant", "oscillator-sine", "biquad-lowpass", "dynamics-compressor", "waveshaper-tanh", "convolver",
    "delay", "stereo-panner", "oscillator-periodicwave", "buffersource-playback", "splitter-merger", "param-automation",
    // os oito tipos de filtro com frequência, detune e ganho automatizados (coeficientes por amostra)
    "biquad-lowpass-auto", "biquad-highpass-auto", "biquad-bandpass-auto", "biquad-lowshelf-auto",
    "biquad-highshelf-auto", "biquad-peaking-auto", "biquad-notch-auto", "biquad-allpass-auto",
    // compressor: parâmetros padrão com entrada estéreo; limitador de joelho duro com limiar mudando
    "compressor-padrao-estereo", "compressor-limitador",
    // sobreamostragem do modelador (latência não compensada, como a referência)
    "waveshaper-2x", "waveshaper-4x",
    // Delay num ciclo de realimentação (um quantum a mais por volta) e tempo a-rate
    "delay-ciclo", "delay-automatizado",
    // ciclos sem Delay: o navegador não os cala; a ligação que fecha o ciclo (na ordem
    // puxada do destino) traz o quantum anterior. Ganhos em anel, laço em si mesmo,
    // ciclo que passa por um parâmetro
    "ciclo-sem-atraso", "ciclo-sem-atraso-misto",
    // pan com entrada estéreo; osciladores de banda limitada com rampa, detune e início entre amostras
    "panner-estereo", "oscilador-square", "oscilador-sawtooth", "oscilador-triangle",
    // entradas de áudio em parâmetros (LFO na frequência, fonte constante no ganho)
    "modulacao-audio",
    // fonte de buffer: loop com início/fim, detune, offset; buffer em outra taxa
    "fontebuffer-loop", "fontebuffer-taxa-diferente",
    // cancelScheduledValues, cancelAndHoldAtTime, rampa sem evento anterior, exponencial entre sinais
    // opostos, curva, k-rate
    "param-cancelamentos", "param-krate",
    // regras de canais: 4→2 e 2→1 "speakers", "discrete", contagem explícita; divisor/juntador de 4
    "canais-mistura", "divisor-juntador-4",
    // convolver: resposta estéreo com entrada mono; 4 canais ("true stereo") sem normalização
    "convolver-estereo", "convolver-4canais-sem-normalizar",
    // suspensões (arredondadas ao quantum), repetições com variáveis, desligar, atribuir
    "suspensao-repeticao",
    // osciladores de poucos hertz (interpolação de Lagrange) e frequência em varredura por amostra
    // (exponencial de bumbo, setTarget que chega ao alvo, rampa linear)
    "oscilador-lfo", "oscilador-varredura",
    // eventos agendados antes de a fonte começar: valem a partir do primeiro quantum dela
    "fonte-eventos-antes-do-inicio",
    // uma nota criada numa suspensão cuja fonte começa no limite de um quantum: o filtro e o
    // envelope depois dela têm eventos no quantum anterior, que valem nos tempos dados
    "nota-antes-da-fonte",
    // pan: cada caminho (constante e automatizado, entrada mono e estéreo, os dois sinais);
    // o estéreo leva 440 Hz na esquerda e 660 Hz na direita, que o pan 0 não pode misturar
    "panner-caminhos-estereo", "panner-caminhos-mono",
    // compressores do mestre: em silêncio saem da redução inicial e da redução de um golpe
    // (frio, silencio); um sinal ínfimo no primeiro segundo (aquecido) dá o mesmo
    "compressor-frio", "compressor-silencio", "compressor-aquecido",
    // inícios que o double põe um fio depois de um frame (44160,000000000007): tocam dali
    "fonte-inicio-um-fio-depois",
};

class Referencia : public ::testing::TestWithParam<const char*> {};

TEST_P(Referencia, RenderOfflineBateComAReferencia) {
  const std::string nome = GetParam();
  auto caso = Caso::ler(lerTexto(pastaCasos() + nome + ".json"));
  BufferAudio ref = lerWav(pastaCasos() + nome + ".wav");
  ASSERT_GT(ref.frames(), 0u) << "referência ausente";
  BufferPtr meu = caso.renderizar();
  ASSERT_EQ(meu->numCanais(), ref.numCanais());
  ASSERT_EQ(meu->frames(), ref.frames());
  const double db = erroRelativoDb(ref, *meu);
  RecordProperty("erro_db", std::to_string(db));
  EXPECT_LT(db, -60.0) << nome << ": erro relativo " << db << " dB";
}

INSTANTIATE_TEST_SUITE_P(Casos, Referencia, ::testing::ValuesIn(CASOS),
                         [](const auto& info) {
                           std::string s = info.param;
                           for (auto& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

}  // namespace
}  // namespace velmo::grafo
