#include "servico/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace velmo::servico {
namespace {

struct Coleta {
  Resposta* r;
  uint64_t max;
  bool grande = false;
  const std::atomic<bool>* cancelar;
};

size_t aoReceber(char* dados, size_t tam, size_t n, void* u) {
  auto* c = static_cast<Coleta*>(u);
  size_t total = tam * n;
  if (c->r->corpo.size() + total > c->max) {
    c->grande = true;
    return 0;  // aborta a transferência
  }
  c->r->corpo.append(dados, total);
  return total;
}

size_t aoCabecalho(char* dados, size_t tam, size_t n, void* u) {
  auto* c = static_cast<Coleta*>(u);
  size_t total = tam * n;
  std::string linha(dados, total);
  auto dois = linha.find(':');
  if (dois == std::string::npos) return total;
  std::string nome = linha.substr(0, dois);
  std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char ch) { return std::tolower(ch); });
  std::string valor = linha.substr(dois + 1);
  while (!valor.empty() && std::isspace(static_cast<unsigned char>(valor.front()))) valor.erase(0, 1);
  while (!valor.empty() && std::isspace(static_cast<unsigned char>(valor.back()))) valor.pop_back();
  if (nome == "content-type") c->r->tipo = valor;
  if (nome == "content-length") {
    // Um tamanho anunciado acima do limite para já, sem esperar o corpo.
    try {
      if (std::stoull(valor) > c->max) {
        c->grande = true;
        return 0;
      }
    } catch (...) {
    }
  }
  return total;
}

int aoAndar(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Coleta*>(u);
  return c->cancelar && c->cancelar->load(std::memory_order_relaxed) ? 1 : 0;
}

class HttpCurl : public Http {
 public:
  HttpCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Resposta executar(const Pedido& p) override {
    Resposta r;
    if (p.cancelar && p.cancelar->load()) {
      r.falha = FalhaRede::Cancelado;
      return r;
    }
    CURL* h = curl_easy_init();
    if (!h) {
      r.falha = FalhaRede::Conexao;
      return r;
    }
    Coleta c{&r, p.maxResposta, false, p.cancelar};
    curl_slist* cab = nullptr;
    for (auto& [k, v] : p.cabecalhos) cab = curl_slist_append(cab, (k + ": " + v).c_str());
    // Sem "Expect: 100-continue": um pedaço de 1 MB não espera 1 s pela licença.
    cab = curl_slist_append(cab, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    if (p.metodo == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (p.temCorpo) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, p.corpo.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.corpo.size()));
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, p.prazoMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, p.conexaoMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, aoReceber);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, aoCabecalho);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, aoAndar);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    CURLcode cod = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(cab);
    curl_easy_cleanup(h);
    if (cod == CURLE_OK) {
      r.status = static_cast<int>(status);
      return r;
    }
    // Transferência que não terminou: nada do que chegou vale.
    r.corpo.clear();
    r.status = 0;
    if (c.grande)
      r.falha = FalhaRede::Grande;
    else if (cod == CURLE_ABORTED_BY_CALLBACK)
      r.falha = FalhaRede::Cancelado;
    else if (cod == CURLE_OPERATION_TIMEDOUT)
      r.falha = FalhaRede::Prazo;
    else
      r.falha = FalhaRede::Conexao;
    return r;
  }
};

}  // namespace

std::unique_ptr<Http> httpCurl() { return std::make_unique<HttpCurl>(); }

}  // namespace velmo::servico
