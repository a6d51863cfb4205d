// A biblioteca de sons contra o serviço em 127.0.0.1: o índice, o uso de cada tipo de
// som (voz da bateria, sampler, um tiro) e o lugar do riser antes do Drop.
#include <fstream>
#include <thread>

#include "../oficina/apoio.h"
#include "../servidor/ajuda.h"
#include "oficina/conta.h"
#include "oficina/sons.h"

namespace velmo::oficina::teste {
namespace {

namespace fs = std::filesystem;

// The cursor is passed in steps, at 16 per bar. The riser cases expect a start 4 bars before a
// Drop: with the cursor at bar 2 the first Drop (16) gives 12, at bar 14 the Drop at 40 gives 36,
// and at bar 45, past every Drop, the result goes back to 12. A target with bar 5 overrides all of
// this.
TEST(LugarDoSom, RiserTerminaNoDrop) {
  Projeto p = projetoVazio();
  p.bpm = 124;
  p.secoes = {{"Intro", 0, 16}, {"Drop", 16, 8}, {"Break", 24, 16}, {"Drop", 40, 16}};
  Json riser = {{"nome", "Riser Velmo"}, {"seg", 7.7}};
  struct Caso {
    int compassoCursor;
    AlvoSom alvo;
    int esperado;
  } casos[] = {{2, {}, 12}, {14, {}, 36}, {45, {}, 12}, {2, {std::string("f1"), 5, {}}, 5}};
  for (auto& c : casos) EXPECT_EQ(compassoDoSom(p, riser, c.compassoCursor * 16, c.alvo), c.esperado) << c.compassoCursor;
  // A sound that is not a riser lands on the cursor's own bar, here 3.
  EXPECT_EQ(compassoDoSom(p, {{"nome", "Impacto"}, {"seg", 2}}, 3 * 16, {}), 3);
}

class Sons : public servidor::teste::ServicoEmTeste {
 protected:
  // The index lists three sounds, but only two files are written, so "synth/Falta.wav" cannot be
  // delivered.
  void configurar(servidor::Configuracao& c) override {
    auto pasta = c.dados / "sons";
    fs::create_directories(pasta / "kicks");
    fs::create_directories(pasta / "synth");
    std::ofstream(pasta / "kicks" / "Kick Velmo.wav") << "BOM kick";
    std::ofstream(pasta / "synth" / "Piano C3.wav") << "BOM piano";
    std::ofstream(pasta / "biblioteca.json") << R"({"categorias":{"kicks":"Kicks","synth":"Synth"},"sons":[
      {"arquivo":"kicks/Kick Velmo.wav","nome":"Kick Velmo","cat":"kicks","voz":"kick","seg":0.3},
      {"arquivo":"synth/Piano C3.wav","nome":"Piano C3","cat":"synth","nota":48,"seg":1.5},
      {"arquivo":"synth/Falta.wav","nome":"Falta","cat":"synth","nota":50,"seg":1}]})";
  }

  Bancada b;
  servico::LocalNaMemoria local;
  std::unique_ptr<servico::Cliente> cli;
  // s was built from *cli, so it has to be released before cli and before the service stops.
  std::unique_ptr<EstadoServico> s;

  void SetUp() override {
    ServicoEmTeste::SetUp();
    b.of->iniciar();
    b.of->trocarProjeto(projetoVazio(), "");
    cli = std::make_unique<servico::Cliente>(local);
    cli->definirBase("http://127.0.0.1:" + std::to_string(porta));
    s = std::make_unique<EstadoServico>(*cli);
  }
  void TearDown() override {
    // Reset first, before the server and the client go away.
    s.reset();
    ServicoEmTeste::TearDown();
  }
  template <class F>
  void esperar(F pronto) {
    // Polls up to 4000 times, each time sleeping 1 ms and moving the bench clock 10 ms, until
    // pronto holds.
    for (int i = 0; i < 4000 && !pronto(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      b.relogio.avancar(10);
    }
  }
  // Loads the library, finds the sound by file path and applies it. It returns the error passed to
  // the callback, where "" means success, "?" means the callback was never called, and "sem som"
  // means the index had no such file.
  std::string usar(const std::string& arquivo, AlvoSom alvo = {}) {
    bool carregou = false;
    carregarBiblioteca(*b.of, *s, [&] { carregou = true; });
    esperar([&] { return carregou; });
    const Json* som = somDoArquivo(s->sons, arquivo);
    EXPECT_TRUE(som) << arquivo;
    if (!som) return "sem som";
    std::string erro = "?";
    usarSom(*b.of, *s, *som, alvo, [&](const std::string& e) { erro = e; });
    esperar([&] { return erro != "?"; });
    return erro;
  }
};

TEST_F(Sons, KickNaLinhaDoClapVaiParaOClapDaBateriaSelecionada) {
  Projeto& p = b.of->est.p;
  b.of->est.sel.f = p.faixas[0].id;
  // The third field of AlvoSom picks the "clap" lane, so the kick lands in the clap slot of the
  // selected drum track faixas[0].
  ASSERT_EQ(usar("kicks/Kick Velmo.wav", {std::nullopt, std::nullopt, std::string("clap")}), "");
  auto& m = *p.faixas[0].som->amostras;
  auto it = std::find_if(m.begin(), m.end(), [](auto& e) { return e.first == "clap"; });
  ASSERT_NE(it, m.end());
  auto a = b.of->est.amostras.por(it->second);
  ASSERT_TRUE(a);
  // The stored sample holds exactly the bytes served for that file.
  EXPECT_EQ(std::string(a->bytes->begin(), a->bytes->end()), "BOM kick");
}

TEST_F(Sons, SomComNotaComBateriaSelecionadaCriaSamplerEmDoisPassos) {
  std::string antes = textoProjeto(b.of->est.p);
  b.of->est.sel.f = b.of->est.p.faixas[0].id;
  // Bar 6 falls in the 4-bar block that starts at bar 4, so the clip is expected at 4 with length
  // 4.
  b.of->est.pos = 6 * 16;  // compasso 6: bloco de 4 em 4
  ASSERT_EQ(usar("synth/Piano C3.wav"), "");
  auto& f = b.of->est.p.faixas.back();
  EXPECT_EQ(f.tipo, TipoFaixa::Sampler);
  ASSERT_EQ(f.clipes.size(), 1u);
  EXPECT_EQ(f.clipes[0].ini, 4);
  EXPECT_EQ(f.clipes[0].comp, 4);
  // raiz comes from the index entry's "nota": 48.
  EXPECT_EQ(f.som->raiz, 48);
  // Two undos, for the new track and the clip, restore the original text.
  b.of->desfazer();
  b.of->desfazer();
  EXPECT_EQ(textoProjeto(b.of->est.p), antes);
}

TEST_F(Sons, ArquivoQueNaoVemNaoMudaNada) {
  std::string antes = textoProjeto(b.of->est.p);
  // When the file cannot be fetched, the callback reports the error and the project text stays the
  // same.
  EXPECT_EQ(usar("synth/Falta.wav"), "som não encontrado");
  EXPECT_EQ(textoProjeto(b.of->est.p), antes);
}

TEST(SonsSemServico, FalhaUmaVezENaoPedeDeNovo) {
  Bancada b;
  b.of->iniciar();
  servico::LocalNaMemoria local;
  servico::Cliente cli(local);
  // Port 1 never answers, so the first load must end with the error flag set.
  cli.definirBase("http://127.0.0.1:1");
  EstadoServico s(cli);
  bool fim = false;
  carregarBiblioteca(*b.of, s, [&] { fim = true; });
  for (int i = 0; i < 4000 && !fim; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b.relogio.avancar(10);
  }
  EXPECT_TRUE(s.sons.erro);
  fim = false;
  carregarBiblioteca(*b.of, s, [&] { fim = true; });
  // The second load calls back right away without a new request, because the earlier failure is
  // remembered.
  EXPECT_TRUE(fim);  // na hora, sem pedido
}

}  // namespace
}  // namespace velmo::oficina::teste
