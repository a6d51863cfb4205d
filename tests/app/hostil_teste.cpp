// Entradas hostis pela linha de comando, como um usuário (ou um arquivo estragado) as
// entrega. Cada caso: termina em menos de 5 s, com status 0 ou 1, uma mensagem em
// português (nada do texto em inglês das bibliotecas) e menos de 1 GB de memória.
// Os arquivos pequenos estão em tests/fixtures/hostil; os repetitivos (aninhamento de
// 80 000 níveis) são montados aqui.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "projeto/arquivo.h"
#include "projeto/demo.h"

using namespace velmo;
namespace fs = std::filesystem;

namespace {

const std::string HOSTIL = std::string(VELMO_FIXTURES) + "/hostil/";

struct Execucao {
  int status = -1;
  int sinal = 0;
  std::string out, err;
  double segundos = 0;
  long memoriaKb = 0;
};

// fork + exec com a medida de memória do próprio filho (wait4). `limiteArquivo`: o
// tamanho máximo de arquivo que o filho pode escrever (um disco que enche), com SIGXFSZ
// ignorado para a escrita falhar com erro, como num disco cheio de verdade.
Execucao rodar(const std::vector<std::string>& args, const fs::path& pasta, long limiteArquivo = -1) {
  const std::string saida = (pasta / "stdout").string(), erros = (pasta / "stderr").string();
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    if (limiteArquivo >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{rlim_t(limiteArquivo), rlim_t(limiteArquivo)};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    std::vector<char*> argv;
    std::string exe = VELMO_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copia = args;
    for (auto& a : copia) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  rusage uso{};
  wait4(pid, &st, 0, &uso);
  Execucao r;
  r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.memoriaKb = uso.ru_maxrss;
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.sinal = WTERMSIG(st);
  r.out = lerArquivo(saida).value_or("");
  r.err = lerArquivo(erros).value_or("");
  return r;
}

// Textos de bibliotecas que não podem chegar ao usuário.
const char* const INGLES[] = {"json.exception", "parse error", "type_error", "out_of_range", "std::bad_alloc",
                              "File does not exist", "possibly a pipe", "Error", "error:", "Unsupported"};

class Hostil : public ::testing::Test {
 protected:
  fs::path pasta = fs::temp_directory_path() / ("velmo-hostil-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(pasta); }
  void TearDown() override { fs::remove_all(pasta); }
  std::string em(const std::string& nome) { return (pasta / nome).string(); }
  std::string escrever(const std::string& nome, const std::string& texto) {
    std::ofstream(em(nome), std::ios::binary) << texto;
    return em(nome);
  }

  // O contrato comum de todos os casos.
  Execucao conferir(const std::vector<std::string>& args, int status, const std::string& trecho) {
    Execucao r = rodar(args, pasta);
    std::string cmd;
    for (auto& a : args) cmd += a.substr(0, 60) + " ";
    EXPECT_EQ(r.sinal, 0) << cmd << "morreu com o sinal " << r.sinal;
    EXPECT_EQ(r.status, status) << cmd << r.err;
    EXPECT_LT(r.segundos, 5.0) << cmd;
    EXPECT_LT(r.memoriaKb, 1024 * 1024) << cmd;
    EXPECT_NE(r.err.find(trecho), std::string::npos) << cmd << "\n" << r.err;
    for (const char* i : INGLES) EXPECT_EQ(r.err.find(i), std::string::npos) << cmd << "\n" << r.err;
    // Uma frase só, terminada em ponto.
    if (status != 0) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.err.size() > 2 && r.err[r.err.size() - 2] == '.') << r.err;
    }
    return r;
  }
};

std::string aninhado(int n, char abre = '[', char fecha = ']') {
  return std::string(size_t(n), abre) + std::string(size_t(n), fecha);
}

// Um projeto válido (a demo) com `trecho` no lugar de um valor: `onde` é "extra" (campo
// desconhecido no topo do projeto), "faixas" ou "clipe".
std::string projetoCom(const std::string& onde, const std::string& trecho) {
  Amostras vazio;
  std::string t = arquivoProjeto(projetoDemo(), vazio);
  if (onde == "extra") {
    const std::string marca = R"("projeto":{)";
    return t.insert(t.find(marca) + marca.size(), R"("desconhecido":)" + trecho + ",");
  }
  if (onde == "faixas") {
    const std::string marca = R"("faixas":[)";
    return t.insert(t.find(marca) + marca.size(), trecho + ",");
  }
  const std::string marca = R"("clipes":[{)";
  return t.insert(t.find(marca) + marca.size(), R"("x":)" + trecho + ",");
}

}  // namespace

// 1. Aninhamento fundo: a leitura recursiva estourava a pilha (sinal 11).
TEST_F(Hostil, AninhamentoFundoNoProjeto) {
  struct {
    const char* onde;
    std::string trecho;
  } casos[] = {{"extra", aninhado(80000)}, {"faixas", aninhado(40000)}, {"clipe", aninhado(60000, '[', ']')},
               {"extra", [] {
                  std::string s;
                  for (int i = 0; i < 50000; ++i) s += R"({"a":)";
                  return s + "1" + std::string(50000, '}');
                }()}};
  for (auto& c : casos) {
    SCOPED_TRACE(c.onde);
    const auto f = escrever("fundo.velmodaw", projetoCom(c.onde, c.trecho));
    conferir({"info", f}, 1, "aninhados em mais de 200 níveis");
    conferir({"renderizar", f, "-o", em("x.wav")}, 1, "aninhados");
    EXPECT_FALSE(fs::exists(em("x.wav")));
  }
  // Um aninhamento comum (campo desconhecido com alguns níveis) continua valendo.
  conferir({"info", escrever("raso.velmodaw", projetoCom("extra", aninhado(20)))}, 0, "");
}

TEST_F(Hostil, AninhamentoFundoNoCaso) {
  const std::string base = R"({"sampleRate": 44100, "length": 128, )";
  for (const std::string& resto :
       {R"("nodes": {"g": {"type": "Gain", "x": )" + aninhado(80000) + "}}}",
        R"("connections": )" + aninhado(80000) + "}", R"("automation": [)" + aninhado(50000, '{', '}') + "]}"}) {
    conferir({"grafo", escrever("caso.json", base + resto), "-o", em("x.wav")}, 1, "aninhados");
  }
}

// 2. Mensagens: português, uma frase, com o lugar (linha e coluna, o campo ou o arquivo).
TEST_F(Hostil, MensagensEmPortugues) {
  conferir({"info", escrever("n.velmodaw", projetoCom("extra", "1e999"))}, 1, "o número 1e999 é grande demais");
  conferir({"info", escrever("q.velmodaw", R"({"formato":"velmodaw",)")}, 1, "JSON inválido: o texto acaba no meio");
  conferir({"info", escrever("s.velmodaw", "{\"formato\":\n\"velmodaw\" x}")}, 1, "JSON inválido na linha 2, coluna 12");
  conferir({"info", escrever("u.velmodaw", "{\"formato\":\"\xff\xfe\"}")}, 1, "JSON inválido na linha 1");
  const std::string caso = R"({"sampleRate": 44100, "length": 128, "nodes": )";
  conferir({"grafo", escrever("c1.json", caso + R"({"g": {"type": 5}}})"), "-o", em("x.wav")}, 1, "nó 'g'");
  conferir({"grafo", escrever("c2.json", caso + R"({"g": {"type": "Gain", "options": {"channelCountMode": 3}}}})"),
            "-o", em("x.wav")},
           1, "nó 'g'");
  conferir({"grafo", escrever("c3.json", caso + R"({"g": {"type": "Gain"}}, "automation": [{"node": "g", "param": 7, "events": []}]})"),
            "-o", em("x.wav")},
           1, "automação");
  conferir({"grafo", escrever("c4.json", R"({"sampleRate": 44100, "length": 1e999})"), "-o", em("x.wav")}, 1,
           "grande demais");
  conferir({"grafo", escrever("c5.json", R"({"sampleRate": 44100, "length": 128, "buffers": {"b": {"generator": 1, "length": 10}}})"),
            "-o", em("x.wav")},
           1, "buffer 'b'");
  conferir({"grafo", em("nao-existe.json"), "-o", em("x.wav")}, 1, "Não consegui abrir");
  // A mensagem da libsndfile ("File does not exist... (possibly a pipe?)") não passa.
  conferir({"nivel", HOSTIL + "nao-e-mp3.mp3"}, 1, "não foi reconhecido");
}

// 4. Laços guiados pela entrada: o impulso com passo minúsculo não acabava.
TEST_F(Hostil, ImpulsoComPassoMinusculo) {
  for (const char* cada : {"1e-300", "1e-3", "0.5"}) {
    const std::string caso = std::string(R"({"sampleRate": 44100, "length": 128, "buffers": {"b": {"generator": "impulse", "length": 100000000, "every": )") +
                             cada + "}}}";
    conferir({"grafo", escrever("i.json", caso), "-o", em("x.wav")}, 1, "'every' deve ser 0 ou pelo menos 1");
  }
}

// 5. Memória: arquivos pequenos que pediam gigabytes são recusados antes de alocar; um
// arquivo longo dentro do limite decodifica em blocos, sem cópias inteiras.
TEST_F(Hostil, AudioQuePedeMemoriaDemais) {
  conferir({"nivel", HOSTIL + "wav-1hz.wav"}, 1, "A taxa do áudio (1 Hz) está fora do aceito");
  conferir({"nivel", HOSTIL + "wav-1hz-estereo.wav"}, 1, "fora do aceito");
  conferir({"nivel", HOSTIL + "flac-31min-estereo.flac"}, 1, "com 2 canais o máximo é de 30 minutos");
  conferir({"nivel", HOSTIL + "flac-8min-8canais-192k.flac"}, 1, "com 8 canais o máximo é de 7,5 minutos");
  // 5 min em estéreo a 48 kHz: o resultado (44,1 kHz, float) tem 106 MB; lido inteiro e
  // reamostrado de uma vez passava de 400 MB.
  auto r = conferir({"nivel", HOSTIL + "flac-5min-48k.flac"}, 0, "");
  EXPECT_NE(r.out.find("\"segundos\": 300"), std::string::npos) << r.out;
  EXPECT_LT(r.memoriaKb, 250 * 1024);
}

// A leitura de áudio da masterização (velmo medir / masterizar) tem os mesmos limites.
TEST_F(Hostil, AudioDaMasterizacao) {
  conferir({"medir", HOSTIL + "wav-1hz.wav"}, 1, "(1 Hz) está fora do aceito");
  conferir({"medir", HOSTIL + "flac-31min-estereo.flac"}, 1, "é longo demais");
  conferir({"medir", HOSTIL + "flac-8min-8canais-192k.flac"}, 1, "é longo demais");
  // Aberto pelo caminho, o ".mp3" vai à libmpg123, que escreve as suas notas em inglês no
  // stderr antes da nossa frase (não há como calá-la pela libsndfile): só a última linha.
  Execucao r = rodar({"medir", HOSTIL + "nao-e-mp3.mp3"}, pasta);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.size() > 2 && r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1).find("formato não reconhecido") !=
                                      std::string::npos)
      << r.err;
  conferir({"masterizar", HOSTIL + "wav-1hz-estereo.wav", "-o", em("m.wav")}, 1, "fora do aceito");
  EXPECT_FALSE(fs::exists(em("m.wav")));
}

TEST_F(Hostil, CasoQuePedeMemoriaDemais) {
  const std::string modelo = R"({"nodes": {"g$i": {"type": "Gain"}}, "connections": [["g$i", "destination"]]})";
  conferir({"grafo", escrever("r.json", R"({"sampleRate": 44100, "length": 128, "repeat": [{"count": 1000000, "template": )" + modelo + "}]}"),
            "-o", em("x.wav")},
           1, "'count' inválido");
  // Muitas repetições pequenas somam mais que o limite de nós.
  std::string muitas = R"({"sampleRate": 44100, "length": 128, "repeat": [)";
  for (int i = 0; i < 3; ++i) muitas += std::string(i ? "," : "") + R"({"count": 8000, "firstIndex": )" + std::to_string(i * 8000) + R"(, "template": )" + modelo + "}";
  conferir({"grafo", escrever("r2.json", muitas + "]}"), "-o", em("x.wav")}, 1, "passa de 20000 nós");
  conferir({"grafo", escrever("l.json", R"({"sampleRate": 768000, "length": 2000000000, "numberOfChannels": 8})"), "-o", em("x.wav")}, 1,
           "length longo demais");
  std::string buffers = R"({"sampleRate": 44100, "length": 128, "buffers": {)";
  for (int i = 0; i < 8; ++i) buffers += std::string(i ? "," : "") + "\"b" + std::to_string(i) + R"(": {"generator": "sine", "channels": 32, "length": 1000000})";
  conferir({"grafo", escrever("b.json", buffers + "}}"), "-o", em("x.wav")}, 1, "áudio demais");
  std::string atrasos = R"({"sampleRate": 768000, "length": 128, "nodes": {)";
  for (int i = 0; i < 50; ++i) atrasos += std::string(i ? "," : "") + "\"d" + std::to_string(i) + R"(": {"type": "Delay", "options": {"maxDelayTime": 179}})";
  conferir({"grafo", escrever("d.json", atrasos + "}}"), "-o", em("x.wav")}, 1, "áudio demais");
}

// 7. Disco cheio: o WAV do grafo não fica pela metade, e um arquivo que já estava lá fica.
TEST_F(Hostil, DiscoCheioNaoDeixaArquivoPelaMetade) {
  const auto caso = escrever("seno.json", R"({"sampleRate": 44100, "length": 441000, "numberOfChannels": 2,
    "nodes": {"o": {"type": "Oscillator"}}, "connections": [["o", "destination"]]})");
  escrever("antigo.wav", "o que estava antes");
  const long antes = long(fs::file_size(em("antigo.wav")));
  // 3,5 MB de WAV contra um limite de 64 KB por arquivo.
  Execucao r = rodar({"grafo", caso, "-o", em("antigo.wav")}, pasta, 64 * 1024);
  EXPECT_EQ(r.sinal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Não consegui gravar " + em("antigo.wav") + ": arquivo grande demais."), std::string::npos) << r.err;
  EXPECT_EQ(long(fs::file_size(em("antigo.wav"))), antes);
  EXPECT_EQ(*lerArquivo(em("antigo.wav")), "o que estava antes");
  for (auto& e : fs::directory_iterator(pasta))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  // Sem limite, o mesmo comando grava o arquivo inteiro.
  r = rodar({"grafo", caso, "-o", em("antigo.wav")}, pasta);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(fs::file_size(em("antigo.wav")), 441000u * 8);
}

// 9. Números enormes onde o caso espera inteiros: antes, conversão de double para int
// fora do alcance (comportamento indefinido); agora o nó recusa o valor.
TEST_F(Hostil, InteirosForaDoAlcance) {
  const std::string caso = R"({"sampleRate": 44100, "length": 128, "nodes": )";
  for (const char* nos :
       {R"({"g": {"type": "Gain", "options": {"channelCount": 1e300}}})",
        R"({"a": {"type": "Analyser", "options": {"fftSize": -1e300}}})",
        R"({"s": {"type": "ChannelSplitter", "options": {"numberOfOutputs": 1e300}}})",
        R"({"m": {"type": "ChannelMerger", "options": {"numberOfInputs": 3e10}}})"}) {
    conferir({"grafo", escrever("n.json", caso + nos + "}"), "-o", em("x.wav")}, 1, "Caso inválido em");
  }
  for (const char* resto : {R"("numberOfChannels": 1e300})", R"("buffers": {"b": {"generator": "sine", "length": 10, "channels": -1e300}}})",
                                   R"("repeat": [{"count": 1, "firstIndex": 1e300, "template": {}}]})"}) {
    conferir({"grafo", escrever("n.json", std::string(R"({"sampleRate": 44100, "length": 128, )") + resto), "-o", em("x.wav")}, 1,
             "Caso inválido em");
  }
  // A busca de blocos do decodificador: blocos Wave64 e RF64 de tamanho perto de 2^63
  // (a soma da posição estourava); o pouco áudio que existe é lido.
  for (const char* f : {"w64-bloco-enorme.w64", "rf64-ds64-enorme.wav"}) conferir({"nivel", HOSTIL + f}, 0, "");
}
