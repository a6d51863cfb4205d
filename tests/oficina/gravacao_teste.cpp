// Gravar áudio no arranjo, com o motor falso fazendo o papel do dispositivo: o teste
// entrega blocos de entrada com os carimbos exatos do relógio de frames e confere onde a
// tomada cai, com que nome, com que silêncio e com que mensagem.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../projeto/disco_limitado.h"
#include "apoio.h"
#include "oficina/gravacao.h"
#include "projeto/arquivo.h"

namespace velmo::oficina::teste {
namespace {

constexpr double SR = 44100;
float marca(int64_t q) { return float(q % 65536) / 65536.0f; }

struct Gravacao : ::testing::Test {
  Bancada b;
  std::string audio;  // a faixa de áudio
  Gravacao() {
    b.of->iniciar();
    Projeto p = projetoVazio();
    p.bpm = 120;  // um compasso = 2 s
    p.compassos = 8;
    Faixa f = faixaNova("audio", 1);
    f.nome = "Voz";
    audio = f.id;
    p.faixas.push_back(f);
    b.of->trocarProjeto(p, "");
    b.of->garantirAudio();
    b.motor->relogio.taxa = SR;
  }
  Oficina& of() { return *b.of; }
  void armar() {
    armarFaixa(of(), audio);
    of().est.midi.gravando = true;
  }
  // Play no passo `desde`, com o primeiro passo soando em t0 (relógio no frame `agora`).
  void tocarEm(int desde, double t0, int64_t agora) {
    b.motor->relogio.quadro = agora;
    b.motor->relogio.primeiroPasso = t0;
    tocar(of(), desde);
  }
  // Entrada de `n` frames a partir do frame q (estéreo), em blocos de 128, drenando como a
  // interface faria a cada 50 ms.
  void entrada(int64_t q, int64_t n, int canais = 2) {
    std::vector<float> x(128 * size_t(canais));
    for (int64_t feito = 0; feito < n; feito += 128) {
      const int k = int(std::min<int64_t>(128, n - feito));
      for (int i = 0; i < k; ++i)
        for (int c = 0; c < canais; ++c) x[size_t(i * canais + c)] = c == 0 ? marca(q + feito + i) : -marca(q + feito + i);
      if (b.motor->entrada) b.motor->entrada->entrada(x.data(), k, canais, q + feito);
      b.motor->relogio.quadro = q + feito + k;
      if ((feito / 128) % 17 == 0) b.relogio.avancar(50);
    }
  }
  void pararEEsperar() {
    parar(of());
    for (int i = 0; i < 5000 && !of().gravacao.montando.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      b.relogio.avancar(50);
    }
  }
  const Faixa& faixa() { return *of().faixa(audio); }
  const Clipe* ultimoClipe() { return faixa().clipes.empty() ? nullptr : &faixa().clipes.back(); }
  AmostraPtr amostraDe(const Clipe& c) { return of().est.amostras.por(*c.amostra); }
  std::string ultimoAviso() { return b.vista.avisos.empty() ? "" : b.vista.avisos.back(); }
};

TEST_F(Gravacao, SemFaixaArmadaOuSemOBotaoNadaGrava) {
  of().est.midi.gravando = true;
  tocarEm(0, 1.0, 40000);
  entrada(40000, 44100);
  pararEEsperar();
  EXPECT_EQ(b.motor->aberturasEntrada, 0);
  EXPECT_TRUE(faixa().clipes.empty());

  armar();
  of().est.midi.gravando = false;
  tocarEm(0, 1.0, 40000);
  EXPECT_FALSE(gravandoAudio(of()));
  entrada(40000, 44100);
  pararEEsperar();
  EXPECT_TRUE(faixa().clipes.empty());
  EXPECT_EQ(of().est.amostras.size(), 0u);
}

TEST_F(Gravacao, PlayNoPasso20DaMeioSegundoDeSilencioENoCompasso2) {
  armar();
  EXPECT_EQ(ultimoAviso(), "Faixa armada. Ligue o ● de cima e dê play para gravar.");
  tocarEm(20, 1.0, 40000);
  EXPECT_EQ(ultimoAviso(), "Gravando em \"Voz\". Use fone para não microfonar.");
  entrada(40000, 3 * 44100);
  pararEEsperar();
  const Clipe* c = ultimoClipe();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ini, 1);
  auto a = amostraDe(*c);
  ASSERT_TRUE(a && a->buffer && a->bytes && a->picos);
  const auto& l = a->buffer->canais[0];
  // 0,5 s de silêncio, e então o som que chegou em t0 = 1 s (frame 44100).
  EXPECT_EQ(l[22049], 0.0f);
  EXPECT_EQ(l[22050], marca(44100));
  EXPECT_EQ(a->buffer->canais[1][22050], -marca(44100));
  const double dur = double(l.size()) / SR;
  EXPECT_NEAR(dur, 0.5 + (40000 + 3 * 44100 - 44100) / SR, 1e-9);
  EXPECT_EQ(c->comp, 2);
  EXPECT_EQ(*c->bpmOrig, 120);
  EXPECT_EQ(*c->warp, ModoWarp::Completo);
  EXPECT_FALSE(*c->ajustar);
  EXPECT_EQ(a->nome, "Gravação 1");
  char esperado[64];
  std::snprintf(esperado, sizeof esperado, "Gravação 1: %.1f s no compasso 2. ⌘Z desfaz.", dur);
  EXPECT_EQ(ultimoAviso(), esperado);
  EXPECT_EQ(of().est.sel.c, c->id);
  // Um passo de desfazer tira o clipe.
  of().desfazer();
  EXPECT_TRUE(faixa().clipes.empty());
}

TEST_F(Gravacao, LatenciasEAtrasoExtraCortamOComeco) {
  armar();
  definirAtrasoExtra(of(), "5");
  EXPECT_EQ(atrasoExtraMs(of()), 5);
  b.motor->relogio.latenciaEntrada = 0.003;
  b.motor->relogio.latenciaSaida = 0.01;
  b.motor->relogio.latenciaFaixas = 0.002;
  tocarEm(0, 1.0, 44100);
  entrada(44100, 44100);
  pararEEsperar();
  const Clipe* c = ultimoClipe();
  ASSERT_TRUE(c);
  const auto& l = amostraDe(*c)->buffer->canais[0];
  // 20 ms de atraso no total: o primeiro frame é o que chegou 882 frames depois do t0.
  EXPECT_EQ(l[0], marca(44100 + 882));
  EXPECT_EQ(l.size(), size_t(44100 - 882));

  // Um atraso ilegível vale 0; captura que começa depois do t0 vira silêncio no começo.
  definirAtrasoExtra(of(), "abc");
  EXPECT_EQ(atrasoExtraMs(of()), 0);
  b.motor->relogio = {SR, 0, 0, 0, 0, std::nullopt};
  tocarEm(0, 1.0, 44100);
  entrada(44100 + 4410, 44100);
  pararEEsperar();
  const auto& l2 = amostraDe(*ultimoClipe())->buffer->canais[0];
  EXPECT_EQ(l2[4409], 0.0f);
  EXPECT_EQ(l2[4410], marca(44100 + 4410));
}

TEST_F(Gravacao, TresVoltasEMeiaDoLoopFicaATerceira) {
  of().mudar([](Projeto& p) { p.loop = {0, 4, true}; }, false);
  armar();
  tocarEm(0, 1.0, 44100);
  const int64_t volta = 4 * 2 * 44100;  // 4 compassos de 2 s
  entrada(44100, volta * 7 / 2);
  pararEEsperar();
  const Clipe* c = ultimoClipe();
  ASSERT_TRUE(c);
  const auto& l = amostraDe(*c)->buffer->canais[0];
  ASSERT_EQ(int64_t(l.size()), volta);
  EXPECT_EQ(l[0], marca(44100 + 2 * volta));
  EXPECT_EQ(l.back(), marca(44100 + 3 * volta - 1));
  EXPECT_EQ(c->ini, 0);
  EXPECT_EQ(c->comp, 4);
}

TEST_F(Gravacao, TomadaMaiorQueAMusicaEstendeDe8Em8) {
  armar();
  tocarEm(6 * 16, 1.0, 44100);  // compasso 7 de 8, tomada de 7 compassos
  entrada(44100, 14 * 44100 + 100);
  pararEEsperar();
  const Clipe* c = ultimoClipe();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ini, 6);
  EXPECT_EQ(c->comp, 8);  // 14 s e um pouco: 8 compassos
  EXPECT_EQ(of().est.p.compassos, 16);
}

TEST_F(Gravacao, EntradaMonoViraEstereo) {
  armar();
  tocarEm(0, 1.0, 44100);
  entrada(44100, 44100, 1);
  pararEEsperar();
  const auto& buf = *amostraDe(*ultimoClipe())->buffer;
  EXPECT_EQ(buf.canais[0], buf.canais[1]);
}

TEST_F(Gravacao, NomeContaClipesENaoAmostras) {
  armar();
  auto gravar = [&](int compasso) {
    tocarEm(compasso * 16, 1.0, 44100);
    entrada(44100, 44100);
    pararEEsperar();
    return amostraDe(*ultimoClipe())->nome;
  };
  EXPECT_EQ(gravar(0), "Gravação 1");
  EXPECT_EQ(gravar(2), "Gravação 2");
  EXPECT_EQ(gravar(4), "Gravação 3");
  of().mudar([](Projeto& p) { p.faixas.back().clipes.erase(p.faixas.back().clipes.begin()); });
  EXPECT_EQ(gravar(6), "Gravação 3");
}

TEST_F(Gravacao, NadaOuQuaseNadaNaoViraClipe) {
  armar();
  tocarEm(0, 1.0, 44100);
  entrada(44100, 1000);  // 23 ms
  pararEEsperar();
  EXPECT_EQ(ultimoAviso(), MSG_NADA_GRAVADO);
  EXPECT_TRUE(faixa().clipes.empty());
  EXPECT_EQ(of().est.amostras.size(), 0u);
}

TEST_F(Gravacao, EntradaQueSomeGuardaOQueChegouEAvisa) {
  armar();
  tocarEm(0, 1.0, 44100);
  entrada(44100, 2 * 44100);
  // A entrada some: a saída anda 1 s sem nenhum bloco de entrada.
  for (int i = 0; i < 20; ++i) {
    b.motor->relogio.quadro += 2205;
    b.relogio.avancar(50);
  }
  EXPECT_EQ(ultimoAviso(), MSG_ENTRADA_SUMIU);
  pararEEsperar();
  const Clipe* c = ultimoClipe();
  ASSERT_TRUE(c);
  EXPECT_EQ(amostraDe(*c)->buffer->frames(), size_t(2 * 44100));
  EXPECT_NE(ultimoAviso().find(MSG_ENTRADA_SUMIU), std::string::npos);
  EXPECT_NE(ultimoAviso().find("Gravação 1"), std::string::npos);
}

TEST_F(Gravacao, FaixaApagadaDuranteATomadaGuardaSoAAmostra) {
  armar();
  tocarEm(0, 1.0, 44100);
  entrada(44100, 44100);
  of().mudar([&](Projeto& p) { p.faixas.clear(); });
  pararEEsperar();
  EXPECT_EQ(of().est.amostras.size(), 1u);
}

TEST_F(Gravacao, EntradaQueNaoAbreAvisaENaoGrava) {
  b.motor->erroEntrada = "Device unavailable";
  armar();
  EXPECT_EQ(ultimoAviso(), "Não abri a entrada de áudio: Device unavailable");
  tocarEm(0, 1.0, 44100);
  EXPECT_FALSE(gravandoAudio(of()));
  EXPECT_TRUE(tocando(of()));
}

TEST_F(Gravacao, DiscoCheioAoSalvarNaoPerdeATomada) {
  armar();
  tocarEm(0, 1.0, 44100);
  entrada(44100, 2 * 44100);
  pararEEsperar();
  b.relogio.avancar(ESPERA_AUTOSALVAR_MS + 10);  // o salvamento automático já levou a tomada
  const std::string destino = b.pasta + "/com-gravacao.velmodaw";
  b.vista.destino = destino;
  {
    velmo::teste::DiscoLimitado cheio(20000);  // o WAV sozinho tem 350 KB
    salvarArquivo(of());
  }
  EXPECT_NE(ultimoAviso().find("Não consegui salvar"), std::string::npos);
  const Clipe* c = ultimoClipe();
  ASSERT_TRUE(c);
  auto a = amostraDe(*c);
  ASSERT_TRUE(a && a->bytes);
  auto reg = b.armazem->lerAtual();
  ASSERT_TRUE(reg);
  bool noAutosave = false;
  for (const auto& s : reg->amostras) noAutosave = noAutosave || (s.id == a->id && s.bytes && *s.bytes == *a->bytes);
  EXPECT_TRUE(noAutosave);
  // Com espaço, o arquivo sai com a tomada dentro.
  salvarArquivo(of());
  EXPECT_EQ(ultimoAviso(), MSG_SALVO);
  ASSERT_TRUE(std::filesystem::exists(destino));
  EXPECT_GT(std::filesystem::file_size(destino), a->bytes->size());
}

}  // namespace
}  // namespace velmo::oficina::teste
