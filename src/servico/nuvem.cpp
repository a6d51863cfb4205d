/*
 * Saves and opens account projects as content-addressed files, where the project text and each
 * used sample are named by the lowercase hex SHA-256 of their bytes. salvar hashes everything,
 * asks the service which hashes it lacks, uploads only those in chunks through enviarPedaco (which
 * retries, pausing with esperar), then registers the project with a PUT. abrir reads that
 * registry, fetches the text and any sample the caller cannot supply through baixar, which checks
 * every body against its hash. lerRespostaSemTipo turns each failed response into an ErroCliente,
 * and every call blocks and watches the shared cancel flag.
 */
#include "servico/nuvem.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "projeto/arquivo.h"

namespace velmo::servico {

std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // SHA-256 yields 32 bytes, so the result is 64 lowercase hex characters, the exact form ehSha
  // accepts and the service uses in routes.
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    // High nibble first, then low: a byte 0xA7 becomes "a7".
    s.push_back(hex[md[i] >> 4]);
    s.push_back(hex[md[i] & 15]);
  }
  return s;
}

std::string sha256(const Bytes& b) {
  return sha256(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string codificarUri(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // Works byte by byte, so each UTF-8 byte of a multibyte character is escaped on its own: "a b/ç"
  // becomes "a%20b%2F%C3%A7".
  for (unsigned char ch : s) {
    // Besides letters, digits and -_.~, the characters !*'() also pass through unescaped.
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '!' || ch == '*' ||
        ch == '\'' || ch == '(' || ch == ')')
      r.push_back(static_cast<char>(ch));
    else {
      r.push_back('%');
      r.push_back(hex[ch >> 4]);
      r.push_back(hex[ch & 15]);
    }
  }
  return r;
}

namespace {

bool ehSha(const std::string& s) {
  // Exactly 64 characters, digits and lowercase a–f only; uppercase hex is rejected.
  if (s.size() != 64) return false;
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

void esperar(int ms, const std::atomic<bool>* cancelar) {
  auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Sleeps in 10 ms steps so a cancel is noticed within about 10 ms instead of after the whole
  // pause.
  while (std::chrono::steady_clock::now() < fim) {
    if (cancelar && cancelar->load()) throw ErroCliente("cancelado");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Um pedaço: até três tentativas, só quando a falha é da rede ou do servidor.
void enviarPedaco(Cliente& c, const std::string& rota, std::string_view parte, const std::atomic<bool>* cancelar,
                  const AjustesNuvem& aj) {
  // The number of tries is pausasMs.size() + 1: with the default {800, 1600} a 503 waits 800 ms, a
  // second 503 waits 1600 ms, and a third one is rethrown.
  for (size_t tentativa = 0;; ++tentativa) {
    Opcoes o;
    o.metodo = "PUT";
    o.bruto = std::string(parte);
    o.prazoMs = aj.prazoPedacoMs;
    o.cancelar = cancelar;
    try {
      lerRespostaSemTipo(c.pedirApi(rota, o));
      return;
    } catch (const ErroCliente& e) {
      // Status 0 means no HTTP answer (connection, deadline, oversize); a cancel is never retried,
      // and 4xx answers are rethrown at once.
      bool deNovo = e.rede != FalhaRede::Cancelado && (e.status == 0 || e.status >= 500);
      if (!deNovo || tentativa >= aj.pausasMs.size()) throw;
      // A cancel during the pause throws "cancelado" from esperar instead of the last server
      // error.
      esperar(aj.pausasMs[tentativa], cancelar);
    }
  }
}

}  // namespace

Json lerRespostaSemTipo(const Resposta& r) {
  // Network failures carry the FalhaRede in `rede` and keep status 0, which is what enviarPedaco
  // uses to decide a retry.
  if (r.falha != FalhaRede::Nenhuma) {
    ErroCliente e(textoFalha(r.falha));
    e.rede = r.falha;
    throw e;
  }
  Json j = Json::parse(r.corpo, nullptr, false);
  // A body that is not a JSON object is treated as {}, so a 2xx with an empty or non-JSON body
  // still succeeds and returns {}.
  if (j.is_discarded() || !j.is_object()) j = Json::object();
  if (r.status < 200 || r.status >= 300) {
    // Default message is "erro 404" style; a non-empty string in the body's "error" field replaces
    // it.
    std::string msg = "erro " + std::to_string(r.status);
    if (j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty())
      msg = j["error"].get<std::string>();
    ErroCliente e(msg);
    e.status = r.status;
    if (j.contains("precisa") && j["precisa"].is_string()) e.precisa = j["precisa"];
    // `faltam` is copied whatever its JSON type; `precisa` only when it is a string.
    if (j.contains("faltam")) e.faltam = j["faltam"];
    throw e;
  }
  return j;
}

Json listar(Cliente& c, const std::atomic<bool>* cancelar) {
  Opcoes o;
  o.cancelar = cancelar;
  return c.chamar("/api/daw/nuvem", o);
}

Json apagar(Cliente& c, const std::string& id, const std::atomic<bool>* cancelar) {
  Opcoes o;
  o.metodo = "DELETE";
  o.cancelar = cancelar;
  // The id is escaped whole, so a '/' inside it becomes %2F and cannot add path segments.
  return c.chamar("/api/daw/nuvem/projeto/" + codificarUri(id), o);
}

Salvo salvar(Cliente& c, const Projeto& p0, const Amostras& amostras,
             const std::function<void(uint64_t, uint64_t)>& aoAndar, const std::atomic<bool>* cancelar,
             const AjustesNuvem& aj) {
  Salvo s;
  // Works on a copy so the caller's project is untouched; the id chosen here goes back through
  // Salvo.
  Projeto p = p0;
  if (!p.nuvemId) p.nuvemId = novoId("n");
  s.nuvemId = *p.nuvemId;

  auto usadasV = amostrasUsadas(p);
  std::set<std::string> usadas(usadasV.begin(), usadasV.end());
  struct Item {
    std::string id, nome, sha;
    BytesPtr bytes;
  };
  std::vector<Item> lista;
  for (auto& a : amostras) {
    // Only samples the project actually uses and whose bytes are loaded are sent; others are
    // skipped without error.
    if (!usadas.count(a->id) || !a->bytes) continue;
    std::string sha = a->sha;
    // Samples with no stored hash are hashed here and reported in shasNovos.
    if (sha.empty()) {
      sha = sha256(*a->bytes);
      s.shasNovos.push_back({a, sha});
    }
    lista.push_back({a->id, a->nome, sha, a->bytes});
  }
  std::string texto = textoProjeto(p);
  std::string shaProj = sha256(texto);

  Json shas = Json::array();
  std::set<std::string> vistos;
  auto juntar = [&](const std::string& h) {
    // Each hash is asked about once, even when two samples share bytes or a sample equals the
    // project text.
    if (vistos.insert(h).second) shas.push_back(h);
  };
  juntar(shaProj);
  for (auto& it : lista) juntar(it.sha);
  Opcoes of;
  of.metodo = "POST";
  of.corpo = Json{{"shas", shas}};
  of.cancelar = cancelar;
  Json f = c.chamar("/api/daw/nuvem/faltam", of);
  // Sem a lista ou sem o tamanho do pedaço não há como saber o que mandar.
  if (!f.contains("faltam") || !f["faltam"].is_array() || !f.contains("pedaco") || !f["pedaco"].is_number() ||
      f["pedaco"].get<double>() < 1)
    throw ErroCliente("resposta inválida do serviço");
  std::set<std::string> faltam;
  for (auto& h : f["faltam"])
    if (h.is_string()) faltam.insert(h.get<std::string>());
  // The check above guarantees pedaco ≥ 1 before the fractional part is dropped, so the division
  // below cannot be by zero.
  uint64_t pedaco = static_cast<uint64_t>(f["pedaco"].get<double>());

  // O texto do projeto primeiro, depois as amostras; um envio por hash.
  std::vector<std::pair<std::string, std::string_view>> envios;
  std::set<std::string> enviados;
  auto enviar = [&](const std::string& h, std::string_view b) {
    // Hashes the service already has are skipped, and a hash shared by several items is uploaded
    // once.
    if (faltam.count(h) && enviados.insert(h).second) envios.push_back({h, b});
  };
  enviar(shaProj, texto);
  for (auto& it : lista)
    enviar(it.sha, std::string_view(reinterpret_cast<const char*>(it.bytes->data()), it.bytes->size()));
  uint64_t total = 0, feito = 0;
  // total counts only bytes actually uploaded; when nothing is missing it is 0 and aoAndar is
  // never called.
  for (auto& [h, b] : envios) total += b.size();
  for (auto& [h, b] : envios) {
    // Rounded-up chunk count: with pedaco 1000 and 2500 bytes, n = 3 and the parts are bytes
    // 0–999, 1000–1999 and 2000–2499. An empty file still gets n = 1, one empty PUT.
    uint64_t n = std::max<uint64_t>(1, (b.size() + pedaco - 1) / pedaco);
    for (uint64_t i = 0; i < n; ++i) {
      // Clamping the start to the size keeps substr from throwing for the empty file's single
      // chunk.
      std::string_view parte = b.substr(std::min<uint64_t>(i * pedaco, b.size()), pedaco);
      // Each chunk carries its index, the chunk count and the full size so the service can
      // assemble the file under hash h.
      std::string rota = "/api/daw/nuvem/pedaco/" + h + "/" + std::to_string(i) + "?total=" + std::to_string(n) +
                         "&tamanho=" + std::to_string(b.size());
      enviarPedaco(c, rota, parte, cancelar, aj);
      feito += parte.size();
      s.enviados += parte.size();
      if (aoAndar) aoAndar(feito, total);
    }
  }

  Json am = Json::array();
  // The registry lists every used sample, including those not uploaded now, so abrir can find them
  // all.
  for (auto& it : lista) am.push_back({{"id", it.id}, {"nome", it.nome}, {"sha", it.sha}});
  Opcoes op;
  op.metodo = "PUT";
  op.corpo = Json{{"nome", p.nome.empty() ? "Sem nome" : p.nome}, {"bpm", numero(p.bpm)}, {"projeto", shaProj},
                  {"amostras", am}};
  op.cancelar = cancelar;
  // `chamar` só manda corpo em POST; o registro do projeto vai por PUT com JSON.
  s.listagem = lerResposta(c.pedirApi("/api/daw/nuvem/projeto/" + codificarUri(s.nuvemId), op));
  return s;
}

namespace {

Bytes baixar(Cliente& c, const std::string& sha, const std::atomic<bool>* cancelar, const AjustesNuvem& aj) {
  // Rejecting anything but 64 lowercase hex keeps values taken from the registry from shaping the
  // route.
  if (!ehSha(sha)) throw ErroCliente("um arquivo do projeto não veio");
  Opcoes o;
  o.cancelar = cancelar;
  o.maxResposta = aj.maxArquivo;
  o.prazoMs = aj.prazoArquivoMs;
  Resposta r = c.pedirApi("/api/daw/nuvem/arquivo/" + sha, o);
  // A cancel is reported as "cancelado", while every other failure gives the same generic message.
  if (r.falha == FalhaRede::Cancelado) throw ErroCliente("cancelado");
  if (!r.ok()) throw ErroCliente("um arquivo do projeto não veio");
  // The body must hash back to the name it was asked by, so a damaged or substituted file is
  // refused.
  if (sha256(r.corpo) != sha) throw ErroCliente("um arquivo do projeto chegou estragado");
  return Bytes(r.corpo.begin(), r.corpo.end());
}

}  // namespace

Aberto abrir(Cliente& c, const std::string& id,
             const std::function<BytesPtr(const std::string&, const std::string&)>& jaTem,
             const std::function<void(int, int)>& aoAndar, const std::atomic<bool>* cancelar,
             const AjustesNuvem& aj) {
  Opcoes o;
  o.cancelar = cancelar;
  Json reg = c.chamar("/api/daw/nuvem/projeto/" + codificarUri(id), o);
  if (!reg.is_object() || !reg.contains("projeto") || !reg["projeto"].is_string())
    throw ErroCliente("um arquivo do projeto não veio");
  Aberto a;
  Bytes texto = baixar(c, reg["projeto"].get<std::string>(), cancelar, aj);
  a.baixados++;
  try {
    a.projeto = projetoDeTexto(std::string(texto.begin(), texto.end()));
  } catch (const ErroProjeto& e) {
    // Parse errors become ErroCliente so callers handle a single exception type from this module.
    throw ErroCliente(e.what());
  }
  // The id reported by the service wins over the one asked for; without it the requested id is
  // kept.
  a.projeto.nuvemId = reg.contains("id") && reg["id"].is_string() ? reg["id"].get<std::string>() : id;
  Json lista = reg.contains("amostras") && reg["amostras"].is_array() ? reg["amostras"] : Json::array();
  int n = static_cast<int>(lista.size()), i = 0;
  for (auto& s : lista) {
    AmostraAberta am;
    // Missing fields become "", and an empty sha then fails ehSha in baixar unless jaTem supplied
    // bytes.
    am.id = s.value("id", "");
    am.nome = s.value("nome", "");
    am.sha = s.value("sha", "");
    // Local bytes from jaTem avoid a download and are not counted in baixados.
    if (jaTem) am.bytes = jaTem(am.id, am.sha);
    if (!am.bytes) {
      am.bytes = std::make_shared<const Bytes>(baixar(c, am.sha, cancelar, aj));
      a.baixados++;
    }
    a.amostras.push_back(std::move(am));
    // Progress advances per sample, whether it was reused or downloaded.
    if (aoAndar) aoAndar(++i, n);
  }
  return a;
}

std::string mb(double bytes) {
  char buf[64];
  // Binary units: 1.5e9 bytes is ≥ 1073741824, so it prints "1.4 GB".
  if (bytes >= 1024.0 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / (1024.0 * 1024 * 1024));
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", std::max(0.1, bytes / (1024.0 * 1024)));
  return buf;
}

}  // namespace velmo::servico
