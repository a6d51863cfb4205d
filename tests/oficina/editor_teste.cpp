// As regras do editor de clipes: passos, piano roll, painel do instrumento, clipe de
// áudio e os botões de gerar.
#include <gtest/gtest.h>

#include "apoio.h"
#include "oficina/editor.h"
#include "projeto/enderecos.h"
#include "projeto/sons.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

namespace {

// Um projeto em Lá menor com bateria, synth (base 48, padrão de 4 compassos) e sampler.
struct Editor : ::testing::Test {
  Bancada b;
  std::string bateria, synth, sampler, audio;

  Editor() {
    Projeto p;
    p.secoes = {{"Intro", 0, 8}, {"Drop", 8, 8}};
    Faixa fb = faixaNova("bateria", 0);
    fb.clipes.push_back(clipeNovo(fb, 0, 4));
    Faixa fs = faixaNova("synth", 1);
    fs.som->base = 48;
    fs.clipes.push_back(clipeNovo(fs, 0, 4));
    Faixa fa = faixaNova("sampler", 2);
    fa.som->amostra = std::optional<std::string>("a1");
    fa.som->ini = 0;
    fa.som->fim = 0.9;
    Faixa fu = faixaNova("audio", 3);
    Clipe cu = clipeNovo(fu, 2, 2);
    cu.amostra = "au";
    cu.bpmOrig = 120;
    fu.clipes.push_back(cu);
    p.bpm = 120;
    bateria = fb.id, synth = fs.id, sampler = fa.id, audio = fu.id;
    p.faixas = {fb, fs, fa, fu};
    b.of->est.p = std::move(p);
    b.of->est.temProjeto = true;
  }
  Oficina& of() { return *b.of; }
  Faixa& faixa(const std::string& id) { return *of().faixa(id); }
  void selecionar(const std::string& f) {
    of().est.sel.f = f;
    const Faixa& x = faixa(f);
    if (!x.clipes.empty()) of().est.sel.c = x.clipes.front().id;
    else of().est.sel.c.reset();
  }
  std::vector<Nota>& notas() { return *of().clipeSel()->notas; }
  size_t passosDesfazer() { return of().historia.atras().size(); }
  // Linha da nota `midi` no roll como está agora.
  int linhaDe(int midi) {
    auto l = linhasRoll(of().est, of().est.p, faixa(synth), *of().clipeSel());
    return int(std::find(l.begin(), l.end(), midi) - l.begin());
  }
};

std::vector<double> inicios(const std::vector<Nota>& ns) {
  std::vector<double> r;
  for (auto& n : ns) r.push_back(n.t);
  return r;
}

}  // namespace

TEST_F(Editor, PassoCiclaEOuveSoAoFicarForte) {
  selecionar(bateria);
  const std::string cid = *of().est.sel.c;
  const int antes = b.vista.redesenhos;
  // O kick do clipe novo já é forte no 0; a casa 1 começa desligada.
  EXPECT_EQ(clicarPasso(of(), "kick", 1), 1);
  ASSERT_NE(b.motor, nullptr);  // o motor nasce no gesto, antes do primeiro play
  EXPECT_EQ(b.motor->ouvidas, std::vector<std::string>{"kick"});
  EXPECT_EQ(clicarPasso(of(), "kick", 1), 2);
  EXPECT_EQ(clicarPasso(of(), "kick", 1), 0);
  EXPECT_EQ(b.motor->ouvidas.size(), 1u);
  EXPECT_EQ(passosDesfazer(), 3u);
  // Cada clique redesenha uma vez: o editor e a miniatura do clipe, nunca o arranjo.
  EXPECT_EQ(b.vista.redesenhos, antes + 3);
  EXPECT_EQ(b.vista.ultimas.partes, uint32_t(Parte::Editor));
  EXPECT_EQ(b.vista.ultimas.miniaturas, std::vector<std::string>{cid});
  // Voz que faltava no padrão nasce com 16 casas.
  EXPECT_EQ(clicarPasso(of(), "perc", 15), 1);
  EXPECT_EQ(of().clipeSel()->padrao->voz("perc")->size(), 16u);
  of().desfazer();
  EXPECT_EQ((*of().clipeSel()->padrao->voz("perc"))[15], 0);
}

TEST_F(Editor, PassoSemSaidaDeAudioAindaEdita) {
  Bancada muda(false, false);
  Projeto p;
  Faixa fb = faixaNova("bateria", 0);
  fb.clipes.push_back(clipeNovo(fb, 0, 4));
  p.faixas = {fb};
  muda.of->est.p = p;
  muda.of->est.sel = {fb.id, fb.clipes[0].id};
  EXPECT_EQ(clicarPasso(*muda.of, "clap", 4), 1);
  EXPECT_EQ((*muda.of->clipeSel()->padrao->voz("clap"))[4], 1);
}

TEST_F(Editor, TamanhoDoPadraoRepeteEDescarta) {
  selecionar(synth);
  of().clipeSel()->len = 1;
  notas() = {Nota{57, 3, 1, 0.9}};
  mudarTamanho(of(), 4);
  EXPECT_EQ(inicios(notas()), (std::vector<double>{3, 19, 35, 51}));
  mudarTamanho(of(), 2);
  EXPECT_EQ(inicios(notas()), (std::vector<double>{3, 19}));
  EXPECT_EQ(of().clipeSel()->len, 2);
  EXPECT_EQ(of().clipeSel()->comp, 4);  // o clipe no arranjo não muda
  mudarTamanho(of(), 3);                // só 1, 2, 4 e 8
  EXPECT_EQ(of().clipeSel()->len, 2);
  of().desfazer();
  EXPECT_EQ(notas().size(), 4u);
}

TEST_F(Editor, NotaNovaRespeitaOFimEODurNota) {
  selecionar(synth);
  const int la = linhaDe(57);
  const size_t h0 = passosDesfazer();
  {
    GestoRoll g(of(), 70, la);  // além da última coluna: presa na 63
    g.soltar();
  }
  ASSERT_EQ(notas().size(), 1u);
  EXPECT_EQ(notas()[0].t, 63);
  EXPECT_EQ(notas()[0].d, 1);
  EXPECT_EQ(notas()[0].p, 57);
  EXPECT_EQ(b.motor->ouvidas, std::vector<std::string>{"57"});
  {
    GestoRoll g(of(), 10, la);
    g.mover(11, la);
    g.mover(13, la + 2);  // a linha não importa ao criar
    g.soltar();
  }
  EXPECT_EQ(notas()[1].t, 10);
  EXPECT_EQ(notas()[1].d, 4);
  EXPECT_EQ(notas()[1].p, 57);
  EXPECT_EQ(of().est.durNota, 4);
  {
    GestoRoll g(of(), 30, la);
    g.soltar();
  }
  EXPECT_EQ(notas()[2].d, 4);
  EXPECT_EQ(passosDesfazer(), h0 + 3);  // um passo por gesto
  EXPECT_EQ(b.vista.ultimas.partes, uint32_t(Parte::Editor));
  EXPECT_EQ(b.vista.ultimas.miniaturas, std::vector<std::string>{*of().est.sel.c});
  of().desfazer();
  EXPECT_EQ(notas().size(), 2u);
}

TEST_F(Editor, CliqueApagaMasIrEVoltarNaoMove) {
  selecionar(synth);
  notas() = {Nota{57, 8, 2, 0.9}};
  const int la = linhaDe(57);
  const size_t h0 = passosDesfazer();
  {
    GestoRoll g(of(), 9, la);  // sobre a segunda casa da nota
    EXPECT_FALSE(g.criando());
    g.mover(10, la);
    g.mover(9, la);
    g.soltar();
  }
  ASSERT_EQ(notas().size(), 1u);
  EXPECT_EQ(notas()[0].t, 8);
  EXPECT_EQ(notas()[0].p, 57);
  EXPECT_EQ(passosDesfazer(), h0 + 1);
  {
    GestoRoll g(of(), 8, la);
    g.soltar();
  }
  EXPECT_TRUE(notas().empty());
  EXPECT_EQ(passosDesfazer(), h0 + 2);
  of().desfazer();
  ASSERT_EQ(notas().size(), 1u);
  EXPECT_EQ(notas()[0].t, 8);
  // Arrastar para além das pontas: a nota inteira fica dentro do padrão.
  {
    GestoRoll g(of(), 8, la);
    g.mover(200, la);
    EXPECT_EQ(notas()[0].t, 62);
    g.mover(-50, la);
    EXPECT_EQ(notas()[0].t, 0);
    g.soltar();
  }
  EXPECT_EQ(notas().size(), 1u);
}

TEST_F(Editor, SoTomMoveDeLaParaSiEMantemNotaForaDoTom) {
  selecionar(synth);
  notas() = {Nota{57, 0, 2, 0.9}, Nota{61, 4, 2, 0.9}};  // Dó# fica fora de Lá menor
  auto linhas = linhasRoll(of().est, of().est.p, faixa(synth), *of().clipeSel());
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), 58), 0);
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), 61), 1);
  EXPECT_TRUE(temNotaForaDoTom(of().est.p, *of().clipeSel()));
  const int la = linhaDe(57);
  {
    GestoRoll g(of(), 0, la);
    g.mover(0, la - 1);
    g.soltar();
  }
  EXPECT_EQ(notas()[0].p, 59);
  EXPECT_EQ(b.motor->ouvidas, std::vector<std::string>{"59"});
  // Sem só-tom, 25 linhas; as oitavas mudam a base desta faixa.
  definirSoTom(of(), false);
  EXPECT_EQ(linhasRoll(of().est, of().est.p, faixa(synth), *of().clipeSel()).size(), 25u);
  mudarOitava(of(), -1);
  auto l2 = linhasRoll(of().est, of().est.p, faixa(synth), *of().clipeSel());
  EXPECT_EQ(l2.front(), 60);
  EXPECT_EQ(l2.back(), 36);
  // Trocar o som esquece a oitava escolhida e toca a raiz do tom no grave do som novo.
  trocarSom(of(), "pad");
  EXPECT_EQ(of().est.baseRoll.count(synth), 0u);
  const int base = int(*faixa(synth).som->base);
  const int raiz = std::stoi(b.motor->ouvidas.back());
  EXPECT_GE(raiz, base);
  EXPECT_LT(raiz, base + 12);
  EXPECT_EQ(raiz % 12, 9);
}

TEST_F(Editor, InicioEFimDoSamplerSeEmpurram) {
  selecionar(sampler);
  const int redesenhos = b.vista.redesenhos;
  const std::string ini = enderecoSom(sampler, "ini"), fim = enderecoSom(sampler, "fim");
  EXPECT_TRUE(deslizarControle(of(), ini, 0.5));
  EXPECT_TRUE(deslizarControle(of(), ini, 0.9));
  EXPECT_NEAR(*faixa(sampler).som->fim, 0.91, 1e-9);
  terminarControle(of(), ini);
  EXPECT_EQ(passosDesfazer(), 1u);  // o arrasto inteiro
  EXPECT_EQ(b.vista.redesenhos, redesenhos);
  deslizarControle(of(), fim, 0.3);
  EXPECT_NEAR(*faixa(sampler).som->ini, 0.29, 1e-9);
  terminarControle(of(), fim);
  // Outros deslizadores não pedem onda; volume e bombear redesenham o arranjo no fim.
  EXPECT_FALSE(deslizarControle(of(), enderecoSom(sampler, "nivel"), 0.4));
  EXPECT_FALSE(deslizarControle(of(), enderecoMixer(sampler, "vol"), 0.4));
  terminarControle(of(), enderecoMixer(sampler, "vol"));
  EXPECT_TRUE(b.vista.ultimas.tem(Parte::Arranjo));
  EXPECT_EQ(faixa(sampler).vol, 0.4);
  EXPECT_STREQ(nomeQuadro(0.5), "oca");
  EXPECT_STREQ(nomeQuadro(0), "seno");
  EXPECT_STREQ(nomeQuadro(1), "sino");
}

TEST_F(Editor, CamposEBotoesDoClipeDeAudio) {
  selecionar(audio);
  // 8 s a 44,1 kHz, silêncio até a amostra 22 050.
  auto a = std::make_shared<Amostra>();
  a->id = "au";
  a->nome = "loop.wav";
  auto buf = std::make_shared<grafo::BufferAudio>(1, 8 * 44100, 44100.0);
  buf->canais[0][22049] = 0.019f;
  buf->canais[0][22050] = -0.5f;
  a->buffer = buf;
  of().est.amostras.inserir(a);

  cortarSilencio(of());
  EXPECT_DOUBLE_EQ(*of().clipeSel()->offset, 0.5);
  EXPECT_EQ(of().textoAviso(), "Começa em 0.500 s: a primeira batida cai no tempo 1.");

  definirOffset(of(), "0");
  clipeDoTamanhoDoAudio(of());
  EXPECT_EQ(of().clipeSel()->comp, 4);
  EXPECT_EQ(of().clipeSel()->repetir, false);
  definirBpmOrig(of(), "60");
  definirAjustar(of(), true);
  clipeDoTamanhoDoAudio(of());
  EXPECT_EQ(of().clipeSel()->comp, 2);

  struct { const char* digitado; double bpm; } casos[] = {{"300", 240}, {"", 120}, {"abc", 120}, {"0", 120}, {"12", 40}, {"98,5", 98.5}};
  for (auto& c : casos) {
    definirBpmOrig(of(), c.digitado);
    EXPECT_EQ(*of().clipeSel()->bpmOrig, c.bpm) << c.digitado;
  }
  definirOffset(of(), "-2");
  EXPECT_EQ(*of().clipeSel()->offset, 0);
  definirWarp(of(), ModoWarp::Batidas);
  EXPECT_EQ(of().textoAviso(), "Warp batidas: o tom não muda.");
  definirWarp(of(), ModoWarp::Vinil);
  EXPECT_EQ(of().textoAviso(), "Vinil: o tom acompanha o andamento.");
  deslizarGanho(of(), 5);
  EXPECT_EQ(*of().clipeSel()->ganho, 2);
  EXPECT_EQ(textoGanho(0.5), "-6.0dB");
  EXPECT_EQ(textoGanho(0), "-80.0dB");
}

TEST_F(Editor, GerarBatidaENotasNumPassoDeDesfazer) {
  auto zero = [] { return 0.0; };
  selecionar(bateria);
  of().clipeSel()->ini = 9;  // dentro do Drop
  const size_t h0 = passosDesfazer();
  gerarBatidaNoClipe(of(), zero);
  EXPECT_EQ(of().textoAviso(), "Batida nova para o Drop. Clique de novo para outra.");
  EXPECT_EQ(*of().clipeSel()->padrao->voz("aberto"), (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  of().clipeSel()->ini = 30;  // fora das seções
  gerarBatidaNoClipe(of(), zero);
  EXPECT_EQ(of().textoAviso(), "Batida nova para o Groove. Clique de novo para outra.");
  EXPECT_EQ(passosDesfazer(), h0 + 2);

  selecionar(synth);
  trocarSom(of(), "pad");
  const size_t h1 = passosDesfazer();
  gerarNotasNoClipe(of(), zero);
  EXPECT_EQ(of().textoAviso(), "Notas novas em Lá menor. Clique de novo para outra ideia.");
  EXPECT_EQ(notas().size(), 12u);  // pad: três notas por compasso, 4 compassos
  EXPECT_EQ(passosDesfazer(), h1 + 1);
  of().desfazer();
  EXPECT_TRUE(notas().empty());
}

TEST_F(Editor, TextosDoCorpo) {
  EXPECT_EQ(textoVazio(of()), MSG_SEM_FAIXA);
  of().est.sel.f = sampler;
  faixa(sampler).som->amostra = std::optional<std::string>();
  EXPECT_EQ(textoVazio(of()),
            "Solte um WAV ou MP3 aqui na faixa, ou clique em \"Carregar som\". A IA acha a nota do som para ele "
            "tocar afinado.");
  of().est.sel.f = synth;
  EXPECT_EQ(textoVazio(of()), MSG_VAZIO_NOTAS);
  selecionar(audio);
  EXPECT_EQ(textoIntervalo(*of().clipeSel()), "compassos 3 a 4 (2)");
  // O áudio do clipe ainda não está no banco de amostras; depois, o corpo é a onda.
  EXPECT_EQ(textoVazio(of()), MSG_AUDIO_FORA);
  of().est.amostras.inserir(amostraFalsa("au", "RIFF"));
  EXPECT_EQ(textoVazio(of()), "");
}

TEST_F(Editor, SomDaVozSampleOuSintetico) {
  selecionar(bateria);
  of().est.amostras.inserir(amostraFalsa("palmas-gravadas-na-sala", "BOM123"));
  faixa(bateria).som->amostras = std::vector<std::pair<std::string, std::string>>{{"clap", "palmas-gravadas-na-sala"}};
  EXPECT_EQ(rotuloSomDaVoz(of(), faixa(bateria), "clap"), "palmas-grava");
  EXPECT_EQ(rotuloSomDaVoz(of(), faixa(bateria), "kick"), "sintético");
  // Sem Alt: só marca para onde vai o arquivo escolhido; nada muda no projeto.
  const size_t h0 = passosDesfazer();
  EXPECT_FALSE(clicarSomDaVoz(of(), "clap", false));
  ASSERT_TRUE(of().est.alvoAudio);
  EXPECT_EQ(of().est.alvoAudio->bateria, bateria);
  EXPECT_EQ(of().est.alvoAudio->voz, "clap");
  EXPECT_EQ(passosDesfazer(), h0);
  // Alt numa voz sintética também abre o seletor.
  EXPECT_FALSE(clicarSomDaVoz(of(), "kick", true));
  EXPECT_TRUE(clicarSomDaVoz(of(), "clap", true));
  EXPECT_EQ(of().textoAviso(), MSG_VOLTOU_SINTETICO);
  EXPECT_EQ(rotuloSomDaVoz(of(), faixa(bateria), "clap"), "sintético");
  EXPECT_EQ(passosDesfazer(), h0 + 1);
  EXPECT_TRUE(b.motor == nullptr || b.motor->ouvidas.empty());  // trocar o som não toca a voz
}
