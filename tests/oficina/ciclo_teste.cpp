// O ciclo de mudança, o salvamento automático, o desfazer, os arquivos e o início.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "apoio.h"
#include "projeto/arquivo.h"
#include "projeto/demo.h"
#include "motor/midi.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;

TEST(Textos, CampoDeAndamento) {
  struct { const char* entrada; double bpm; } casos[] = {
      {"", 124}, {"0", 124}, {"abc", 124}, {"12x", 124}, {"250", 200}, {"59", 60},
      {"127.3", 127.5}, {"127.2", 127}, {"127.25", 127.5}, {" 128 ", 128}, {"126,5", 126.5}, {"-3", 60},
  };
  for (auto& c : casos) EXPECT_EQ(bpmDoTexto(c.entrada), c.bpm) << '"' << c.entrada << '"';
}

TEST(Textos, PosicaoNomeTituloTom) {
  EXPECT_EQ(textoPosicao(0), "1.1.1");
  EXPECT_EQ(textoPosicao(37), "3.2.2");
  EXPECT_EQ(textoPosicao(37.9), "3.2.2");
  EXPECT_EQ(textoPosicao(15.99), "1.4.4");
  EXPECT_EQ(nomeLimpo("a/b"), "a-b");
  EXPECT_EQ(nomeLimpo("x\\:*?\"<>|y"), "x--------y");
  EXPECT_EQ(nomeDoProjeto("   "), "Sem nome");
  EXPECT_EQ(nomeDoProjeto("  Pista  "), "Pista");
  Projeto p;
  p.nome = "Sem nome";
  EXPECT_EQ(tituloJanela(p), "Sem nome · Velmo DAW");
  EXPECT_EQ(textoTom(Tom{0, ModoEscala::Menor}), "Dó menor (5A)");
}

TEST(Ciclo, MudarMarcaAplicaRedesenhaEAgenda) {
  Bancada b;
  b.of->iniciar();
  b.of->garantirAudio();
  const int tudos = b.vista.tudos, mixes = b.motor->mixes;
  b.of->mudar([](Projeto& p) { p.bpm = 130; });
  EXPECT_EQ(b.of->historia.atras().size(), 1u);
  EXPECT_EQ(b.motor->mixes, mixes + 1);
  EXPECT_EQ(b.vista.tudos, tudos + 1);
  EXPECT_TRUE(b.of->autoSalvarPendente());
  b.of->mudar([](Projeto& p) { p.bpm = 131; }, false, Sujas::nenhuma());
  EXPECT_EQ(b.of->historia.atras().size(), 1u);
  EXPECT_EQ(b.vista.tudos, tudos + 1);
}

TEST(Ciclo, RajadaDeMudancasSalvaUmaVezSetecentosMsDepoisDaUltima) {
  Bancada b;
  b.of->iniciar();
  for (int i = 0; i < 5; ++i) {
    b.of->mudar([i](Projeto& p) { p.nome = "v" + std::to_string(i); });
    b.relogio.avancar(300);
  }
  // Última mudança em t = 1200: nada escrito até 1899.
  b.relogio.avancar(1899 - b.relogio.agora());
  EXPECT_FALSE(b.armazem->lerAtual());
  b.relogio.avancar(1);
  auto r = b.armazem->lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto).nome, "v4");
  EXPECT_FALSE(b.of->autoSalvarPendente());
}

TEST(Ciclo, DeslizeEhUmPassoDeDesfazerSemRedesenho) {
  Bancada b;
  b.of->iniciar();
  const int tudos = b.vista.tudos;
  for (int i = 1; i <= 10; ++i) b.of->deslizar([i](Projeto& p) { p.faixas[0].vol = i / 10.0; });
  b.of->terminarDeslize();
  EXPECT_EQ(b.vista.tudos, tudos);
  EXPECT_EQ(b.of->historia.atras().size(), 1u);
  EXPECT_FALSE(b.of->est.deslizando);
  const double antes = projetoDemo().faixas[0].vol;
  b.of->desfazer();
  EXPECT_DOUBLE_EQ(b.of->est.p.faixas[0].vol, antes);
}

TEST(Ciclo, GestoEmpurraAFotoSoQuandoMudou) {
  Bancada b;
  b.of->iniciar();
  auto foto = b.of->fotoGesto();
  b.of->terminarGesto(foto, false);
  EXPECT_TRUE(b.of->historia.atras().empty());
  b.of->est.p.faixas[0].clipes[0].ini = 3;
  b.of->terminarGesto(foto, true);
  EXPECT_EQ(b.of->historia.atras().size(), 1u);
  b.of->desfazer();
  EXPECT_EQ(b.of->est.p.faixas[0].clipes[0].ini, projetoDemo().faixas[0].clipes[0].ini);
}

TEST(Desfazer, NadaParaDesfazerERefazer) {
  Bancada b;
  b.of->iniciar();
  const Projeto antes = b.of->est.p;
  b.of->desfazer();
  EXPECT_EQ(b.vista.avisos.back(), "Nada para desfazer.");
  b.of->desfazer(true);
  EXPECT_EQ(b.vista.avisos.back(), "Nada para refazer.");
  EXPECT_EQ(b.of->est.p, antes);
}

TEST(Desfazer, NovoEDesfazerTrazOProjetoAnteriorComOAudio) {
  Bancada b;
  b.of->iniciar();
  b.of->est.amostras.inserir(amostraFalsa("a1", "BOM-loop"));
  b.of->mudar([](Projeto& p) {
    Faixa f = faixaNova("audio", int(p.faixas.size()));
    Clipe c = clipeNovo(f, 0, 4);
    c.amostra = "a1";
    f.clipes.push_back(c);
    p.faixas.push_back(f);
    p.nome = "Minha";
  });
  novo(*b.of);
  EXPECT_EQ(b.vista.avisos.back(), "Projeto novo. ⌘Z volta o anterior.");
  EXPECT_EQ(b.of->est.p.nome, "Faixa nova");
  EXPECT_EQ(b.of->est.pos, 0);
  b.of->desfazer();
  EXPECT_EQ(b.of->est.p.nome, "Minha");
  ASSERT_NE(b.of->est.amostras.por("a1"), nullptr);
  EXPECT_TRUE(b.of->est.amostras.por("a1")->buffer);
  b.of->desfazer(true);
  EXPECT_EQ(b.of->est.p.nome, "Faixa nova");
}

TEST(Arquivos, SalvarComNomeLimpoEAbrirDeVolta) {
  Bancada b;
  b.of->iniciar();
  b.of->est.amostras.inserir(amostraFalsa("a1", "BOM-123"));
  b.of->mudar([](Projeto& p) {
    p.nome = "a/b";
    p.faixas[0].som->amostras = std::vector<std::pair<std::string, std::string>>{{"kick", "a1"}};
  });
  b.vista.destino = b.pasta + "/saida.velmodaw";
  salvarArquivo(*b.of);
  ASSERT_EQ(b.vista.propostos.back(), "a-b.velmodaw");
  EXPECT_EQ(b.vista.avisos.back(), "Projeto salvo com os áudios dentro.");

  Bancada outra;
  outra.of->iniciar();
  abrirArquivo(*outra.of, b.vista.destino.value());
  EXPECT_EQ(outra.vista.avisos.back(), "a/b aberto.");
  EXPECT_EQ(outra.of->est.p, b.of->est.p);
  ASSERT_TRUE(outra.of->est.amostras.por("a1"));
  EXPECT_EQ(*outra.of->est.amostras.por("a1")->bytes, *b.of->est.amostras.por("a1")->bytes);
  // Trocar de projeto grava o salvamento automático na hora.
  auto r = outra.armazem->lerAtual();
  ASSERT_TRUE(r);
  EXPECT_EQ(projetoDeTexto(r->projeto).nome, "a/b");
}

TEST(Arquivos, DialogoCanceladoNaoSalvaNemAvisa) {
  Bancada b;
  b.of->iniciar();
  b.vista.destino.reset();
  const size_t avisos = b.vista.avisos.size();
  salvarArquivo(*b.of);
  EXPECT_EQ(b.vista.avisos.size(), avisos);
}

TEST(Arquivos, AbrirRuimMantemOProjetoAtual) {
  Bancada b;
  b.of->iniciar();
  b.of->mudar([](Projeto& p) { p.nome = "Atual"; });
  const Projeto antes = b.of->est.p;

  // Um projeto cujo áudio não decodifica.
  Amostras ruins;
  ruins.inserir(amostraFalsa("x", "NAO-E-AUDIO"));
  Projeto outro = projetoDemo();
  outro.faixas[0].som->amostras = std::vector<std::pair<std::string, std::string>>{{"kick", "x"}};
  const std::string comAudioRuim = b.pasta + "/ruim.velmodaw";
  ASSERT_EQ(escreverArquivoAtomico(comAudioRuim, arquivoProjeto(outro, ruins)), "");
  const std::string naoProjeto = b.pasta + "/nao.velmodaw";
  ASSERT_EQ(escreverArquivoAtomico(naoProjeto, R"({"formato":"velmodaw","projeto":{}})"), "");
  const std::string lixo = b.pasta + "/lixo.velmodaw";
  ASSERT_EQ(escreverArquivoAtomico(lixo, "{nada"), "");

  struct { std::string caminho, msg; } casos[] = {
      {comAudioRuim, "Formato de áudio não reconhecido."},
      {naoProjeto, "Este arquivo não é um projeto da Velmo DAW."},
      {lixo, ""},  // a mensagem do leitor de JSON
      {b.pasta + "/nao-existe.velmodaw", ""},
  };
  for (auto& c : casos) {
    abrirArquivo(*b.of, c.caminho);
    if (!c.msg.empty()) {
      EXPECT_EQ(b.vista.avisos.back(), c.msg);
    }
    EXPECT_FALSE(b.vista.avisos.back().empty());
    EXPECT_EQ(b.of->est.p, antes) << c.caminho;
  }
  EXPECT_EQ(b.of->historia.atras().size(), 1u);
}

TEST(Arquivos, AbrirMidiImportaTrilhasNumPassoDeDesfazer) {
  Bancada b;
  b.of->iniciar();
  const Projeto antes = b.of->est.p;
  // Um arquivo que não é MIDI, com extensão de MIDI em maiúsculas.
  const std::string falso = b.pasta + "/coisa.MIDI";
  ASSERT_EQ(escreverArquivoAtomico(falso, "nada disso"), "");
  abrirArquivo(*b.of, falso);
  EXPECT_EQ(b.vista.avisos.back(), "Este arquivo não é MIDI.");
  EXPECT_EQ(b.of->est.p, antes);
  EXPECT_TRUE(b.of->historia.atras().empty());

  const Bytes m = velmo::midi(projetoDemo());
  const std::string bom = b.pasta + "/demo.mid";
  ASSERT_EQ(escreverArquivoAtomico(bom, std::string(m.begin(), m.end())), "");
  abrirArquivo(*b.of, bom);
  EXPECT_NE(b.vista.avisos.back().find("MIDI importada"), std::string::npos) << b.vista.avisos.back();
  EXPECT_GT(b.of->est.p.faixas.size(), antes.faixas.size());
  ASSERT_TRUE(b.of->est.sel.f);
  EXPECT_EQ(*b.of->est.sel.f, b.of->est.p.faixas.back().id);
  EXPECT_TRUE(b.of->autoSalvarPendente());
  b.of->desfazer();
  EXPECT_EQ(b.of->est.p.faixas.size(), antes.faixas.size());
}

// "Disco cheio": num processo filho com limite de tamanho de arquivo, a escrita falha;
// o aviso sai e o arquivo que já existia fica como estava.
TEST(Arquivos, FalhaAoSalvarAvisaEPreservaOArquivoExistente) {
  Bancada b;
  b.of->iniciar();
  const std::string destino = b.pasta + "/existente.velmodaw";
  { std::ofstream(destino) << "conteudo antigo"; }
  pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{512, 512};
    setrlimit(RLIMIT_FSIZE, &lim);
    b.vista.destino = destino;
    salvarArquivo(*b.of);
    const std::string& m = b.vista.avisos.back();
    _exit(m.rfind("Não consegui salvar: ", 0) == 0 && m.size() > 22 ? 0 : 1);
  }
  int st = 0;
  waitpid(filho, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  std::ifstream in(destino);
  std::string txt((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(txt, "conteudo antigo");
  // Sem sobras do arquivo temporário.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(b.pasta)) n += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(n, 0);
}

TEST(Inicio, SemRegistroAbreADemoESelecionaAPrimeiraFaixa) {
  Bancada b;
  b.of->iniciar();
  EXPECT_EQ(b.of->est.p.nome, projetoDemo().nome);
  EXPECT_EQ(b.of->est.p.faixas.size(), projetoDemo().faixas.size());
  ASSERT_TRUE(b.of->est.sel.f);
  EXPECT_EQ(*b.of->est.sel.f, b.of->est.p.faixas[0].id);
  ASSERT_TRUE(b.of->clipeSel());
  EXPECT_EQ(b.of->clipeSel()->id, b.of->est.p.faixas[0].clipes[0].id);
  EXPECT_EQ(b.vista.tudos, 1);
  // O motor só nasce num gesto que precisa de som.
  EXPECT_EQ(b.motor, nullptr);
}

TEST(Inicio, RestauraOSalvamentoEDescartaAmostraQueNaoDecodifica) {
  const std::string pasta = pastaTemporaria();
  {
    Armazem a(pasta + "/velmo-daw.sqlite");
    Projeto p = projetoDemo();
    p.nome = "Restaurado";
    Amostras am;
    am.inserir(amostraFalsa("boa", "BOM-boa"));
    am.inserir(amostraFalsa("ruim", "xxxx"));
    ASSERT_TRUE(a.guardarAtual(textoProjeto(p), am));
  }
  setenv("VELMO_DADOS", pasta.c_str(), 1);
  Bancada b(false);
  b.armazem = std::make_unique<Armazem>();
  Audio au;
  au.decodificar = decodificarFalso;
  b.of = std::make_unique<Oficina>(b.vista, b.relogio, au, b.armazem.get());
  b.of->iniciar();
  unsetenv("VELMO_DADOS");
  EXPECT_EQ(b.of->est.p.nome, "Restaurado");
  EXPECT_TRUE(b.of->est.amostras.tem("boa"));
  EXPECT_FALSE(b.of->est.amostras.tem("ruim"));
  std::filesystem::remove_all(pasta);
}

TEST(Inicio, RegistroIlegivelAbreADemo) {
  Bancada b;
  ASSERT_TRUE(b.armazem->guardarAtual("{isto não é json", Amostras{}));
  b.of->iniciar();
  EXPECT_EQ(b.of->est.p.nome, projetoDemo().nome);
  EXPECT_EQ(b.of->est.p.faixas.size(), projetoDemo().faixas.size());
}

TEST(Inicio, SemArmazenamentoNadaQuebra) {
  Bancada b(false);
  b.of->iniciar();
  b.of->mudar([](Projeto& p) { p.nome = "x"; });
  b.relogio.avancar(1000);
  EXPECT_EQ(b.of->est.p.nome, "x");
}

TEST(Aviso, NovaMensagemSubstituiEReiniciaOTempo) {
  Bancada b;
  b.of->aviso("um");
  b.relogio.avancar(2000);
  b.of->aviso("dois", 1000);
  b.relogio.avancar(900);
  EXPECT_TRUE(b.of->avisoVisivel());
  EXPECT_EQ(b.of->textoAviso(), "dois");
  b.relogio.avancar(100);
  EXPECT_FALSE(b.of->avisoVisivel());
}

TEST(Topo, NomeVazioViraSemNome) {
  Bancada b;
  b.of->iniciar();
  const int topos = b.vista.topos, tudos = b.vista.tudos;
  definirNome(*b.of, "   ");
  EXPECT_EQ(b.of->est.p.nome, "Sem nome");
  EXPECT_EQ(tituloJanela(b.of->est.p), "Sem nome · Velmo DAW");
  EXPECT_EQ(b.vista.topos, topos + 1);
  EXPECT_EQ(b.vista.tudos, tudos);
}

TEST(Topo, TrocarARaizMoveSoAsNotasDoSynth) {
  Bancada b;
  b.of->iniciar();
  Projeto& p = b.of->est.p;
  ASSERT_EQ(p.tom.raiz, 9);
  ASSERT_EQ(p.tom.modo, ModoEscala::Menor);
  b.of->mudar([](Projeto& p) {
    Faixa s = faixaNova("sampler", int(p.faixas.size()));
    Clipe c = clipeNovo(s, 0, 4);
    Nota n;
    n.p = 60;
    c.notas = std::vector<Nota>{n};
    s.clipes.push_back(c);
    p.faixas.push_back(s);
  });
  const Projeto antes = p;
  definirRaiz(*b.of, 0);
  EXPECT_EQ(b.vista.avisos.back(), "Tom Dó menor (5A). As notas foram junto.");
  int synth = 0;
  for (size_t i = 0; i < p.faixas.size(); ++i)
    for (size_t j = 0; j < p.faixas[i].clipes.size(); ++j) {
      const auto& n1 = antes.faixas[i].clipes[j].notas;
      const auto& n2 = p.faixas[i].clipes[j].notas;
      if (!n1) continue;
      for (size_t k = 0; k < n1->size(); ++k) {
        const int d = (*n2)[k].p - (*n1)[k].p;
        if (p.faixas[i].tipo == TipoFaixa::Synth) { EXPECT_EQ(d, 3); ++synth; }
        else EXPECT_EQ(d, 0);
      }
    }
  EXPECT_GT(synth, 0);
  definirModo(*b.of, ModoEscala::Maior);
  EXPECT_EQ(p.tom.modo, ModoEscala::Maior);
}
