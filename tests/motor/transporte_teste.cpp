// O transporte em tempo real com um dispositivo falso: o teste faz o papel da
// thread de áudio (pede blocos de 128 frames) e do timer de 25 ms (dispara o
// relógio), então o tempo é controlado e nada dorme.
#include <gtest/gtest.h>

#include "ajuda.h"
#include "motor/motor.h"
#include "motor/render.h"

using namespace velmo;
using namespace velmo::teste;

namespace {

struct Palco : MotorNoFalso {
  std::vector<float> saida;  // canal esquerdo
  double proximoTique = 0.025;
  double maiorAdiante = 0;    // maior tProx − agora visto depois de um tique

  double agora() const { return ctx->agora(); }
  void correr(double seg) {
    const double ate = agora() + seg;
    float bloco[256];
    while (agora() < ate) {
      disp->bombear(bloco, 128);
      for (int i = 0; i < 128; ++i) saida.push_back(bloco[2 * i]);
      if (agora() >= proximoTique) {
        proximoTique += 0.025;
        relogio->disparar();
        ctx->processarPendentes();  // o que o laço da interface faz mesmo parado
        if (motor->tocando()) maiorAdiante = std::max(maiorAdiante, motor->tProx() - agora());
      }
    }
  }
  long frame(double t) const { return std::lround(t * 44100); }
};

const int LAT = [] { return latenciaMestre(44100); }();

}  // namespace

TEST(Transporte, InicioAntecipacaoEFimDaMusica) {
  Palco pc;
  Projeto p = projeto120(2);
  p.faixas = {bateria({{"kick", {0}}}, 2)};
  Amostras am;
  pc.correr(0.1);
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 0);
  // A marca do início e a do primeiro passo, agendado na hora.
  ASSERT_EQ(pc.motor->marcas().size(), 2u);
  EXPECT_DOUBLE_EQ(pc.motor->marcas()[0].t, t0);
  EXPECT_EQ(pc.motor->marcas()[1].n, 0);
  EXPECT_DOUBLE_EQ(pc.motor->posicao(), 0);  // antes do primeiro passo soar
  pc.correr(1.0);
  EXPECT_NEAR(pc.motor->posicao(), (pc.agora() - t0) / 0.125, 0.05);
  EXPECT_LE(pc.maiorAdiante, 0.15 + 0.125 + 1e-9);
  EXPECT_GE(pc.maiorAdiante, 0.15);
  // Os dois kicks, com o atraso do mestre (no tempo real ele fica).
  EXPECT_NEAR(inicioSom(pc.saida, 1e-3f), pc.frame(t0) + LAT, 3);
  pc.correr(3.5);
  EXPECT_NEAR(inicioSom(pc.saida, 1e-3f, size_t(pc.frame(t0 + 1.9))), pc.frame(t0 + 2) + LAT, 3);
  // 2 compassos: o fim é o tempo do passo 32.
  EXPECT_FALSE(pc.motor->tocando());
  ASSERT_TRUE(pc.motor->fimEm());
  EXPECT_NEAR(*pc.motor->fimEm(), t0 + 4.0, 1e-9);
  EXPECT_EQ(inicioSom(pc.saida, 1e-3f, size_t(pc.frame(t0 + 3.9))), -1);  // nada toca depois
}

TEST(Transporte, ComecarDentroDeUmClipeDeAudio) {
  Palco pc;
  Amostras am;
  am.inserir(amostra("a1", impulsos(8, {1.5})));
  Projeto p = projeto120(8);
  p.faixas = {faixaAudio("a1", 2, 4)};
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 40);  // 8 passos (1 s) dentro do clipe que começa no passo 32
  EXPECT_EQ(pc.motor->fontes().size(), 1u);
  pc.correr(1.0);
  EXPECT_NEAR(long(maiorEm(pc.saida, 0, pc.saida.size())), pc.frame(t0 + 0.5) + LAT, 1);
}

TEST(Transporte, LoopPulaECaladaRetomaNoOffset) {
  Palco pc;
  Amostras am;
  // Impulsos em 4.25 s (compasso 2), 7 s (compasso 3) e 8.1 s (compasso 4, fora do loop).
  am.inserir(amostra("a1", impulsos(16, {4.25, 7.0, 8.1})));
  Projeto p = projeto120(8);
  p.loop = Loop{2, 4, true};
  p.faixas = {faixaAudio("a1", 0, 8)};
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 0);
  pc.correr(13);
  std::vector<long> picos;
  for (size_t i = 1; i < pc.saida.size(); ++i)
    if (std::fabs(pc.saida[i]) > 0.05f && (picos.empty() || long(i) - picos.back() > 2000)) picos.push_back(long(i));
  std::vector<double> esperados = {4.25, 7.0, 8.25, 11.0, 12.25};
  ASSERT_EQ(picos.size(), esperados.size());
  for (size_t k = 0; k < picos.size(); ++k) EXPECT_NEAR(picos[k], pc.frame(t0 + esperados[k]) + LAT, 2) << k;
  // Um loop com fim ≤ ini é ignorado.
  Palco pc2;
  p.loop = Loop{4, 2, true};
  p.compassos = 3;
  pc2.motor->tocar(p, am, 0);
  pc2.correr(6.5);
  EXPECT_FALSE(pc2.motor->tocando());
}

TEST(Transporte, AoVivoTrocaNaLinhaDeCompasso) {
  Palco pc;
  Amostras am;
  Projeto p = projeto120(8);
  Faixa d = bateria({{"kick", {0}}}, 1);
  Clipe a = d.clipes[0], b = d.clipes[0];
  a.id = "A";
  b.id = "B";
  d.vivo = std::vector<std::optional<Clipe>>{a, b};
  d.clipes.clear();
  p.faixas = {d};
  pc.motor->ligarVivo(true);
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 0);
  pc.correr(0.7);
  pc.motor->lancar(p.faixas[0], &*p.faixas[0].vivo->at(0));
  pc.motor->lancar(p.faixas[0], &*p.faixas[0].vivo->at(1));  // só o último vale
  EXPECT_TRUE(pc.motor->vivo()->tocando.empty());
  pc.correr(2.0);
  ASSERT_EQ(pc.motor->vivo()->tocando.count(d.id), 1u);
  EXPECT_EQ(pc.motor->vivo()->tocando.at(d.id).id, "B");
  EXPECT_EQ(pc.motor->vivo()->tocando.at(d.id).desde, 16);
  EXPECT_NEAR(inicioSom(pc.saida, 1e-3f), pc.frame(t0 + 2.0) + LAT, 3);  // nada antes da linha
  pc.motor->lancar(p.faixas[0], nullptr);
  pc.correr(2.0);
  EXPECT_TRUE(pc.motor->vivo()->tocando.empty());
  ASSERT_EQ(pc.motor->vivo()->log.size(), 2u);
  EXPECT_EQ(pc.motor->vivo()->log[1], (EstadoVivo::Registro{d.id, std::nullopt, 32}));
  // Ao vivo não há fim da música.
  pc.correr(15);
  EXPECT_TRUE(pc.motor->tocando());
}

// Um clipe de áudio de 2 compassos lançado no passo 40 começa no 48 e de novo no 80 e no
// 112, com a primeira amostra no frame da linha de compasso (não no bloco seguinte).
TEST(Transporte, AoVivoClipeLancadoRepeteNoProprioComprimento) {
  Palco pc;
  Amostras am;
  // 1 s de som que já começa alto: entre as repetições, silêncio.
  auto buf = std::make_shared<grafo::BufferAudio>(1, 44100, 44100);
  for (size_t i = 0; i < buf->frames(); ++i) buf->canais[0][i] = float(0.3 * std::cos(i * 0.05));
  am.inserir(amostra("imp", buf));
  pc.motor->definirAmostras(am);
  Projeto p = projeto120(8);
  Faixa f = faixaAudio("imp", 0, 2);
  f.vivo = std::vector<std::optional<Clipe>>{f.clipes[0]};
  f.clipes.clear();
  p.faixas = {f};
  pc.motor->ligarVivo(true);
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 0);
  pc.correr(t0 + 40 * 0.125 + 0.01 - pc.agora());
  EXPECT_EQ(inicioSom(pc.saida, 1e-3f), -1);
  pc.motor->lancar(p.faixas[0], &*p.faixas[0].vivo->at(0));
  pc.correr(9.5);
  ASSERT_EQ(pc.motor->vivo()->tocando.count(f.id), 1u);
  EXPECT_EQ(pc.motor->vivo()->tocando.at(f.id).desde, 48);
  // A linha do lançamento não cai em começo de bloco de 128: o som começa no frame dela.
  ASSERT_NE(pc.frame(t0 + 48 * 0.125) % 128, 0);
  for (int passo : {48, 80, 112}) {
    const long linha = pc.frame(t0 + passo * 0.125);
    EXPECT_NEAR(inicioSom(pc.saida, 1e-3f, size_t(linha - 20000)), linha + LAT, 3) << passo;
  }
  // Nada no meio (o passo 64 é linha de compasso, mas não do clipe).
  const long meio = pc.frame(t0 + 64 * 0.125);
  EXPECT_EQ(inicioSom(pc.saida, 1e-3f, size_t(meio - 20000), size_t(meio + 20000)), -1);
}

// Quão perto da linha um lançamento ainda entra nela: a linha é agendada só quando faltam
// menos que a antecedência (60 ms), então um lançamento 62 ms antes entra e um 20 ms antes
// fica para o compasso seguinte, sempre exatamente na linha.
TEST(Transporte, AoVivoLancamentoPertoDaLinha) {
  Palco pc;
  Amostras am;
  Projeto p = projeto120(8);
  Faixa d = bateria({{"kick", {0}}}, 1);
  d.vivo = std::vector<std::optional<Clipe>>{d.clipes[0]};
  d.clipes.clear();
  p.faixas = {d};
  pc.motor->ligarVivo(true);
  ASSERT_DOUBLE_EQ(pc.motor->antecedenciaVivo(), 0.06);
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 0);
  const Clipe* c = &*p.faixas[0].vivo->at(0);
  pc.correr(t0 + 2.0 - 0.065 - pc.agora());
  pc.motor->lancar(p.faixas[0], c);
  pc.correr(0.2);
  ASSERT_EQ(pc.motor->vivo()->tocando.count(d.id), 1u);
  EXPECT_EQ(pc.motor->vivo()->tocando.at(d.id).desde, 16);
  EXPECT_NEAR(inicioSom(pc.saida, 1e-3f), pc.frame(t0 + 2.0) + LAT, 3);

  pc.correr(t0 + 4.0 - 0.02 - pc.agora());
  pc.motor->lancar(p.faixas[0], nullptr);
  pc.correr(0.2);
  EXPECT_EQ(pc.motor->vivo()->tocando.count(d.id), 1u);  // a linha do 32 já estava agendada
  pc.correr(2.0);
  EXPECT_EQ(pc.motor->vivo()->tocando.count(d.id), 0u);
  EXPECT_EQ(pc.motor->vivo()->log.back(), (EstadoVivo::Registro{d.id, std::nullopt, 48}));
}

TEST(Transporte, MetronomoSoNoTocar) {
  Palco pc;
  Amostras am;
  Projeto p = projeto120(2);
  pc.motor->definirMetro(true);
  const double t0 = pc.agora() + 0.08;
  pc.motor->tocar(p, am, 0);
  pc.correr(1.2);
  // Cliques a cada tempo (0.5 s). Entram direto no limitador: só o atraso dele, não o da cola.
  long c1 = inicioSom(pc.saida, 1e-3f), c2 = inicioSom(pc.saida, 1e-3f, size_t(pc.frame(t0 + 0.4)));
  EXPECT_GT(c1, pc.frame(t0));
  EXPECT_LT(c1, pc.frame(t0) + LAT);
  EXPECT_NEAR(c2 - c1, 22050, 2);
}

TEST(Transporte, FaixaApagadaSilenciaSemPararAFonte) {
  Palco pc;
  Amostras am;
  auto buf = std::make_shared<grafo::BufferAudio>(1, 44100 * 8, 44100);
  for (size_t i = 0; i < buf->frames(); ++i) buf->canais[0][i] = float(0.3 * std::sin(i * 0.05));
  am.inserir(amostra("a1", buf));
  Projeto p = projeto120(8);
  p.faixas = {faixaAudio("a1", 0, 4)};
  pc.motor->tocar(p, am, 0);
  pc.correr(1.0);
  size_t antes = pc.saida.size();
  EXPECT_GT(rms(pc.saida, antes - 4410, antes), 0.02);
  p.faixas.clear();
  pc.motor->aplicarMix(p);
  pc.correr(0.5);
  EXPECT_LT(rms(pc.saida, pc.saida.size() - 4410, pc.saida.size()), 1e-4);
  EXPECT_EQ(pc.motor->fontes().size(), 1u);  // a fonte segue até acabar ou parar
  pc.motor->parar();
  pc.correr(0.2);
  EXPECT_TRUE(pc.motor->fontes().empty());
  EXPECT_FALSE(pc.relogio->ativo());
}

TEST(Transporte, PreviaPassaPeloCanalDaFaixa) {
  // A prévia entra na `entrada` da faixa: faixa muda não soa; a mesma faixa aberta soa já.
  Palco pc;
  Amostras am;
  pc.motor->definirAmostras(am);
  Projeto p = projeto120(8);
  p.faixas = {bateria({{"kick", {0}}}), faixaNova("synth"), faixaNova("audio")};
  p.faixas[0].mudo = true;
  pc.motor->ouvir(p, p.faixas[0], std::string("kick"));
  pc.correr(0.3);
  EXPECT_EQ(inicioSom(pc.saida, 1e-4f), -1);
  p.faixas[0].mudo = false;
  const size_t de = pc.saida.size();
  const double t = pc.agora() + 0.01;
  pc.motor->ouvir(p, p.faixas[0], std::string("kick"));
  pc.correr(0.3);
  // O fader sobe suave (constante 0.01 s), então o começo exato fica uns ms depois.
  long ini = inicioSom(pc.saida, 1e-3f, de);
  EXPECT_GE(ini, pc.frame(t));
  EXPECT_LT(ini, pc.frame(t) + LAT + 2000);
  // Nota de synth e faixa de áudio (sem prévia) não quebram nada.
  pc.motor->ouvir(p, p.faixas[1], 60);
  pc.motor->ouvir(p, p.faixas[2], 60);
  pc.correr(0.5);
  EXPECT_GT(rms(pc.saida, pc.saida.size() - 22050, pc.saida.size()), 1e-3);
}
