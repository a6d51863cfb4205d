// O cliente contra `velmo servico` em 127.0.0.1: salvar a demo com amostras (a primeira
// vez e quando só o texto mudou), abrir noutro aparelho, e o índice da biblioteca com
// o primeiro som.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "projeto/arquivo.h"
#include "projeto/demo.h"
#include "servico/cliente.h"
#include "servico/nuvem.h"
#include "servico/sons.h"
#include "servidor/servidor.h"

namespace {

using namespace velmo;
namespace fs = std::filesystem;

struct Servico {
  fs::path dados;
  std::unique_ptr<servidor::Servidor> s;
  std::thread laco;
  std::string url;
  Servico() {
    dados = fs::temp_directory_path() / ("velmo-bench-nuvem-" + std::to_string(getpid()));
    fs::create_directories(dados / "sons" / "kicks");
    std::string wav(44 + 35280, '\0');  // 0,4 s em 44,1 kHz mono 16 bits
    std::ofstream(dados / "sons" / "kicks" / "Bumbo Velmo.wav", std::ios::binary) << wav;
    std::ofstream(dados / "sons" / "biblioteca.json")
        << R"({"categorias":{"kicks":"Bumbos"},"sons":[{"arquivo":"kicks/Bumbo Velmo.wav","nome":"Bumbo Velmo","cat":"kicks","voz":"bumbo","seg":0.4}]})";
    servidor::Configuracao c;
    c.dados = dados;
    c.porta = 0;
    c.limiteConta = 8ull << 30;
    s = std::make_unique<servidor::Servidor>(c);
    std::string erro;
    if (!s->abrir(&erro)) throw std::runtime_error(erro);
    laco = std::thread([this] { s->atender(); });
    url = "http://127.0.0.1:" + std::to_string(s->porta());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Servico() {
    s->parar();
    laco.join();
    fs::remove_all(dados);
  }
};

Servico& servico() {
  static Servico s;
  return s;
}

// A demo com quatro amostras de ~1,4 MB (8 s estéreo 16 bits cada).
std::pair<Projeto, Amostras> demoComAmostras() {
  Projeto p = projetoDemo();
  Amostras am;
  Faixa f = faixaNova("audio", static_cast<int>(p.faixas.size()));
  for (int i = 0; i < 4; ++i) {
    auto a = std::make_shared<Amostra>();
    a->id = "s" + std::to_string(i);
    a->nome = a->id + ".wav";
    Bytes b(1411200);
    uint32_t x = 1234567u * (i + 1);
    for (auto& v : b) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<uint8_t>(x >> 24);
    }
    a->bytes = std::make_shared<const Bytes>(std::move(b));
    am.inserir(a);
    Clipe c;
    c.id = "c" + std::to_string(i);
    c.ini = i * 8;
    c.comp = 8;
    c.amostra = a->id;
    f.clipes.push_back(c);
  }
  p.faixas.push_back(f);
  return {p, am};
}

std::unique_ptr<servico::Cliente> clienteNovo(servico::LocalNaMemoria& l, int n) {
  auto c = std::make_unique<servico::Cliente>(l);
  c->definirBase(servico().url);
  c->criarConta("Bench", "bench" + std::to_string(n) + "-" + std::to_string(rand()) + "@exemplo.com",
                "senha-boa-123", true);
  return c;
}

void BM_SalvarDemoPrimeiraVez(benchmark::State& st) {
  auto [p, am] = demoComAmostras();
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    servico::LocalNaMemoria l;
    auto c = clienteNovo(l, n++);  // conta nova: nada no serviço
    Projeto q = p;
    q.nuvemId.reset();
    for (auto& a : am) a->sha.clear();
    st.ResumeTiming();
    auto s = servico::salvar(*c, q, am);
    benchmark::DoNotOptimize(s.enviados);
  }
}
BENCHMARK(BM_SalvarDemoPrimeiraVez)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SalvarSoOTextoMudou(benchmark::State& st) {
  auto [p, am] = demoComAmostras();
  servico::LocalNaMemoria l;
  auto c = clienteNovo(l, 1000);
  auto s = servico::salvar(*c, p, am);
  p.nuvemId = s.nuvemId;
  for (auto& [a, sha] : s.shasNovos) a->sha = sha;
  double bpm = 100;
  for (auto _ : st) {
    p.bpm = (bpm += 0.5);
    auto r = servico::salvar(*c, p, am);
    benchmark::DoNotOptimize(r.enviados);
  }
}
BENCHMARK(BM_SalvarSoOTextoMudou)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AbrirNoutroAparelho(benchmark::State& st) {
  auto [p, am] = demoComAmostras();
  servico::LocalNaMemoria l;
  auto c = clienteNovo(l, 2000);
  auto s = servico::salvar(*c, p, am);
  for (auto _ : st) {
    auto a = servico::abrir(*c, s.nuvemId);  // nada no aparelho: tudo desce
    benchmark::DoNotOptimize(a.amostras.size());
  }
}
BENCHMARK(BM_AbrirNoutroAparelho)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BibliotecaEPrimeiroSom(benchmark::State& st) {
  servico::LocalNaMemoria l;
  servico::Cliente c(l);
  c.definirBase(servico().url);
  for (auto _ : st) {
    Json bib = servico::carregarBiblioteca(c);
    auto b = servico::arquivoDoSom(c, bib["sons"][0]["arquivo"].get<std::string>());
    benchmark::DoNotOptimize(b.size());
  }
}
BENCHMARK(BM_BibliotecaEPrimeiroSom)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
