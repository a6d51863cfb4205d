// Áudio de verdade entrando no projeto: arquivos gerados com sox e ffmpeg na hora, baterias
// do hydrogen-drumkits e instrumentos do freepats. Os trabalhos andam à mão, para ver que
// nada do arquivo é lido nem analisado na thread da interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../ia/gravacoes.h"
#include "apoio.h"
#include "grafo/grafo.h"
#include "ia/arquivo_audio.h"
#include "motor/warp.h"
#include "motor/wav.h"
#include "oficina/importar.h"
#include "projeto/musica.h"

using namespace velmo;
using namespace velmo::oficina;
using namespace velmo::oficina::teste;
namespace fs = std::filesystem;

namespace {

void rodar(const std::string& cmd) {
  const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(r, 0) << cmd;
}

// Cliques secos a cada `periodo` segundos, `n` vezes (8-bit, 24-bit, taxas e canais à escolha).
std::string cliques(const std::string& pasta, const std::string& nome, const std::string& formato, double periodo,
                    int n) {
  const std::string c = pasta + "/" + nome;
  rodar("sox -n " + formato + " '" + c + "' synth 0.03 sine 1200 fade 0 0.03 0.025 pad 0 " +
        std::to_string(periodo - 0.03) + " repeat " + std::to_string(n - 1));
  return c;
}

std::string mp3DoWav(const std::string& wav, const std::string& mp3, const std::string& extra = "") {
  rodar("ffmpeg -y -loglevel error -i '" + wav + "' -c:a libmp3lame -b:a 192k -id3v2_version 3 "
        "-metadata title='Batida da Velmo' -metadata artist='DJ Teste' " + extra + " '" + mp3 + "'");
  return mp3;
}

void somar(grafo::BufferAudio& destino, const grafo::BufferAudio& som, double t, float ganho) {
  const size_t ini = size_t(std::llround(t * destino.taxa));
  for (size_t c = 0; c < destino.numCanais(); ++c) {
    const auto& x = som.canais[std::min(c, som.numCanais() - 1)];
    auto& y = destino.canais[c];
    for (size_t i = 0; i < x.size() && ini + i < y.size(); ++i) y[ini + i] += ganho * x[i];
  }
}

// Um groove com as peças de um kit do Hydrogen: bumbo em 1 e 3, caixa em 2 e 4, chimbal em colcheias.
grafo::BufferAudio groove(double bpm, double segundos, size_t canais) {
  const fs::path kit = velmo::teste::KITS / "ColomboAcousticDrumkit";
  const auto k = ia::lerArquivoAudio((kit / "bassdrum-4mics-br-stereo-normal3.flac").string());
  const auto s = ia::lerArquivoAudio((kit / "snare-opaque-normal-mic-normal_shot2.flac").string());
  const auto h = ia::lerArquivoAudio((kit / "hihat-closed-1.flac").string());
  grafo::BufferAudio b(canais, size_t(segundos * 44100), 44100);
  const double batida = 60 / bpm;
  for (int n = 0; n * batida / 2 < segundos; ++n) {
    const double t = n * batida / 2;
    const int colcheia = n % 8;
    somar(b, h, t, colcheia % 2 ? 0.35f : 0.6f);
    if (colcheia == 0 || colcheia == 4) somar(b, k, t, 0.9f);
    if (colcheia == 2 || colcheia == 6) somar(b, s, t, 0.7f);
  }
  return b;
}

struct Importacao : ::testing::Test {
  std::string pasta = pastaTemporaria();
  RelogioFalso relogio;
  VistaMuda vista;
  TrabalhosFalsos trabalhos;
  MotorFalso* motor = nullptr;
  std::unique_ptr<Oficina> of;

  Importacao() {
    Audio a;
    a.decodificar = [](const Bytes& b) { return grafo::decodificar(b); };
    a.picos = [](const grafo::BufferAudio& b) { return std::make_shared<const std::vector<float>>(picos(b)); };
    a.criarMotor = [this](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
      auto m = std::make_unique<MotorFalso>();
      motor = m.get();
      return m;
    };
    a.esticar.preparar = [](const Amostra& am, ModoWarp warp, double r, double bpmOrig,
                            double offset) -> TrabalhoEsticar {
      if (!am.buffer || motor::esticadoPronto(am, warp, r, bpmOrig, offset)) return {};
      grafo::BufferPtr buf = am.buffer;
      return [buf, warp, r, bpmOrig, offset] {
        return std::make_shared<const grafo::BufferAudio>(warp == ModoWarp::Batidas
                                                              ? motor::esticarBatidas(*buf, r, bpmOrig, offset)
                                                              : motor::esticarCompleto(*buf, r));
      };
    };
    a.esticar.guardar = [](Amostra& am, ModoWarp warp, double r, double bpmOrig, double offset,
                           grafo::BufferPtr v) { motor::guardarEsticado(am, warp, r, bpmOrig, offset, std::move(v)); };
    of = std::make_unique<Oficina>(vista, relogio, std::move(a), nullptr, &trabalhos);
    Projeto p = projetoVazio();
    p.bpm = 124;
    p.compassos = 64;
    of->est.p = std::move(p);
    of->est.temProjeto = true;
  }
  ~Importacao() override {
    of.reset();
    std::error_code e;
    fs::remove_all(pasta, e);
  }
  Projeto& p() { return of->est.p; }
  void importar(const std::string& c, const AlvoAudio& alvo = {}) {
    importarAudio(*of, c, alvo);
    trabalhos.terminarTudo();
  }
  const Clipe* ultimoClipe() {
    if (!of->est.sel.f || !of->est.sel.c) return nullptr;
    Faixa* f = of->faixa(*of->est.sel.f);
    if (!f) return nullptr;
    for (const auto& c : f->clipes)
      if (c.id == *of->est.sel.c) return &c;
    return nullptr;
  }
  Faixa& faixaNovaNoProjeto(const std::string& tipo) {
    p().faixas.push_back(faixaNova(tipo, int(p().faixas.size())));
    return p().faixas.back();
  }
};

}  // namespace

// Cada formato que um DJ traz: o clipe entra com o andamento ouvido (9 s de cliques a 120
// BPM, cujo tamanho sozinho diria 106,67), o áudio a 44,1 kHz e o envelope para desenhar.
TEST_F(Importacao, FormatosGeradosComSox) {
  const std::string wav = cliques(pasta, "base.wav", "-r 44100 -c 2 -b 16", 0.5, 18);
  struct Caso {
    std::string arquivo;
    std::string formato;  // vazio: MP3 feito com ffmpeg
    size_t canais;
    double tolerancia;    // codecs com atraso acrescentam um pouco de silêncio
  } casos[] = {
      {"batida 48k.wav", "-r 48000 -c 2 -b 16", 2, 0.01},
      {"batida 8bit.wav", "-r 44100 -c 2 -b 8", 2, 0.01},
      {"batida mono.wav", "-r 44100 -c 1 -b 16", 1, 0.01},
      {"batida 24bit.wav", "-r 44100 -c 2 -b 24", 2, 0.01},
      {"batida.aiff", "-r 44100 -c 2 -b 16", 2, 0.01},
      {"batida.flac", "-r 96000 -c 2 -b 24", 2, 0.01},
      {"batida.ogg", "-r 44100 -c 2", 2, 0.1},
      {"batida com tag.mp3", "", 2, 0.1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const std::string caminho =
        c.formato.empty() ? mp3DoWav(wav, pasta + "/" + c.arquivo) : cliques(pasta, c.arquivo, c.formato, 0.5, 18);
    importar(caminho);
    const Clipe* clipe = ultimoClipe();
    ASSERT_NE(clipe, nullptr) << of->textoAviso();
    auto a = of->est.amostras.por(*clipe->amostra);
    ASSERT_TRUE(a && a->buffer);
    EXPECT_EQ(a->nome, nomeDoAudio(c.arquivo));
    EXPECT_EQ(a->buffer->taxa, 44100);
    EXPECT_EQ(a->buffer->numCanais(), c.canais);
    EXPECT_NEAR(a->buffer->duracao(), 9.0, c.tolerancia);
    EXPECT_EQ(a->bytes->size(), fs::file_size(caminho));
    ASSERT_TRUE(a->picos);
    EXPECT_GT(*std::max_element(a->picos->begin(), a->picos->end()), 0.3f);
    EXPECT_NEAR(*clipe->bpmOrig, 120, 0.3);
    EXPECT_EQ(of->textoAviso().rfind(a->nome + ": 120 BPM (a IA ouviu)", 0), 0u) << of->textoAviso();
    // 9 s a 120 BPM no projeto a 124: 4,65 compassos, loop curto fechando a frase de 8.
    EXPECT_EQ(clipe->comp, 8);
    EXPECT_TRUE(*clipe->repetir);
    EXPECT_TRUE(*clipe->ajustar);
    EXPECT_EQ(*clipe->warp, ModoWarp::Batidas);  // cliques não têm altura
  }
}

// As regras de posição, tamanho e andamento, com números contados à mão.
TEST_F(Importacao, RegrasDoClipe) {
  struct Caso {
    const char* arquivo;
    double segundos;
    std::optional<double> ouvido;
    std::optional<int> nota;
    bool umaVez;
    double bpmEsperado;
    const char* certeza;
    int comp;
    bool repetir;
    ModoWarp warp;
    int compassos;
  } casos[] = {
      {"loop 124bpm.wav", 7.74, 126, std::nullopt, false, 124, "nome", 8, true, ModoWarp::Batidas, 64},
      {"song.wav", 180, 128, 57, false, 128, "ouvido", 96, false, ModoWarp::Completo, 96},
      {"pad.wav", 10, std::nullopt, 60, false, 96, "tamanho", 8, true, ModoWarp::Completo, 64},
      {"riser.wav", 10, std::nullopt, std::nullopt, true, 96, "tamanho", 4, false, ModoWarp::Batidas, 64},
      {"fala.wav", 60, std::nullopt, std::nullopt, false, 124, "nenhuma", 31, false, ModoWarp::Completo, 64},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    Projeto p = projetoVazio();
    p.bpm = 124;
    p.compassos = 64;
    AudioLido lido;
    lido.arquivo = c.arquivo;
    lido.amostra = std::make_shared<Amostra>();
    lido.amostra->id = "a1";
    lido.amostra->nome = nomeDoAudio(c.arquivo);
    lido.segundos = c.segundos;
    lido.bpmOuvido = c.ouvido;
    lido.nota = c.nota;
    AlvoAudio alvo;
    alvo.umaVez = c.umaVez;
    const ClipeColocado r = colocarClipe(p, lido, alvo);
    EXPECT_EQ(r.palpite.certeza, c.certeza);
    EXPECT_NEAR(r.palpite.bpm, c.bpmEsperado, 1e-9);
    const Faixa& f = p.faixas.back();
    EXPECT_EQ(f.tipo, TipoFaixa::Audio);
    EXPECT_EQ(f.nome, lido.amostra->nome);
    ASSERT_EQ(f.clipes.size(), 1u);
    const Clipe& k = f.clipes[0];
    EXPECT_EQ(k.comp, c.comp);
    EXPECT_EQ(*k.repetir, c.repetir);
    EXPECT_EQ(*k.ajustar, std::string(c.certeza) != "nenhuma");
    EXPECT_EQ(*k.warp, c.warp);
    EXPECT_EQ(*k.amostra, "a1");
    EXPECT_EQ(p.compassos, c.compassos);
  }
}

// Faixa de destino: a pedida quando é de áudio; senão a primeira de áudio vazia; senão uma
// nova. O compasso fica dentro da música, que cresce em frases de 8.
TEST_F(Importacao, FaixaECompassoDoDestino) {
  Projeto p = projetoVazio();
  p.compassos = 64;
  p.faixas = {faixaNova("bateria", 0), faixaNova("audio", 1), faixaNova("audio", 2)};
  p.faixas[1].clipes.push_back(clipeNovo(p.faixas[1], 0, 4));
  p.faixas[1].clipes[0].amostra = "velha";
  const std::string bateria = p.faixas[0].id, cheia = p.faixas[1].id, vazia = p.faixas[2].id;
  AudioLido lido;
  lido.arquivo = "vocal 124bpm.wav";
  lido.amostra = std::make_shared<Amostra>();
  lido.amostra->id = "a1";
  lido.amostra->nome = "um nome bem comprido de acapella.wav";
  lido.segundos = 7.74;
  AlvoAudio alvo;
  alvo.f = bateria;  // não é de áudio: a primeira de áudio sem clipes, no mesmo compasso
  alvo.ini = 100;
  auto r = colocarClipe(p, lido, alvo);
  EXPECT_EQ(r.faixa, vazia);
  EXPECT_EQ(p.faixas[2].nome, "um nome bem comprido d");  // 22 caracteres
  EXPECT_EQ(p.faixas[2].clipes[0].ini, 63);
  EXPECT_EQ(p.compassos, 72);
  // Na faixa pedida, que já tem clipe: o nome fica e o clipe novo recorta o velho.
  alvo.f = cheia;
  alvo.ini = 2;
  r = colocarClipe(p, lido, alvo);
  EXPECT_EQ(r.faixa, cheia);
  EXPECT_NE(p.faixas[1].nome, "um nome bem comprido d");
  ASSERT_EQ(p.faixas[1].clipes.size(), 2u);
  EXPECT_EQ(p.faixas[1].clipes[0].comp, 2);
  // Sem destino e sem faixa de áudio vazia: uma nova no fim.
  alvo = {};
  r = colocarClipe(p, lido, alvo);
  EXPECT_EQ(p.faixas.size(), 4u);
  EXPECT_EQ(r.faixa, p.faixas[3].id);
  EXPECT_EQ(p.faixas[3].clipes[0].ini, 0);
}

TEST_F(Importacao, MensagemComOTom) {
  Tom projeto;  // Lá menor, 8A
  const PalpiteBpm g{124, "nome"};
  EXPECT_EQ(mensagemClipe("loop 124bpm", g, std::nullopt, projeto), "loop 124bpm: 124 BPM (pelo nome do arquivo).");
  EXPECT_EQ(mensagemClipe("x", g, TomDetectado{9, ModoEscala::Menor, 0.8}, projeto),
            "x: 124 BPM (pelo nome do arquivo) · tom Lá menor (8A): mesmo tom da faixa.");
  EXPECT_EQ(mensagemClipe("x", {100.5, "ouvido"}, TomDetectado{0, ModoEscala::Maior, 0.8}, projeto),
            "x: 100.5 BPM (a IA ouviu) · tom Dó maior (8B): combina com a faixa.");
  EXPECT_EQ(mensagemClipe("x", {106.67, "tamanho"}, TomDetectado{2, ModoEscala::Maior, 0.8}, projeto),
            "x: 106.67 BPM (pelo tamanho do loop) · tom Ré maior (10B): briga com 8A.");
  EXPECT_EQ(mensagemClipe("x", {124, "nenhuma"}, std::nullopt, projeto),
            "x: 124 BPM (não achei: ficou sem esticar).");
}

// Nada do arquivo na thread da interface: até o trabalho andar, o projeto e o banco são
// os mesmos; o fim entra num só passo de desfazer.
TEST_F(Importacao, LeNoFundoEEntraNumSoPasso) {
  const std::string c = cliques(pasta, "kick 128bpm.wav", "-r 44100 -c 2 -b 16", 60.0 / 128, 16);
  const std::string antes = textoProjeto(p());
  importarAudio(*of, c);
  EXPECT_EQ(of->textoAviso(), "Lendo kick 128bpm.wav…");
  EXPECT_EQ(trabalhos.pendentesFundo(), 1u);
  EXPECT_TRUE(importando(*of));
  trabalhos.rodarFundo();
  EXPECT_EQ(textoProjeto(p()), antes);
  EXPECT_TRUE(of->est.amostras.empty());
  trabalhos.entregar();
  EXPECT_EQ(of->textoAviso(), "Analisando kick 128bpm…");
  EXPECT_EQ(trabalhos.pendentesFundo(), 1u);
  EXPECT_EQ(textoProjeto(p()), antes);
  trabalhos.terminarTudo();
  EXPECT_FALSE(importando(*of));
  const Clipe* k = ultimoClipe();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(*k->bpmOrig, 128);
  EXPECT_EQ(of->textoAviso().rfind("kick 128bpm: 128 BPM (pelo nome do arquivo)", 0), 0u);
  EXPECT_EQ(of->historia.atras().size(), 1u);
  of->desfazer();
  EXPECT_EQ(textoProjeto(p()), antes);
  EXPECT_EQ(of->est.amostras.size(), 1u);  // o áudio fica no banco para o refazer
}

// Arquivos ruins: a frase em português, o detalhe no registro, e nada muda.
TEST_F(Importacao, ArquivosRuinsNaoMudamNada) {
  const std::string bom = cliques(pasta, "bom.wav", "-r 44100 -c 2 -b 16", 0.5, 8);
  std::string cortado = pasta + "/cortado.wav";
  {
    std::ifstream in(bom, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cortado, std::ios::binary) << b.substr(0, b.size() * 6 / 10);
  }
  const std::string texto = pasta + "/texto.wav";
  std::ofstream(texto) << "Isto é uma lista de compras, não um áudio.\nLeite\nPão\n";
  const std::string vazio = pasta + "/vazio.wav";
  std::ofstream(vazio).close();
  const std::string silencio = pasta + "/silencio.mp3";
  rodar("ffmpeg -y -loglevel error -f lavfi -i anullsrc=r=44100:cl=stereo -t 3 -c:a libmp3lame -id3v2_version 3 "
        "-metadata title=Nada '" + silencio + "'");
  Faixa& s = faixaNovaNoProjeto("sampler");
  const std::string sampler = s.id;
  Faixa& b = faixaNovaNoProjeto("bateria");
  const std::string bateria = b.id;
  AlvoAudio paraSampler;
  paraSampler.f = sampler;
  paraSampler.sampler = true;
  AlvoAudio paraVoz;
  paraVoz.bateria = bateria;
  paraVoz.voz = "kick";
  const std::string antes = textoProjeto(p());
  for (const std::string& c : {cortado, texto, vazio, silencio, pasta + "/nao-existe.wav"}) {
    for (const AlvoAudio& alvo : {AlvoAudio{}, paraSampler, paraVoz}) {
      SCOPED_TRACE(c);
      of->esconderAviso();
      importar(c, alvo);
      EXPECT_EQ(of->textoAviso(), MSG_NAO_LI_AUDIO);
      EXPECT_EQ(textoProjeto(p()), antes);
      EXPECT_TRUE(of->historia.atras().empty());
      EXPECT_TRUE(of->est.amostras.empty());
      ASSERT_FALSE(of->importacao.registro.empty());
      EXPECT_EQ(of->importacao.registro.back().rfind(fs::path(c).filename().string() + ": ", 0), 0u);
    }
  }
  // O texto técnico do decodificador fica para o registro.
  importar(texto);
  EXPECT_NE(of->importacao.registro.back().find("("), std::string::npos) << of->importacao.registro.back();
  // O mesmo arquivo inteiro entra.
  importar(bom);
  EXPECT_NE(ultimoClipe(), nullptr);
}

// Vários arquivos entram na ordem, cada um esperando o anterior, com o progresso na linha
// de aviso; no espaço vazio cada um ganha a sua faixa nova no compasso do cursor.
TEST_F(Importacao, VariosArquivosNaOrdem) {
  std::vector<std::string> arquivos;
  for (const char* n : {"um.wav", "dois.wav", "tres.wav"})
    arquivos.push_back(cliques(pasta, n, "-r 44100 -c 1 -b 16", 0.5, 8));
  const size_t n0 = p().faixas.size();  // o projeto vazio já tem faixas de instrumento
  AlvoAudio alvo;
  alvo.ini = 4;
  importarVarios(*of, arquivos, alvo);
  EXPECT_EQ(of->textoAviso(), "Lendo um.wav (1 de 3)…");
  EXPECT_EQ(trabalhos.pendentesFundo(), 1u);  // um de cada vez
  trabalhos.rodarFundo();
  trabalhos.entregar();
  EXPECT_EQ(of->textoAviso(), "Analisando um (1 de 3)…");
  trabalhos.rodarFundo();
  trabalhos.entregar();
  EXPECT_EQ(of->textoAviso(), "Lendo dois.wav (2 de 3)…");
  trabalhos.terminarTudo();
  ASSERT_EQ(p().faixas.size(), n0 + 3);
  const char* nomes[] = {"um", "dois", "tres"};
  for (size_t i = 0; i < 3; ++i) {
    const Faixa& f = p().faixas[n0 + i];
    EXPECT_EQ(f.tipo, TipoFaixa::Audio);
    EXPECT_EQ(f.nome, nomes[i]);
    ASSERT_EQ(f.clipes.size(), 1u);
    EXPECT_EQ(f.clipes[0].ini, 4);
  }
  // Na mesma raia de áudio: os dois no compasso do ponto, o segundo recortando o primeiro.
  AlvoAudio raia;
  raia.f = p().faixas[n0].id;
  raia.ini = 20;
  importarVarios(*of, {arquivos[1], arquivos[2]}, raia);
  trabalhos.terminarTudo();
  EXPECT_EQ(p().faixas.size(), n0 + 3);
  const auto& clipes = p().faixas[n0].clipes;
  ASSERT_EQ(clipes.size(), 2u);
  EXPECT_EQ(clipes[0].ini, 4);
  EXPECT_EQ(clipes[1].ini, 20);
  EXPECT_EQ(of->est.amostras.por(*clipes[1].amostra)->nome, "tres");
  EXPECT_EQ(of->historia.atras().size(), 5u);  // um passo por arquivo
}

// Um bumbo de verdade na voz Kick de uma bateria.
TEST_F(Importacao, BumboDoHydrogenNaVoz) {
  const fs::path kick = velmo::teste::KITS / "HardElectro1" / "HardHse_K_02.flac";
  ASSERT_TRUE(fs::exists(kick)) << "instale hydrogen-drumkits (scripts/instalar-dependencias.sh)";
  Faixa& b = faixaNovaNoProjeto("bateria");
  b.clipes.push_back(clipeNovo(b, 0, 4));
  const std::string id = b.id, clipe = b.clipes[0].id;
  faixaNovaNoProjeto("synth");
  of->est.sel = {p().faixas[1].id, std::nullopt};
  AlvoAudio alvo;
  alvo.bateria = id;
  alvo.voz = "kick";
  importar(kick.string(), alvo);
  const Faixa* f = of->faixa(id);
  ASSERT_TRUE(f->som && f->som->amostras);
  ASSERT_EQ(f->som->amostras->size(), 1u);
  EXPECT_EQ(f->som->amostras->at(0).first, "kick");
  EXPECT_EQ(of->est.amostras.por(f->som->amostras->at(0).second)->nome, "HardHse_K_02");
  EXPECT_EQ(of->textoAviso(), "Kick: HardHse_K_02. Afinação e decaimento valem para ele também.");
  EXPECT_EQ(of->est.sel.f, id);
  EXPECT_EQ(of->est.sel.c, clipe);
  EXPECT_TRUE(p().faixas[0].clipes.size() == 1);  // nenhum clipe de áudio
}

// Um som do freepats no sampler: a raiz é a nota gravada no patch, e o piano roll abre uma
// oitava abaixo; um ruído curto fica em C4 e toca inteiro.
TEST_F(Importacao, SamplerAfinadoPelaNotaOuvida) {
  const fs::path flauta = velmo::teste::PATCHES / "073_Flute.pat";
  ASSERT_TRUE(fs::exists(flauta)) << "instale freepats (scripts/instalar-dependencias.sh)";
  const auto amostras = velmo::teste::lerPatch(flauta);
  ASSERT_FALSE(amostras.empty());
  const auto& am = amostras[amostras.size() / 2];
  const std::string wav = pasta + "/flauta.wav";
  ia::gravarWavFloat(wav, velmo::teste::tocar(am, 2.0));
  const int esperado = int(std::lround(velmo::teste::midiDe(am.raizHz)));

  Faixa& s = faixaNovaNoProjeto("sampler");
  const std::string id = s.id;
  of->est.baseRoll[id] = 36;
  AlvoAudio alvo;
  alvo.f = id;
  alvo.sampler = true;
  importar(wav, alvo);
  const Faixa* f = of->faixa(id);
  ASSERT_TRUE(f->som && f->som->amostra && *f->som->amostra);
  EXPECT_EQ(of->est.amostras.por(**f->som->amostra)->nome, "flauta");
  EXPECT_EQ(*f->som->raiz, esperado);
  EXPECT_EQ(*f->som->base, std::max(24, esperado - 12));
  EXPECT_EQ(*f->som->modo, ModoSampler::Nota);
  EXPECT_EQ(f->nome, "flauta");
  EXPECT_FALSE(of->est.baseRoll.count(id));
  EXPECT_EQ(of->textoAviso(),
            "flauta: a IA ouviu a nota " + nomeNota(esperado) + ". Agora ele toca afinado no piano roll.");
  ASSERT_NE(motor, nullptr);
  EXPECT_EQ(motor->ouvidas.back(), std::to_string(esperado));

  const std::string ruido = pasta + "/ruido.wav";
  rodar("sox -n -r 44100 -c 1 '" + ruido + "' synth 0.8 whitenoise vol 0.5");
  importar(ruido, alvo);
  f = of->faixa(id);
  EXPECT_EQ(*f->som->raiz, 60);
  EXPECT_EQ(*f->som->modo, ModoSampler::UmTiro);
  EXPECT_EQ(f->nome, "flauta");  // só um sampler ainda chamado "Sampler" ganha o nome do som
  EXPECT_EQ(of->textoAviso(), "ruido: som sem nota definida (bateria ou ruído). Raiz ficou em C4.");

  // A raiz já conhecida (um som da biblioteca) vale sem ouvir.
  alvo.nota = 50;
  importar(wav, alvo);
  EXPECT_EQ(*of->faixa(id)->som->raiz, 50);
}

// A faixa apagada enquanto o arquivo era lido: a importação para em silêncio.
TEST_F(Importacao, FaixaApagadaDuranteALeitura) {
  const std::string c = cliques(pasta, "x.wav", "-r 44100 -c 1 -b 16", 0.2, 4);
  Faixa& s = faixaNovaNoProjeto("sampler");
  AlvoAudio alvo;
  alvo.f = s.id;
  alvo.sampler = true;
  carregarEmInstrumento(*of, c, alvo);
  p().faixas.clear();
  const std::string antes = textoProjeto(p());
  trabalhos.terminarTudo();
  EXPECT_EQ(textoProjeto(p()), antes);
  EXPECT_TRUE(of->historia.atras().empty());
  EXPECT_EQ(of->textoAviso(), "Analisando x…");
}

// Uma música inteira de 3 minutos, ouvida a 128 num projeto a 124: 96 compassos, sem
// repetir, esticada por completo, e a música cresce para caber.
TEST_F(Importacao, MusicaDeTresMinutosComBateriaReal) {
  ASSERT_TRUE(fs::exists(velmo::teste::KITS / "ColomboAcousticDrumkit"))
      << "instale hydrogen-drumkits (scripts/instalar-dependencias.sh)";
  const std::string c = pasta + "/groove.wav";
  ia::gravarWavFloat(c, groove(128, 180, 1));
  importar(c);
  const Clipe* k = ultimoClipe();
  ASSERT_NE(k, nullptr) << of->textoAviso();
  EXPECT_EQ(*k->bpmOrig, 128);
  EXPECT_EQ(k->comp, 96);
  EXPECT_FALSE(*k->repetir);
  EXPECT_EQ(*k->warp, ModoWarp::Completo);
  EXPECT_EQ(p().compassos, 96);
  // O warp já rodou no fundo; o aviso continua sendo o do arquivo.
  EXPECT_EQ(of->est.amostras.por(*k->amostra)->esticados->itens.size(), 1u);
  EXPECT_FALSE(esticando(*of));
  EXPECT_EQ(of->textoAviso().rfind("groove: 128 BPM (a IA ouviu)", 0), 0u) << of->textoAviso();
}

// Dez minutos: a leitura e as detecções têm teto; o clipe cobre a música toda.
TEST_F(Importacao, ArquivoDeDezMinutos) {
  const std::string c = pasta + "/set 124bpm.flac";
  rodar("sox -n -r 44100 -c 1 -b 16 '" + c + "' synth 600 sine 110 vol 0.3");
  importar(c);
  const Clipe* k = ultimoClipe();
  ASSERT_NE(k, nullptr) << of->textoAviso();
  EXPECT_NEAR(of->est.amostras.por(*k->amostra)->buffer->duracao(), 600, 0.01);
  EXPECT_EQ(k->comp, 310);  // 600 s / (240 / 124)
  EXPECT_EQ(p().compassos, 312);
  EXPECT_FALSE(*k->repetir);
}
