/*
 * Test-only HTTP middleman: a front server on the loopback interface takes every request, passes
 * it to the service on the given port and returns the reply, damaged in the way the current
 * Hostilidade mode selects. A second server on another loopback address answers every method with
 * "{}" and counts each hit, so a redirect test can tell whether a client followed a 302 to another
 * host. Tests can switch modo at any moment and read the atomic counters while requests are in
 * flight. Both servers run on their own threads from construction until the destructor stops them,
 * and each forwarded request opens a new client to the service.
 */
#pragma once
// Modo hostil do serviço em teste: um intermediário em 127.0.0.1 que repassa cada
// pedido ao serviço de verdade e estraga a resposta do jeito escolhido. Um segundo
// ouvinte em 127.0.0.2 faz o papel de "outro host" e conta quem chegou lá.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

namespace velmo::servidor::teste {

enum class Hostilidade {
  Nenhuma,
  PaginaHtml,          // toda resposta vira uma página HTML de erro (status 502)
  JsonCortado,         // corpo JSON pela metade, com status 200
  Erro500CadaTerceiro, // cada terceiro pedaço enviado recebe 500
  HashErrado,          // os downloads chegam com um byte trocado
  DownloadEnorme,      // os downloads anunciam 2 GB
  CorpoLento,          // as respostas JSON chegam a 1 byte por segundo
  RedirecionaOutroHost // toda resposta é um 302 para 127.0.0.2
};

class Intermediario {
 public:
  std::atomic<Hostilidade> modo{Hostilidade::Nenhuma};
  // pedacos counts chunk requests, and only while in Erro500CadaTerceiro mode. pedidos counts
  // every request that reaches the front server. noOutroHost counts hits on the second server.
  std::atomic<int> pedacos{0}, pedidos{0}, noOutroHost{0};

  explicit Intermediario(int portaServico) : destino_(portaServico) {
    auto repassar = [this](const httplib::Request& req, httplib::Response& res) { atender(req, res); };
    frente_.Get(".*", repassar);
    frente_.Post(".*", repassar);
    frente_.Put(".*", repassar);
    frente_.Delete(".*", repassar);
    auto contar = [this](const httplib::Request&, httplib::Response& res) {
      noOutroHost++;
      res.set_content("{}", "application/json");
    };
    outro_.Get(".*", contar);
    outro_.Post(".*", contar);
    outro_.Put(".*", contar);
    outro_.Delete(".*", contar);
    // Each server binds to a free port before its listen thread starts, so url() is valid right
    // after construction.
    porta_ = frente_.bind_to_any_port("127.0.0.1");
    portaOutro_ = outro_.bind_to_any_port("127.0.0.2");
    t1_ = std::thread([this] { frente_.listen_after_bind(); });
    // The constructor then spins until both servers report running, so a test's first request
    // cannot race the listeners.
    t2_ = std::thread([this] { outro_.listen_after_bind(); });
    while (!frente_.is_running() || !outro_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~Intermediario() {
    // parando_ is set first so that any content provider still streaming returns false, letting
    // stop() and join() finish.
    parando_ = true;
    frente_.stop();
    outro_.stop();
    t1_.join();
    t2_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  void atender(const httplib::Request& req, httplib::Response& res) {
    pedidos++;
    // The mode is read once per request, so a change in mid-request cannot mix two behaviours.
    Hostilidade m = modo.load();
    // These are prefix matches at position 0 of the path, not substring matches.
    bool pedaco = req.path.find("/api/daw/nuvem/pedaco/") == 0;
    bool arquivo = req.path.find("/api/daw/nuvem/arquivo/") == 0;
    // The redirect and HTML modes apply to every path and return before the service is ever
    // contacted.
    if (m == Hostilidade::RedirecionaOutroHost) {
      res.status = 302;
      res.set_header("Location", "http://127.0.0.2:" + std::to_string(portaOutro_) + req.target);
      res.set_content("<html>movido</html>", "text/html");
      return;
    }
    if (m == Hostilidade::PaginaHtml) {
      res.status = 502;
      res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
      return;
    }
    // Because of short-circuit evaluation, ++pedacos runs only in this mode and only on chunk
    // paths. The 3rd, 6th, 9th… chunk gets 500, and every other chunk is forwarded.
    if (m == Hostilidade::Erro500CadaTerceiro && pedaco && ++pedacos % 3 == 0) {
      res.status = 500;
      res.set_content("<html>erro interno</html>", "text/html");
      return;
    }
    if (m == Hostilidade::DownloadEnorme && arquivo) {
      // 2ull << 30 = 2147483648 bytes. The provider ignores offset and length and writes 64 KiB
      // blocks of 'x' until the sink fails or the middleman stops.
      const uint64_t enorme = 2ull << 30;
      res.set_content_provider(enorme, "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 std::string bloco(64 * 1024, 'x');
                                 return !parando_ && sink.write(bloco.data(), bloco.size());
                               });
      return;
    }
    httplib::Client c("127.0.0.1", destino_);
    // Only Authorization and Content-Type are copied to the service, and other request headers are
    // dropped; the read timeout is 20 s.
    c.set_read_timeout(20);
    httplib::Headers h;
    for (const char* k : {"Authorization", "Content-Type"})
      if (req.has_header(k)) h.emplace(k, req.get_header_value(k));
    std::string tipo = req.get_header_value("Content-Type");
    auto r = req.method == "GET"    ? c.Get(req.target.c_str(), h)
             : req.method == "POST" ? c.Post(req.target.c_str(), h, req.body, tipo.c_str())
             : req.method == "PUT"  ? c.Put(req.target.c_str(), h, req.body, tipo.c_str())
                                    : c.Delete(req.target.c_str(), h);
    // If the service cannot be reached, the reply is 504 with an empty body.
    if (!r) {
      res.status = 504;
      return;
    }
    res.status = r->status;
    std::string corpo = r->body;
    std::string tipoResp = r->get_header_value("Content-Type");
    if (m == Hostilidade::JsonCortado && tipoResp.find("json") != std::string::npos) {
      // The JSON body is cut in half and the status forced to 200. A 401 reply, for example,
      // arrives as a truncated "success".
      corpo = corpo.substr(0, corpo.size() / 2);
      res.status = 200;
    }
    // XOR with 0x5a changes the middle byte but keeps the length, so only the hash check can catch
    // it; an empty body is left alone.
    if (m == Hostilidade::HashErrado && arquivo && !corpo.empty()) corpo[corpo.size() / 2] ^= 0x5a;
    if (m == Hostilidade::CorpoLento) {
      // The shared_ptr keeps the body alive after atender returns, because the provider runs later
      // while the response is being sent.
      auto resto = std::make_shared<std::string>(corpo);
      res.set_content_provider(resto->size(), tipoResp.c_str(),
                               [this, resto](size_t off, size_t, httplib::DataSink& sink) {
                                 // Each call waits 1 s in 100 ms steps and checks parando_ between
                                 // steps, so the destructor waits at most about 100 ms.
                                 for (int i = 0; i < 10 && !parando_; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 // Each call writes exactly one byte, taken at offset off.
                                 return !parando_ && sink.write(resto->data() + off, 1);
                               });
      return;
    }
    res.set_content(corpo, tipoResp.c_str());
  }

  int destino_;
  int porta_ = 0, portaOutro_ = 0;
  std::atomic<bool> parando_{false};
  httplib::Server frente_, outro_;
  std::thread t1_, t2_;
};

}  // namespace velmo::servidor::teste
