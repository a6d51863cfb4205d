// Velocidade do render, memória numa música 10× maior que a demo e a parcela do
// callback de tempo real com o dispositivo falso no ritmo do relógio.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "motor/motor.h"
#include "motor/render.h"
#include "projeto/demo.h"

using namespace velmo;

namespace {

double cpuSegundos() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
long rssMaxKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A demo renderizada inteira (48 compassos, ~93 s), numa thread só.
void BM_RenderDemo(benchmark::State& st) {
  Projeto p = projetoDemo();
  Amostras am;
  double audio = 0, cpu = 0;
  for (auto _ : st) {
    OpcoesRender o;
    o.semente = 1;
    double c0 = cpuSegundos();
    auto buf = renderizar(p, am, o);
    cpu += cpuSegundos() - c0;
    audio += buf->duracao();
    benchmark::DoNotOptimize(buf);
  }
  st.counters["xTempoReal_cpu"] = audio / cpu;
  st.counters["segundosAudio"] = audio / double(st.iterations());
}
BENCHMARK(BM_RenderDemo)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// 50 faixas (a demo repetida 10 vezes) e 256 compassos: os nós vivos ficam limitados.
Projeto musicaGrande() {
  Projeto d = projetoDemo();
  Projeto p = d;
  p.compassos = 256;
  p.faixas.clear();
  for (int k = 0; k < 10; ++k)
    for (const Faixa& f0 : d.faixas) {
      Faixa f = f0;
      f.id = f0.id + "_" + std::to_string(k);
      f.clipes.clear();
      for (int rep = 0; rep < 256 / 48 + 1; ++rep)
        for (Clipe c : f0.clipes) {
          c.ini += rep * 48;
          if (c.ini + c.comp > 256) continue;
          c.id = novoId("c");
          f.clipes.push_back(c);
        }
      if (f.autos)
        for (auto& [chave, pts] : *f.autos) {
          std::vector<Ponto> novos;
          for (int rep = 0; rep < 6; ++rep)
            for (auto pt : pts) novos.push_back({pt[0] + rep * 48 * 16, pt[1]});
          pts = novos;
          if (chave.rfind("fx:", 0) == 0)  // a pista aponta para o efeito pelo id, que não mudou
            continue;
        }
      f.vol = f0.vol / 4;
      p.faixas.push_back(std::move(f));
    }
  return p;
}

void BM_RenderMusicaGrande(benchmark::State& st) {
  Projeto p = musicaGrande();
  Amostras am;
  size_t maxNos = 0, ultimoNos = 0;
  long rss0 = rssMaxKb();
  double audio = 0, cpu = 0;
  for (auto _ : st) {
    OpcoesRender o;
    o.semente = 1;
    o.aoBloco = [&](size_t n) {
      maxNos = std::max(maxNos, n);
      ultimoNos = n;
    };
    double c0 = cpuSegundos();
    auto buf = renderizar(p, am, o);
    cpu += cpuSegundos() - c0;
    audio += buf->duracao();
  }
  st.counters["faixas"] = double(p.faixas.size());
  st.counters["nosVivosMax"] = double(maxNos);
  st.counters["nosVivosFim"] = double(ultimoNos);
  st.counters["rssMaxMB"] = double(rssMaxKb()) / 1024;
  st.counters["rssAntesMB"] = double(rss0) / 1024;
  st.counters["xTempoReal_cpu"] = audio / cpu;
}
BENCHMARK(BM_RenderMusicaGrande)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A demo tocando em tempo real: uma thread faz de placa de som (128 frames no ritmo do
// relógio), a principal roda o agendador a cada 25 ms. Mede o callback contra o período.
void BM_TempoRealDemo(benchmark::State& st) {
  const double segundos = double(st.range(0));
  for (auto _ : st) {
    auto d = std::make_unique<grafo::DispositivoFalso>();
    auto* disp = d.get();
    grafo::ContextoTempoReal ctx(std::move(d), 44100, 2, 128);
    std::string erro;
    ctx.iniciar(erro);
    auto rel = std::make_unique<TiqueManual>();
    auto* relogio = rel.get();
    Motor m(ctx, Aleatorio(1), std::move(rel));
    Projeto p = projetoDemo();
    p.loop = Loop{0, 48, true};
    Amostras am;

    std::atomic<bool> fim{false};
    std::atomic<long> atrasos{0}, chamadas{0};
    long primeiraFalha = -1;  // índice do primeiro bloco atrasado (−1: nenhum)
    double cpuMax = 0;
    long faltasPagina = 0, faltasMax = 0;
    long blocoMax = -1;  // índice do callback mais caro: no começo é aquecimento (páginas novas)
    std::vector<float> duracoes;
    duracoes.reserve(size_t(segundos * 44100 / 128) + 1024);
    std::vector<float> cpus;
    cpus.reserve(duracoes.capacity());
    const auto periodo = std::chrono::duration<double>(128.0 / 44100);
    m.tocar(p, am, 0);
    std::atomic<bool> tempoRealSo{false};
    std::thread audio([&] {
      // Como a thread de uma placa de verdade (o RtAudio pede o mesmo): prioridade de tempo
      // real quando o sistema deixa; senão segue normal e o contador "prioridadeRT" diz 0.
      sched_param sp{};
      sp.sched_priority = 80;
      tempoRealSo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
      std::vector<float> buf(256);
      auto prazo = std::chrono::steady_clock::now();
      while (!fim) {
        prazo += std::chrono::duration_cast<std::chrono::steady_clock::duration>(periodo);
        auto a = std::chrono::steady_clock::now();
        timespec ca{}, cb{};
        rusage ra{}, rb{};
        getrusage(RUSAGE_THREAD, &ra);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ca);
        disp->bombear(buf.data(), 128);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cb);
        getrusage(RUSAGE_THREAD, &rb);
        // Faltas de página no callback: memória nova tocada pela primeira vez na thread de áudio.
        faltasPagina += rb.ru_minflt - ra.ru_minflt;
        faltasMax = std::max(faltasMax, long(rb.ru_minflt - ra.ru_minflt));
        auto b = std::chrono::steady_clock::now();
        // Tempo de CPU do callback: separa o trabalho das preempções de uma máquina carregada.
        if (double(cb.tv_sec - ca.tv_sec) + 1e-9 * double(cb.tv_nsec - ca.tv_nsec) > cpuMax) {
          cpuMax = double(cb.tv_sec - ca.tv_sec) + 1e-9 * double(cb.tv_nsec - ca.tv_nsec);
          blocoMax = chamadas.load();
        }
        if (cpus.size() < cpus.capacity())
          cpus.push_back(float(double(cb.tv_sec - ca.tv_sec) + 1e-9 * double(cb.tv_nsec - ca.tv_nsec)));
        double dur = std::chrono::duration<double>(b - a).count();
        // Uma placa com dois buffers só falha quando o bloco sai mais de um período atrasado.
        if (b > prazo + std::chrono::duration_cast<std::chrono::steady_clock::duration>(periodo)) {
          ++atrasos;
          if (primeiraFalha < 0) primeiraFalha = chamadas.load();
          prazo = b;  // recomeça do agora, como a placa depois de uma falha
        }
        ++chamadas;
        if (duracoes.size() < duracoes.capacity()) duracoes.push_back(float(dur));
        std::this_thread::sleep_until(prazo);
      }
    });
    auto ini = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - ini < std::chrono::duration<double>(segundos)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      relogio->disparar();
    }
    fim = true;
    audio.join();
    m.parar();
    const double per = periodo.count();
    std::sort(duracoes.begin(), duracoes.end());
    auto q = [&](double f) { return 100 * double(duracoes[size_t(f * double(duracoes.size() - 1))]) / per; };
    double soma = 0;
    for (float d : duracoes) soma += d;
    st.counters["prioridadeRT"] = tempoRealSo ? 1 : 0;
    st.counters["chamadas"] = double(chamadas);
    st.counters["falhas"] = double(atrasos);
    st.counters["primeiraFalha"] = double(primeiraFalha);
    st.counters["blocoMaisCaro"] = double(blocoMax);
    st.counters["faltasPagina"] = double(faltasPagina);
    st.counters["faltasMaxBloco"] = double(faltasMax);
    st.counters["cb_medio_pct"] = 100 * soma / double(duracoes.size()) / per;
    st.counters["cb_p99_pct"] = q(0.99);
    st.counters["cb_p999_pct"] = q(0.999);
    st.counters["cb_max_pct"] = q(1.0);
    std::sort(cpus.begin(), cpus.end());
    st.counters["cpu_p99_pct"] = 100 * double(cpus[size_t(0.99 * double(cpus.size() - 1))]) / per;
    st.counters["cpu_max_pct"] = 100 * double(cpus.back()) / per;
  }
}
BENCHMARK(BM_TempoRealDemo)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
