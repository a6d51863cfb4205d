// Carga do serviço pelas rotas de verdade em 127.0.0.1: N clientes ao mesmo
// tempo salvam cada um um projeto com M MB de amostras, metade já guardada
// num salvamento anterior. Mede a latência das rotas pequenas (eu, faltam,
// projeto, listagem), a vazão dos pedaços e a memória do processo do serviço.
//
// VELMO_BENCH_CLIENTES (200) e VELMO_BENCH_MB (20) mudam a escala.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace {
namespace fs = std::filesystem;
using J = nlohmann::json;
using Relogio = std::chrono::steady_clock;

constexpr size_t AMOSTRAS = 10;
constexpr size_t PEDACO = 1 << 20;

int ambiente(const char* nome, int padrao) {
  const char* v = std::getenv(nome);
  return v ? std::max(1, std::atoi(v)) : padrao;
}

// Bytes determinísticos de (cliente, amostra, pedaço), gerados na hora:
// o cliente nunca segura uma amostra inteira.
void gerar(std::string& buf, size_t n, uint64_t semente) {
  buf.resize(n);
  uint64_t x = semente * 0x9E3779B97F4A7C15ull + 1;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&buf[i], &x, 8);
  }
  for (; i < n; ++i) buf[i] = static_cast<char>(i);
}

std::string hex(const unsigned char* d, unsigned n) {
  static const char* H = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < n; ++i) {
    r += H[d[i] >> 4];
    r += H[d[i] & 15];
  }
  return r;
}

struct Amostra {
  uint64_t semente;
  size_t tamanho;
  std::string sha;
  size_t pedacos() const { return std::max<size_t>(1, (tamanho + PEDACO - 1) / PEDACO); }
  void pedaco(size_t i, std::string& buf) const {
    gerar(buf, std::min(PEDACO, tamanho - i * PEDACO), semente * 4096 + i);
  }
};

std::string shaDe(const std::string& s) {
  unsigned char d[32];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  return hex(d, n);
}

Amostra amostraNova(uint64_t semente, size_t tamanho) {
  Amostra a{semente, tamanho, ""};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string buf;
  for (size_t i = 0; i < a.pedacos(); ++i) {
    a.pedaco(i, buf);
    EVP_DigestUpdate(ctx.get(), buf.data(), buf.size());
  }
  unsigned char d[32];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &n);
  a.sha = hex(d, n);
  return a;
}

struct Servico {
  pid_t pid = -1;
  int porta = 0;
  fs::path dados;
  bool iniciar() {
    dados = fs::temp_directory_path() / ("velmo-bench-servico-" + std::to_string(getpid()));
    fs::remove_all(dados);
    int tubo[2];
    if (pipe(tubo) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(tubo[1], 1);
      close(tubo[0]);
      execl(VELMO_EXE, VELMO_EXE, "servico", "--dados", dados.c_str(), "--porta", "0", "--limite-conta", "1024",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(tubo[1]);
    std::string linha;
    char c;
    while (read(tubo[0], &c, 1) == 1 && c != '\n') linha += c;
    close(tubo[0]);
    auto j = J::parse(linha, nullptr, false);
    porta = j.is_object() ? j.value("porta", 0) : 0;
    return porta > 0;
  }
  // Pico de memória residente do processo (VmHWM), em MB.
  double picoMb() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string l;
    while (std::getline(f, l))
      if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
    return 0;
  }
  ~Servico() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dados, ec);
  }
};

struct Cliente {
  std::string token;
  std::vector<Amostra> amostras;
};

class Sessao {
 public:
  Sessao(int porta, const std::string& token) : c_("127.0.0.1", porta) {
    c_.set_keep_alive(true);
    c_.set_tcp_nodelay(true);
    c_.set_read_timeout(120);
    c_.set_write_timeout(120);
    h_ = {{"Authorization", "Bearer " + token}};
  }
  // Rota pequena com a latência anotada.
  httplib::Result pequena(std::vector<double>& lat, const std::function<httplib::Result(httplib::Client&)>& f) {
    auto t0 = Relogio::now();
    auto r = f(c_);
    lat.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    return r;
  }
  bool enviar(const Amostra& a, std::string& buf, std::atomic<uint64_t>& bytes) {
    for (size_t i = 0; i < a.pedacos(); ++i) {
      a.pedaco(i, buf);
      std::string rota = "/api/daw/nuvem/pedaco/" + a.sha + "/" + std::to_string(i) + "?total=" +
                         std::to_string(a.pedacos()) + "&tamanho=" + std::to_string(a.tamanho);
      auto r = c_.Put(rota.c_str(), h_, buf, "application/octet-stream");
      if (!r || r->status != 200) return false;
      bytes += buf.size();
    }
    return true;
  }
  bool enviarTexto(const std::string& texto, std::atomic<uint64_t>& bytes) {
    auto r = c_.Put(("/api/daw/nuvem/pedaco/" + shaDe(texto) + "/0?total=1&tamanho=" + std::to_string(texto.size())).c_str(),
                    h_, texto, "application/octet-stream");
    if (!r || r->status != 200) return false;
    bytes += texto.size();
    return true;
  }
  const httplib::Headers& h() const { return h_; }

 private:
  httplib::Client c_;
  httplib::Headers h_;
};

std::string textoDoProjeto(int cliente, int versao) {
  J p = {{"formato", 1}, {"nome", "Cliente " + std::to_string(cliente)}, {"bpm", 124}, {"versao", versao}};
  p["faixas"] = J::array();
  for (int i = 0; i < 8; ++i) p["faixas"].push_back({{"id", "f" + std::to_string(i)}, {"nome", "Faixa"}, {"vol", 0.8}});
  return p.dump();
}

J registro(const Cliente& c, const std::string& shaTexto, size_t quantas) {
  J a = J::array();
  for (size_t i = 0; i < quantas; ++i) a.push_back({{"id", "a" + std::to_string(i)}, {"nome", "amostra"}, {"sha", c.amostras[i].sha}});
  return {{"nome", "Projeto"}, {"bpm", 124}, {"projeto", shaTexto}, {"amostras", a}};
}

void BM_DuzentosClientesSalvando(benchmark::State& state) {
  const int clientes = ambiente("VELMO_BENCH_CLIENTES", 200);
  const int mb = ambiente("VELMO_BENCH_MB", 20);
  const size_t porAmostra = static_cast<size_t>(mb) * 1024 * 1024 / AMOSTRAS;

  Servico servico;
  if (!servico.iniciar()) {
    state.SkipWithError("o serviço não subiu");
    return;
  }
  // Preparo (fora da medida): contas, hashes e o salvamento anterior com
  // metade das amostras.
  std::vector<Cliente> cs(static_cast<size_t>(clientes));
  std::atomic<uint64_t> lixo{0};
  std::atomic<int> falhasPreparo{0};
  {
    std::vector<std::thread> ts;
    std::atomic<int> proximo{0};
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&] {
        for (int i; (i = proximo++) < clientes;) {
          auto& c = cs[static_cast<size_t>(i)];
          httplib::Client h("127.0.0.1", servico.porta);
          h.set_read_timeout(120);
          auto r = h.Post("/api/velmo/app/criar",
                          J{{"name", "C"}, {"email", "c" + std::to_string(i) + "@bench"}, {"password", "senha-de-bench"},
                            {"consent", true}}.dump(),
                          "application/json");
          if (!r || r->status != 200) {
            ++falhasPreparo;
            continue;
          }
          c.token = J::parse(r->body)["token"];
          for (size_t k = 0; k < AMOSTRAS; ++k)
            c.amostras.push_back(amostraNova(static_cast<uint64_t>(i) * 100 + k + 1, porAmostra + k * 7));
          Sessao s(servico.porta, c.token);
          std::string buf;
          std::string texto = textoDoProjeto(i, 1);
          bool ok = s.enviarTexto(texto, lixo);
          for (size_t k = 0; ok && k < AMOSTRAS / 2; ++k) ok = s.enviar(c.amostras[k], buf, lixo);
          std::vector<double> l;
          auto r2 = s.pequena(l, [&](httplib::Client& cli) {
            return cli.Put("/api/daw/nuvem/projeto/n1", s.h(), registro(c, shaDe(texto), AMOSTRAS / 2).dump(), "application/json");
          });
          if (!ok || !r2 || r2->status != 200) ++falhasPreparo;
        }
      });
    for (auto& t : ts) t.join();
  }
  if (falhasPreparo) {
    state.SkipWithError("o preparo falhou");
    return;
  }

  // Por cliente e por rota: eu, faltam, projeto, listagem.
  std::vector<std::array<std::vector<double>, 4>> latencias(static_cast<size_t>(clientes));
  std::atomic<uint64_t> bytesPedacos{0};
  std::atomic<int> falhas{0};
  double segundos = 0;
  for (auto _ : state) {
    std::atomic<int> prontos{0};
    std::atomic<bool> largada{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < clientes; ++i)
      ts.emplace_back([&, i] {
        auto& c = cs[static_cast<size_t>(i)];
        auto& lat = latencias[static_cast<size_t>(i)];
        auto& latEu = lat[0];
        auto& latFaltam = lat[1];
        auto& latProjeto = lat[2];
        auto& latLista = lat[3];
        Sessao s(servico.porta, c.token);
        std::string buf;
        std::string texto = textoDoProjeto(i, 2);
        ++prontos;
        while (!largada) std::this_thread::yield();
        bool ok = true;
        auto eu = s.pequena(latEu, [&](httplib::Client& cli) { return cli.Get("/api/velmo/eu?produto=daw", s.h()); });
        ok = eu && eu->status == 200;
        J shas = J::array({shaDe(texto)});
        for (const auto& a : c.amostras) shas.push_back(a.sha);
        auto f = s.pequena(latFaltam, [&](httplib::Client& cli) {
          return cli.Post("/api/daw/nuvem/faltam", s.h(), J{{"shas", shas}}.dump(), "application/json");
        });
        ok = ok && f && f->status == 200;
        if (ok) {
          auto faltam = J::parse(f->body)["faltam"];
          ok = faltam.size() == AMOSTRAS / 2 + 1;  // o texto novo e as amostras novas
          ok = ok && s.enviarTexto(texto, bytesPedacos);
          for (size_t k = AMOSTRAS / 2; ok && k < AMOSTRAS; ++k) ok = s.enviar(c.amostras[k], buf, bytesPedacos);
        }
        auto p = !ok ? httplib::Result(nullptr, httplib::Error::Canceled) : s.pequena(latProjeto, [&](httplib::Client& cli) {
          return cli.Put("/api/daw/nuvem/projeto/n1", s.h(), registro(c, shaDe(texto), AMOSTRAS).dump(), "application/json");
        });
        ok = ok && p && p->status == 200;
        auto l = s.pequena(latLista, [&](httplib::Client& cli) { return cli.Get("/api/daw/nuvem", s.h()); });
        ok = ok && l && l->status == 200 && J::parse(l->body)["projetos"].size() == 1;
        if (!ok && ++falhas <= 5)
          std::fprintf(stderr, "cliente %d falhou: eu=%d faltam=%d projeto=%d (%s) lista=%d\n", i, eu ? eu->status : -1,
                       f ? f->status : -1, p ? p->status : -1, p ? "" : httplib::to_string(p.error()).c_str(),
                       l ? l->status : -1);
      });
    while (prontos < clientes) std::this_thread::yield();
    auto t0 = Relogio::now();
    largada = true;
    for (auto& t : ts) t.join();
    segundos = std::chrono::duration<double>(Relogio::now() - t0).count();
    state.SetIterationTime(segundos);
  }
  auto pctDe = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
  };
  std::vector<double> todas;
  const char* nomes[] = {"eu", "faltam", "projeto", "lista"};
  for (size_t k = 0; k < 4; ++k) {
    std::vector<double> daRota;
    for (auto& l : latencias) daRota.insert(daRota.end(), l[k].begin(), l[k].end());
    state.counters[std::string(nomes[k]) + "_p99_ms"] = pctDe(daRota, 0.99);
    todas.insert(todas.end(), daRota.begin(), daRota.end());
  }
  auto pct = [&](double q) { return pctDe(todas, q); };
  state.counters["clientes"] = clientes;
  state.counters["MB_por_cliente"] = mb;
  state.counters["falhas"] = falhas.load();
  state.counters["pequenas_p50_ms"] = pct(0.5);
  state.counters["pequenas_p99_ms"] = pct(0.99);
  state.counters["pedacos_MB_s"] = bytesPedacos / 1048576.0 / segundos;
  state.counters["MB_enviados"] = bytesPedacos / 1048576.0;
  state.counters["servidor_pico_MB"] = servico.picoMb();
}
BENCHMARK(BM_DuzentosClientesSalvando)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
