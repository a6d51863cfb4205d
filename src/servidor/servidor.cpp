// As rotas do serviço. Cada uma valida tudo o que vem de fora antes de tocar
// no banco ou no disco: corpo JSON de objeto, ids e hashes no formato
// esperado, dono da sessão. Um pedido recusado não muda nada.
#include "servidor/servidor.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <regex>
#include <semaphore>
#include <thread>
#include <set>

#include "servidor/armazem.h"
#include "servidor/assistente.h"
#include "servidor/cofre.h"
#include "servidor/pagina_conectar.h"
#include "servidor/seguranca.h"

namespace velmo::servidor {
namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

// Session cookie name, read by cookieDe and written by porCookie.
constexpr const char* COOKIE = "velmo_sessao";
constexpr int64_t VALIDADE_CODIGO = 600;  // segundos: a espera do app é de 10 minutos

// Every JSON answer goes out with no-store and nosniff.
void responder(Response& res, int status, const Json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json; charset=utf-8");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

// Adds the message under "error" to any extra fields; the connect script reads it from there.
void erro(Response& res, int status, const std::string& msg, const Json& extra = Json::object()) {
  Json j = extra;
  j["error"] = msg;
  responder(res, status, j);
}

// Project ids are 1 to 64 characters of ASCII letters, digits, underscore or hyphen.
bool idValido(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A light shape check: exactly one @ with text on both sides, 3 to 254 characters, and no
// whitespace, quotes or angle brackets. The domain is not checked.
bool emailValido(const std::string& e) {
  if (e.size() < 3 || e.size() > 254) return false;
  auto a = e.find('@');
  return a != std::string::npos && a > 0 && a + 1 < e.size() && e.find('@', a + 1) == std::string::npos &&
         e.find_first_of(" \t\r\n\"<>") == std::string::npos;
}

std::string minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Digits only, with no sign and at most 19 of them, so stoull cannot throw: the largest value,
// 9999999999999999999, is below 2^64.
std::optional<uint64_t> inteiroSemSinal(const std::string& s) {
  if (s.empty() || s.size() > 19 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
  return std::stoull(s);
}

// Um texto JSON de até `max` caracteres, ou nada.
std::optional<std::string> textoDe(const Json& j, const char* campo, size_t max) {
  // A missing field, a non-string and a string over max bytes all give nothing.
  if (!j.contains(campo) || !j[campo].is_string()) return std::nullopt;
  auto s = j[campo].get<std::string>();
  if (s.size() > max) return std::nullopt;
  return s;
}

// Each of the 8 symbols comes from one byte of a fresh random token taken modulo 31. A hyphen
// after the fourth symbol gives the XXXX-XXXX form.
std::string codigoNovo() {
  // Sem letras que se confundem (0/O, 1/I/L): 8 símbolos de 31, quase 40 bits.
  static const char* A = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  std::string t = tokenNovo();
  std::string r;
  for (int i = 0; i < 8; ++i) {
    unsigned v = static_cast<unsigned>(std::stoul(t.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16));
    r += A[v % 31];
    if (i == 3) r += '-';
  }
  return r;
}

// Matches velmo_sessao= only at the start of the header or after a space or semicolon, so a cookie
// whose name merely ends in it is skipped. The value runs to the next semicolon: "a=1;
// velmo_sessao=abc; b=2" gives "abc".
std::string cookieDe(const Request& req) {
  auto c = req.get_header_value("Cookie");
  std::string chave = std::string(COOKIE) + "=";
  size_t pos = 0;
  while ((pos = c.find(chave, pos)) != std::string::npos) {
    if (pos == 0 || c[pos - 1] == ' ' || c[pos - 1] == ';') {
      auto fim = c.find(';', pos);
      return c.substr(pos + chave.size(), fim == std::string::npos ? std::string::npos : fim - pos - chave.size());
    }
    pos += chave.size();
  }
  return "";
}

// A missing or malformed Content-Length counts as 0.
uint64_t tamanhoDoCorpo(const Request& req) {
  return inteiroSemSinal(req.get_header_value("Content-Length")).value_or(0);
}

// The client's scheme comes only from the proxy header; without that header, every request counts
// as plain HTTP.
bool atrasDeTls(const Request& req) { return minusculas(req.get_header_value("X-Forwarded-Proto")) == "https"; }

// Builds the base URL for links handed to the app, preferring the forwarded host. A host
// containing slashes, backslashes, spaces, quotes or angle brackets is replaced by 127.0.0.1.
std::string enderecoPublico(const Request& req) {
  std::string host = req.get_header_value("X-Forwarded-Host");
  if (host.empty()) host = req.get_header_value("Host");
  if (host.empty() || host.find_first_of("/\\ \"<>") != std::string::npos) host = "127.0.0.1";
  return std::string(atrasDeTls(req) ? "https" : "http") + "://" + host;
}

std::string tipoDoArquivo(const fs::path& p) {
  auto e = minusculas(p.extension().string());
  if (e == ".json") return "application/json; charset=utf-8";
  if (e == ".wav") return "audio/wav";
  if (e == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Entrega um arquivo do disco aos poucos: nenhum arquivo inteiro na memória.
void servirArquivo(Response& res, const fs::path& caminho, const std::string& tipo) {
  // The size is read up front so the response can announce its full length.
  std::error_code ec;
  auto tamanho = fs::file_size(caminho, ec);
  if (ec) {
    erro(res, 404, "Arquivo não encontrado.");
    return;
  }
  auto f = std::make_shared<std::ifstream>(caminho, std::ios::binary);
  if (!*f) {
    erro(res, 404, "Arquivo não encontrado.");
    return;
  }
  res.status = 200;
  // Each provider call seeks to the requested offset and reads at most 64 KiB. Returning false
  // when nothing was read ends the response. The shared stream lives as long as the provider that
  // captures it.
  res.set_content_provider(static_cast<size_t>(tamanho), tipo,
                           [f](size_t pos, size_t n, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             f->seekg(static_cast<std::streamoff>(pos));
                             size_t quanto = std::min(n, sizeof buf);
                             f->read(buf, static_cast<std::streamsize>(quanto));
                             auto lidos = static_cast<size_t>(f->gcount());
                             if (lidos == 0) return false;
                             return sink.write(buf, lidos);
                           });
}

}  // namespace

// State shared by every route. armazem and cofre stay null until abrir creates them, and the
// routes are registered only after that.
struct Servidor::Impl {
  Configuracao c;
  std::unique_ptr<Assistente> assistente;
  std::unique_ptr<Armazem> armazem;
  std::unique_ptr<Cofre> cofre;
  // Pedaços recebidos (lidos, conferidos e gravados) ao mesmo tempo: um por núcleo. Com
  // centenas de envios disputando a CPU, as rotas pequenas esperavam na fila atrás do hash
  // (p99 de 0,7 s com 200 clientes); os outros envios esperam aqui, sem gastar CPU.
  std::counting_semaphore<64> vagasPedaco{std::clamp(int(std::thread::hardware_concurrency()), 1, 64)};
  httplib::Server http;
  int porta = -1;
  // Two separate throttles, one keyed by lowercased e-mail and one by client address, share the
  // same window length.
  Freio freioEmail;
  Freio freioEndereco;

  Impl(Configuracao conf, std::unique_ptr<Assistente> a)
      : c(std::move(conf)),
        assistente(std::move(a)),
        freioEmail(c.maxFalhasEmail, std::chrono::seconds(c.janelaFalhasSegundos)),
        freioEndereco(c.maxFalhasEndereco, std::chrono::seconds(c.janelaFalhasSegundos)) {
    // Without an injected assistant, the rule-based one is used; the sounds folder defaults to
    // dados/sons.
    if (!assistente) assistente = assistenteDeRegras();
    if (c.sons.empty()) c.sons = c.dados / "sons";
  }

  // --- sessão -------------------------------------------------------------

  std::optional<int64_t> contaDe(const Request& req) {
    // A Bearer header wins over the cookie. Anything not 64 characters long is rejected before the
    // database is touched, and only the token's SHA-256 is looked up.
    std::string token;
    auto a = req.get_header_value("Authorization");
    if (a.rfind("Bearer ", 0) == 0) token = a.substr(7);
    else token = cookieDe(req);
    if (token.size() != 64) return std::nullopt;
    return armazem->contaDaSessao(sha256Hex(token));
  }

  // The 401 answer carries precisa: entrar, so clients can offer a login.
  std::optional<int64_t> exigirConta(const Request& req, Response& res) {
    auto conta = contaDe(req);
    if (!conta) erro(res, 401, "Entre na sua conta para continuar.", {{"precisa", "entrar"}});
    return conta;
  }

  // A conta e o id de projeto da rota (`/projeto/{id}`), ou nada com a resposta de erro feita.
  std::optional<std::pair<int64_t, std::string>> exigirProjeto(const Request& req, Response& res) {
    // Reads the first regex capture of the route, so it works only on routes that end in (.*).
    auto conta = exigirConta(req, res);
    if (!conta) return std::nullopt;
    std::string id = req.matches[1].str();
    if (!idValido(id)) {
      erro(res, 400, "Id de projeto inválido.");
      return std::nullopt;
    }
    return std::pair{*conta, std::move(id)};
  }

  // The client receives the raw token once; only its hash is stored. The device label is cut to
  // 100 bytes.
  std::string sessaoNova(int64_t conta, const std::string& tipo, const std::string& aparelho) {
    std::string token = tokenNovo();
    armazem->guardarSessao(sha256Hex(token), conta, tipo, aparelho.substr(0, 100));
    return token;
  }

  // HttpOnly hides the token from page scripts, and SameSite=Lax keeps it off cross-site POSTs.
  // Secure is added only when the proxy reports HTTPS. An empty value with Max-Age 0 is how logout
  // clears the cookie.
  void porCookie(const Request& req, Response& res, const std::string& valor, int validade) {
    std::string c = std::string(COOKIE) + "=" + valor + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                    std::to_string(validade);
    if (atrasDeTls(req)) c += "; Secure";
    res.set_header("Set-Cookie", c);
  }

  std::string origem(const Request& req) {
    // Atrás de um proxy na mesma máquina, o endereço de verdade vem no cabeçalho.
    if (req.remote_addr == "127.0.0.1" || req.remote_addr == "::1") {
      auto xff = req.get_header_value("X-Forwarded-For");
      // Only the leftmost entry of the list is used.
      if (!xff.empty()) return xff.substr(0, xff.find(','));
    }
    return req.remote_addr;
  }

  // --- corpo --------------------------------------------------------------

  std::optional<Json> corpo(const Request& req, Response& res) {
    // An empty body is read as {}. Parsing without exceptions lets malformed JSON and non-object
    // values share the same 400 answer.
    Json j = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      erro(res, 400, "O corpo do pedido não é um JSON válido.");
      return std::nullopt;
    }
    return j;
  }

  // --- senha ----------------------------------------------------------------

  // Confere e-mail e senha com o freio de tentativas; preenche a resposta de
  // erro e devolve nada quando não entra.
  std::optional<Conta> entrar(const Request& req, Response& res, const Json& j) {
    // Length limits are checked before any hashing, so a password over 1024 bytes never reaches
    // Argon2id.
    auto email = textoDe(j, "email", 254);
    auto senha = textoDe(j, "password", 1024);
    if (!email || !senha || email->empty() || senha->empty()) {
      erro(res, 400, "Informe e-mail e senha.");
      return std::nullopt;
    }
    // The e-mail key is lowercased, so a change of case does not start a fresh window.
    std::string chave = minusculas(*email);
    std::string end = origem(req);
    if (freioEmail.bloqueado(chave) || freioEndereco.bloqueado(end)) {
      erro(res, 429, "Muitas tentativas de senha. Espere alguns minutos e tente de novo.");
      return std::nullopt;
    }
    // An unknown e-mail still costs one Argon2id check, and both throttles count the failure
    // either way.
    auto conta = armazem->contaPorEmail(*email);
    bool ok = false;
    if (conta) ok = conferirSenha(conta->senhaHash, *senha);
    else conferirSenhaFalsa(*senha);
    if (!ok) {
      freioEmail.falhou(chave);
      freioEndereco.falhou(end);
      erro(res, 401, "E-mail ou senha incorretos.");
      return std::nullopt;
    }
    // A success clears only the e-mail throttle; the address keeps its failures until they age
    // out.
    freioEmail.acertou(chave);
    return conta;
  }

  // Nada (com a resposta pronta) quando os dados não servem ou o e-mail já existe.
  std::optional<Conta> criar(Response& res, const Json& j, bool* jaExiste) {
    auto nome = textoDe(j, "name", 100);
    auto email = textoDe(j, "email", 254);
    auto senha = textoDe(j, "password", 1024);
    if (!email || !emailValido(*email)) {
      erro(res, 400, "Informe um e-mail válido.");
      return std::nullopt;
    }
    if (!senha || senha->size() < 8) {
      erro(res, 400, "A senha precisa de pelo menos 8 caracteres.");
      return std::nullopt;
    }
    if (!j.contains("consent") || j["consent"] != true) {
      erro(res, 400, "Aceite os termos de uso e a política de privacidade para criar a conta.");
      return std::nullopt;
    }
    // Checking here avoids hashing for a taken e-mail. criarConta failing afterwards covers a
    // concurrent signup with the same address.
    if (armazem->contaPorEmail(*email)) {
      *jaExiste = true;
      return std::nullopt;
    }
    std::string hash = hashSenha(*senha);
    if (hash.empty()) {
      erro(res, 500, "Não consegui guardar a senha.");
      return std::nullopt;
    }
    auto id = armazem->criarConta(*email, nome.value_or(""), hash, true, c.limiteConta);
    if (!id) {
      *jaExiste = true;  // outro pedido criou no meio do caminho
      return std::nullopt;
    }
    return armazem->contaPorId(*id);
  }

  // --- nuvem ----------------------------------------------------------------

  Json listagem(int64_t conta) {
    // Lists the account's projects together with the bytes used and the account limit; a vanished
    // account reports limit 0.
    Json ps = Json::array();
    for (const auto& p : armazem->projetos(conta))
      ps.push_back({{"id", p.id}, {"nome", p.nome}, {"bpm", p.bpm}, {"atualizado", p.atualizado}, {"bytes", p.bytes}});
    auto limite = armazem->contaPorId(conta);
    return {{"projetos", ps}, {"usado", armazem->usado(conta)}, {"limite", limite ? limite->limite : 0}};
  }

  // Each hash is checked and deleted under its lifecycle mutex, the one receber holds while
  // linking a new upload, so a file just linked by another account is kept.
  void soltar(const std::vector<std::string>& shas) {
    for (const auto& s : shas) {
      std::lock_guard l(cofre->travaDoArquivo(s));
      if (!armazem->arquivoUsadoPorAlguem(s)) cofre->apagar(s);
    }
  }

  // --- rotas ----------------------------------------------------------------

  void rotas();
  void rotasConta();
  void rotasNuvem();
  void rotasSons();
};

void Servidor::Impl::rotasConta() {
  // Always answers 200, with logado telling whether the session is valid. The produto parameter is
  // echoed back unchanged.
  http.Get("/api/velmo/eu", [this](const Request& req, Response& res) {
    auto conta = contaDe(req);
    std::optional<Conta> c2;
    if (conta) c2 = armazem->contaPorId(*conta);
    if (!c2) {
      responder(res, 200, {{"logado", false}});
      return;
    }
    responder(res, 200, {{"logado", true}, {"email", c2->email}, {"nome", c2->nome}, {"produto", req.get_param_value("produto")}});
  });

  http.Post("/api/velmo/app/entrar", [this](const Request& req, Response& res) {
    auto j = corpo(req, res);
    if (!j) return;
    auto conta = entrar(req, res, *j);
    if (!conta) return;
    // The device label from the body names the session, defaulting to "app".
    std::string token = sessaoNova(conta->id, "app", textoDe(*j, "aparelho", 100).value_or("app"));
    responder(res, 200, {{"token", token}, {"email", conta->email}, {"nome", conta->nome}});
  });

  http.Post("/api/velmo/app/criar", [this](const Request& req, Response& res) {
    auto j = corpo(req, res);
    if (!j) return;
    bool jaExiste = false;
    auto conta = criar(res, *j, &jaExiste);
    // jaExiste is checked before conta because criar leaves the response empty in that case. The
    // app gets 409, while the web signup below answers 200 with jaExiste.
    if (jaExiste) {
      erro(res, 409, "Esse e-mail já tem conta na Velmo. Entre com a senha ou com o Google.", {{"jaExiste", true}});
      return;
    }
    if (!conta) return;
    std::string token = sessaoNova(conta->id, "app", textoDe(*j, "aparelho", 100).value_or("app"));
    responder(res, 200, {{"token", token}, {"email", conta->email}, {"nome", conta->nome}});
  });

  // Starts the browser link. The app keeps segredo and polls /app/token with it, while the user
  // opens the google URL and approves codigo. Only the hash of segredo is stored, expiring after
  // 600 s. Up to five random codes are tried when guardarCodigo refuses one.
  http.Post("/api/velmo/app/codigo", [this](const Request& req, Response& res) {
    auto j = corpo(req, res);
    if (!j) return;
    std::string segredo = tokenNovo();
    int64_t expira = static_cast<int64_t>(std::time(nullptr)) + VALIDADE_CODIGO;
    std::string codigo;
    for (int tentativa = 0; tentativa < 5 && codigo.empty(); ++tentativa) {
      std::string c2 = codigoNovo();
      if (armazem->guardarCodigo(c2, sha256Hex(segredo), expira)) codigo = c2;
    }
    if (codigo.empty()) {
      erro(res, 500, "Não consegui criar o código; tente de novo.");
      return;
    }
    // Any app value but dj maps to daw.
    std::string app = req.get_param_value("app") == "dj" ? "dj" : "daw";
    responder(res, 200, {{"codigo", codigo}, {"segredo", segredo},
                         {"google", enderecoPublico(req) + "/conectar?codigo=" + codigo + "&app=" + app},
                         {"expira", VALIDADE_CODIGO}});
  });

  http.Post("/api/velmo/app/token", [this](const Request& req, Response& res) {
    auto j = corpo(req, res);
    if (!j) return;
    auto segredo = textoDe(*j, "segredo", 64);
    // segredo must be exactly 64 characters, the length tokenNovo produces.
    if (!segredo || segredo->size() != 64) {
      erro(res, 400, "Pedido sem o segredo do código.");
      return;
    }
    // naoExiste answers 410 so the app stops polling; esperando means not approved yet. Any other
    // state is exchanged for a new app session on the approved account.
    auto r = armazem->retirarCodigo(sha256Hex(*segredo), std::time(nullptr));
    if (r.estado == EstadoCodigo::naoExiste) {
      erro(res, 410, "O código venceu. Tente entrar de novo pelo app.");
      return;
    }
    if (r.estado == EstadoCodigo::esperando) {
      responder(res, 200, {{"esperando", true}});
      return;
    }
    auto conta = armazem->contaPorId(r.conta);
    if (!conta) {
      erro(res, 410, "A conta não existe mais.");
      return;
    }
    std::string token = sessaoNova(conta->id, "app", textoDe(*j, "aparelho", 100).value_or("app"));
    responder(res, 200, {{"token", token}, {"email", conta->email}, {"nome", conta->nome}});
  });

  http.Post("/api/velmo/app/sair", [this](const Request& req, Response& res) {
    auto a = req.get_header_value("Authorization");
    // Only a Bearer session is ended here; a request without one still gets 200.
    if (a.rfind("Bearer ", 0) == 0) armazem->apagarSessao(sha256Hex(a.substr(7)));
    responder(res, 200, Json::object());
  });

  http.Post("/api/velmo/app/autorizar", [this](const Request& req, Response& res) {
    // Só a sessão do navegador (cookie) autoriza um aparelho.
    std::string token = cookieDe(req);
    std::optional<int64_t> conta;
    // The body is parsed only after the session check, so an anonymous request gets 401 whatever
    // it sends.
    if (token.size() == 64) conta = armazem->contaDaSessao(sha256Hex(token));
    if (!conta) {
      erro(res, 401, "Entre na sua conta para conectar o app.", {{"precisa", "entrar"}});
      return;
    }
    auto j = corpo(req, res);
    if (!j) return;
    auto codigo = textoDe(*j, "codigo", 16);
    std::string cod = codigo.value_or("");
    // Codes are compared uppercased, matching how codigoNovo writes them.
    std::transform(cod.begin(), cod.end(), cod.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (cod.empty() || !armazem->autorizarCodigo(cod, *conta, std::time(nullptr))) {
      erro(res, 404, "Esse código não vale mais. Tente entrar de novo pelo app.");
      return;
    }
    auto c2 = armazem->contaPorId(*conta);
    responder(res, 200, {{"email", c2 ? c2->email : ""}});
  });

  http.Post("/api/druna/login", [this](const Request& req, Response& res) {
    auto j = corpo(req, res);
    if (!j) return;
    auto conta = entrar(req, res, *j);
    if (!conta) return;
    // Browser sessions last 30 days: 30 * 24 * 3600 = 2592000 seconds.
    porCookie(req, res, sessaoNova(conta->id, "web", "navegador"), 30 * 24 * 3600);
    responder(res, 200, {{"ok", true}, {"email", conta->email}, {"nome", conta->nome}});
  });

  http.Post("/api/druna/signup", [this](const Request& req, Response& res) {
    auto j = corpo(req, res);
    if (!j) return;
    bool jaExiste = false;
    auto conta = criar(res, *j, &jaExiste);
    if (jaExiste) {
      // Unlike /app/criar, the web signup answers an existing e-mail with 200 and jaExiste.
      responder(res, 200, {{"jaExiste", true}});
      return;
    }
    if (!conta) return;
    porCookie(req, res, sessaoNova(conta->id, "web", "navegador"), 30 * 24 * 3600);
    responder(res, 200, {{"ok", true}, {"email", conta->email}, {"nome", conta->nome}});
  });

  http.Post("/api/druna/logout", [this](const Request& req, Response& res) {
    auto token = cookieDe(req);
    if (!token.empty()) armazem->apagarSessao(sha256Hex(token));
    porCookie(req, res, "", 0);
    responder(res, 200, Json::object());
  });

  http.Get("/api/druna/config", [](const Request&, Response& res) {
    // Google login is always reported as off, and its start route below answers 501; the connect
    // page hides its button from this flag.
    responder(res, 200, {{"googleLoginEnabled", false}});
  });

  http.Get("/api/druna/oauth/google/start", [](const Request&, Response& res) {
    erro(res, 501, "Este serviço não tem entrada com o Google; entre com e-mail e senha.");
  });

  auto pagina = [](const Request&, Response& res) {
    // The policy allows only the page's own script file and inline styles, blocks framing and
    // sends no referrer.
    res.set_content(PAGINA_CONECTAR, "text/html; charset=utf-8");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
                   "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
  };
  http.Get("/conectar", pagina);
  http.Get("/conectar.html", pagina);
  http.Get("/conectar.js", [](const Request&, Response& res) {
    res.set_content(SCRIPT_CONECTAR, "text/javascript; charset=utf-8");
    res.set_header("X-Content-Type-Options", "nosniff");
  });

  http.Post("/api/daw/assistente", [this](const Request& req, Response& res) {
    auto conta = exigirConta(req, res);
    if (!conta) return;
    auto j = corpo(req, res);
    if (!j) return;
    // The request text is capped at 4000 bytes and the project summary must be a JSON object. The
    // assistant's text and actions are returned as they come.
    auto pedido = textoDe(*j, "pedido", 4000);
    if (!pedido || !j->contains("projeto") || !(*j)["projeto"].is_object()) {
      erro(res, 400, "Mande o pedido em texto e o resumo do projeto.");
      return;
    }
    auto r = assistente->responder(*pedido, (*j)["projeto"]);
    responder(res, 200, {{"texto", r.texto}, {"acoes", r.acoes}});
  });
}

void Servidor::Impl::rotasNuvem() {
  http.Get("/api/daw/nuvem", [this](const Request& req, Response& res) {
    auto conta = exigirConta(req, res);
    if (!conta) return;
    responder(res, 200, listagem(*conta));
  });

  http.Post("/api/daw/nuvem/faltam", [this](const Request& req, Response& res) {
    auto conta = exigirConta(req, res);
    if (!conta) return;
    auto j = corpo(req, res);
    if (!j) return;
    // Accepts up to 100000 hashes, and any invalid one refuses the whole list. The answer includes
    // the chunk size, so the client splits uploads the way bytesDoPedaco checks them.
    if (!j->contains("shas") || !(*j)["shas"].is_array() || (*j)["shas"].size() > 100000) {
      erro(res, 400, "Mande `shas`, a lista de hashes.");
      return;
    }
    std::vector<std::string> shas;
    for (const auto& s : (*j)["shas"]) {
      if (!s.is_string() || !shaValido(s.get<std::string>())) {
        erro(res, 400, "Hash inválido na lista.");
        return;
      }
      shas.push_back(s.get<std::string>());
    }
    responder(res, 200, {{"faltam", armazem->faltam(*conta, shas)}, {"pedaco", c.pedaco}});
  });

  http.Put("/api/daw/nuvem/pedaco/(.*)", [this](const Request& req, Response& res,
                                                const httplib::ContentReader& ler) {
    // Only refused bodies within one chunk size are drained; larger ones are left unread.
    auto descartar = [&] {
      // Corpo pequeno recusado: lido e jogado fora, para a conexão seguir viva.
      if (tamanhoDoCorpo(req) <= c.pedaco)
        ler([](const char*, size_t) { return true; });
    };
    auto conta = exigirConta(req, res);
    if (!conta) return descartar();
    std::string resto = req.matches[1].str();
    auto barra = resto.find('/');
    PedidoPedaco p;
    p.conta = *conta;
    p.pedaco = c.pedaco;
    // The path is {sha}/{index}, and total and tamanho come from the query; each number must be
    // plain digits.
    auto indice = barra == std::string::npos ? std::nullopt : inteiroSemSinal(resto.substr(barra + 1));
    auto total = inteiroSemSinal(req.get_param_value("total"));
    auto tamanho = inteiroSemSinal(req.get_param_value("tamanho"));
    if (barra == std::string::npos || !shaValido(resto.substr(0, barra)) || !indice || !total || !tamanho) {
      erro(res, 400, "Pedaço inválido: use /pedaco/{sha}/{i}?total={n}&tamanho={bytes}.");
      return descartar();
    }
    p.sha = resto.substr(0, barra);
    p.indice = *indice;
    p.total = *total;
    p.tamanho = *tamanho;
    auto esperado = Cofre::bytesDoPedaco(p);
    if (!esperado) {
      erro(res, 400, "Índice, total e tamanho não combinam com o pedaço de " + std::to_string(c.pedaco) + " bytes.");
      return descartar();
    }
    // Content-Length must be present and equal the expected chunk size; the receiver also stops at
    // that many bytes.
    if (tamanhoDoCorpo(req) != *esperado || !req.has_header("Content-Length")) {
      erro(res, 400, "Este pedaço tem de ter " + std::to_string(*esperado) + " bytes.");
      return descartar();
    }
    // If the account already owns this hash, the body is drained and the chunk is reported
    // complete without touching the partial.
    if (armazem->temArquivo(*conta, p.sha)) {
      descartar();
      responder(res, 200, {{"ok", true}, {"completo", true}});
      return;
    }
    auto dono = armazem->contaPorId(*conta);
    // The quota check adds the whole file size: a 10 MiB upload with 995 MiB used on a 1000 MiB
    // limit is refused at its first chunk.
    if (dono && armazem->usado(*conta) + p.tamanho > dono->limite) {
      erro(res, 413, "O espaço da sua conta acabou.", {{"precisa", "espaco"}});
      return descartar();
    }
    // A slot is awaited only after all the cheap checks; the guard releases it on every return
    // path.
    vagasPedaco.acquire();
    struct Vaga {
      std::counting_semaphore<64>& s;
      ~Vaga() { s.release(); }
    } vaga{vagasPedaco};
    // The account link runs inside receber, under the lifecycle mutex, right after the rename.
    auto estado = cofre->receber(
        p, [&](const Cofre::Receptor& r) { return ler(r); },
        [&] { armazem->ligarArquivo(*conta, p.sha, p.tamanho); });
    // recebido and completo both answer 200, differing only in the completo flag.
    switch (estado) {
      case EstadoPedaco::recebido: responder(res, 200, {{"ok", true}, {"completo", false}}); break;
      case EstadoPedaco::completo: responder(res, 200, {{"ok", true}, {"completo", true}}); break;
      case EstadoPedaco::estragado:
        erro(res, 400, "O arquivo montado não bate com o hash do nome; envie de novo.");
        break;
      case EstadoPedaco::incompleto: erro(res, 400, "O pedaço chegou incompleto."); break;
      case EstadoPedaco::falhaDisco: erro(res, 500, "Falha ao gravar no disco do serviço."); break;
    }
  });

  http.Put("/api/daw/nuvem/projeto/(.*)", [this](const Request& req, Response& res) {
    auto alvo = exigirProjeto(req, res);
    if (!alvo) return;
    const int64_t conta = alvo->first;
    const std::string& id = alvo->second;
    auto j = corpo(req, res);
    if (!j) return;
    ProjetoGuardado p;
    p.id = id;
    // An empty or missing name becomes "Sem nome", and a missing or non-numeric bpm becomes 0.
    p.nome = textoDe(*j, "nome", 200).value_or("Sem nome");
    if (p.nome.empty()) p.nome = "Sem nome";
    p.bpm = j->contains("bpm") && (*j)["bpm"].is_number() ? (*j)["bpm"].get<double>() : 0;
    // projeto carries a hash, not the project text itself.
    auto sha = textoDe(*j, "projeto", 64);
    if (!sha || !shaValido(*sha)) {
      erro(res, 400, "`projeto` tem de ser o hash do texto do projeto.");
      return;
    }
    p.projetoSha = *sha;
    if (j->contains("amostras")) {
      const auto& a = (*j)["amostras"];
      if (!a.is_array() || a.size() > 10000) {
        erro(res, 400, "`amostras` tem de ser uma lista.");
        return;
      }
      for (const auto& x : a) {
        // Each sample needs an id of up to 200 bytes and a valid sha. The stored entry keeps only
        // id, nome and sha, and any other field is dropped.
        if (!x.is_object() || !textoDe(x, "id", 200) || !textoDe(x, "sha", 64) ||
            !shaValido(x["sha"].get<std::string>())) {
          erro(res, 400, "Cada amostra precisa de `id` e `sha`.");
          return;
        }
        p.amostras.push_back({{"id", x["id"]}, {"nome", textoDe(x, "nome", 200).value_or("")}, {"sha", x["sha"]}});
      }
    }
    auto r = armazem->guardarProjeto(conta, p);
    // The 409 lists the missing hashes so the client can upload them and retry.
    if (!r.faltam.empty()) {
      erro(res, 409, "Faltam arquivos do projeto no serviço; envie-os antes.", {{"faltam", r.faltam}});
      return;
    }
    if (!r.ok) {
      erro(res, 500, "Não consegui guardar o projeto.");
      return;
    }
    // Hashes the save no longer references go to soltar, which deletes a file only when nobody
    // uses it.
    soltar(r.soltos);
    responder(res, 200, listagem(conta));
  });

  http.Get("/api/daw/nuvem/projeto/(.*)", [this](const Request& req, Response& res) {
    auto alvo = exigirProjeto(req, res);
    if (!alvo) return;
    const int64_t conta = alvo->first;
    const std::string& id = alvo->second;
    auto p = armazem->projeto(conta, id);
    if (!p) {
      erro(res, 404, "Esse projeto não está na sua conta.");
      return;
    }
    responder(res, 200, {{"id", p->id}, {"nome", p->nome}, {"bpm", p->bpm}, {"projeto", p->projetoSha},
                         {"amostras", p->amostras}, {"atualizado", p->atualizado}});
  });

  http.Delete("/api/daw/nuvem/projeto/(.*)", [this](const Request& req, Response& res) {
    auto alvo = exigirProjeto(req, res);
    if (!alvo) return;
    const int64_t conta = alvo->first;
    const std::string& id = alvo->second;
    auto soltos = armazem->apagarProjeto(conta, id);
    if (!soltos) {
      erro(res, 404, "Esse projeto não está na sua conta.");
      return;
    }
    soltar(*soltos);
    responder(res, 200, listagem(conta));
  });

  http.Get("/api/daw/nuvem/arquivo/(.*)", [this](const Request& req, Response& res) {
    auto conta = exigirConta(req, res);
    if (!conta) return;
    std::string sha = req.matches[1].str();
    if (!shaValido(sha)) {
      erro(res, 400, "Hash inválido.");
      return;
    }
    // Um arquivo só sai para a conta que o enviou, mesmo que outra tenha igual.
    if (!armazem->temArquivo(*conta, sha)) {
      erro(res, 404, "Esse arquivo não está na sua conta.");
      return;
    }
    servirArquivo(res, cofre->caminho(sha), "application/octet-stream");
  });
}

void Servidor::Impl::rotasSons() {
  // Each path segment is checked: empty segments, names starting with a dot, and segments with a
  // backslash or NUL get 400. "kits/Kick 1.wav" maps to sons/kits/Kick 1.wav, while "kits//a.wav",
  // a trailing slash and "../x" are refused.
  http.Get("/daw-sons/(.*)", [this](const Request& req, Response& res) {
    std::string rel = req.matches[1].str();
    fs::path caminho = c.sons;
    size_t ini = 0;
    while (ini <= rel.size()) {
      auto fim = rel.find('/', ini);
      std::string seg = rel.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
      if (seg.empty() || seg == "." || seg == ".." || seg[0] == '.' ||
          seg.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
        erro(res, 400, "Caminho inválido.");
        return;
      }
      caminho /= seg;
      if (fim == std::string::npos) break;
      ini = fim + 1;
    }
    // Um link simbólico dentro da pasta também não leva para fora dela.
    std::error_code ec;
    // Both paths are resolved through symlinks. A result outside the base, or one that is not a
    // regular file, gets the same 404 as a missing one.
    auto real = fs::weakly_canonical(caminho, ec);
    auto base = fs::weakly_canonical(c.sons, ec);
    auto r = real.lexically_relative(base);
    if (ec || r.empty() || *r.begin() == ".." || !fs::is_regular_file(real, ec)) {
      erro(res, 404, "Som não encontrado.");
      return;
    }
    servirArquivo(res, real, tipoDoArquivo(real));
    // no-cache lets the client keep the file but makes it revalidate on each use.
    res.set_header("Cache-Control", "no-cache");
  });
}

void Servidor::Impl::rotas() {
  // The worker pool size comes from c.linhas instead of the library default.
  http.new_task_queue = [n = c.linhas] { return new httplib::ThreadPool(static_cast<size_t>(n)); };
  // Cabeçalho e corpo saem em escritas separadas: sem isto o Nagle segura o
  // corpo até o ACK atrasado do cliente (40 ms por resposta).
  http.set_tcp_nodelay(true);
  // Keep-alive connections serve up to 1000 requests and close after 10 s idle; reads and writes
  // time out after 30 s.
  http.set_keep_alive_max_count(1000);
  http.set_keep_alive_timeout(10);
  http.set_read_timeout(30);
  http.set_write_timeout(30);
  // The global limit is the larger of the two; the pre-routing handler applies the limit for each
  // route.
  http.set_payload_max_length(std::max<size_t>(c.pedaco, c.corpoJson));

  http.set_pre_routing_handler([this](const Request& req, Response& res) {
    // Caminho com barra, contrabarra ou NUL codificados não chega a rota nenhuma.
    std::string alvo = minusculas(req.target.substr(0, req.target.find('?')));
    if (alvo.find("%2f") != std::string::npos || alvo.find("%5c") != std::string::npos ||
        alvo.find("%00") != std::string::npos || req.path.find('\0') != std::string::npos) {
      erro(res, 400, "Caminho inválido.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" || req.method == "PUT") {
      // Chunked bodies are refused with 411, so every size check after this can rely on
      // Content-Length.
      if (req.has_header("Transfer-Encoding")) {
        erro(res, 411, "Mande o corpo com Content-Length.");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Corpo grande demais é recusado pelo cabeçalho, sem ler um byte dele.
      uint64_t max = req.path.rfind("/api/daw/nuvem/pedaco/", 0) == 0 ? c.pedaco : c.corpoJson;
      auto tam = inteiroSemSinal(req.get_header_value("Content-Length"));
      // A request without Content-Length passes here; the chunk route refuses it later.
      if (req.has_header("Content-Length") && (!tam || *tam > max)) {
        erro(res, 413, "Corpo grande demais: o máximo é " + std::to_string(max) + " bytes.");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Turns the library's bodiless error answers, such as 404 for no route, into the same JSON
  // shape; answers that already have a body are left alone.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string msg = res.status == 404   ? "Rota não encontrada."
                      : res.status == 413 ? "Corpo grande demais."
                      : res.status == 400 ? "Pedido inválido."
                                          : "erro " + std::to_string(res.status);
    // The status is copied first because erro sets it again from the argument.
    int st = res.status;
    erro(res, st, msg);
    return httplib::Server::HandlerResponse::Handled;
  }));

  // Any exception escaping a route becomes a generic 500 with no details.
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    erro(res, 500, "Erro interno do serviço.");
  });

  http.Get("/", [](const Request&, Response& res) {
    responder(res, 200, {{"servico", "velmo"}, {"versao", 1}});
  });

  rotasConta();
  rotasNuvem();
  rotasSons();
}

Servidor::Servidor(Configuracao c, std::unique_ptr<Assistente> assistente)
    : d_(std::make_unique<Impl>(std::move(c), std::move(assistente))) {}

// Stopping in the destructor makes a thread blocked in atender return before the members are
// destroyed.
Servidor::~Servidor() { parar(); }

// Order matters: libsodium first, then the data folder, the SQLite database and the file store,
// and only then the routes that use them. Binding comes last, and atender must be called
// afterwards to start serving.
bool Servidor::abrir(std::string* erroTexto) {
  auto falha = [&](const std::string& m) {
    if (erroTexto) *erroTexto = m;
    return false;
  };
  if (!iniciarCripto()) return falha("a libsodium não iniciou");
  std::error_code ec;
  fs::create_directories(d_->c.dados, ec);
  if (ec) return falha("não consegui criar a pasta de dados " + d_->c.dados.string() + ": " + ec.message());
  std::string e;
  d_->armazem = abrirArmazemSqlite((d_->c.dados / "velmo.db").string(), &e);
  if (!d_->armazem) return falha("não consegui abrir o banco: " + e);
  d_->cofre = std::make_unique<Cofre>(d_->c.dados);
  if (!d_->cofre->preparar(&e)) return falha("não consegui preparar a pasta de arquivos: " + e);
  d_->rotas();
  // A fila de conexões da biblioteca é de 5: uma leva de clientes chegando
  // junto perderia SYNs e esperaria segundos pela retransmissão. Guarda o
  // socket na criação e aumenta a fila depois do bind.
  int soquete = -1;
  // The hook keeps the default socket options and only records the listening socket's descriptor.
  d_->http.set_socket_options([&soquete](int s) {
    httplib::default_socket_options(s);
    soquete = s;
  });
  // Port 0 asks for any free port; porta() reports the one chosen.
  if (d_->c.porta == 0) {
    d_->porta = d_->http.bind_to_any_port(d_->c.endereco);
  } else if (d_->http.bind_to_port(d_->c.endereco, d_->c.porta)) {
    d_->porta = d_->c.porta;
  }
  if (d_->porta <= 0) return falha("não consegui abrir a porta " + std::to_string(d_->c.porta) + " em " + d_->c.endereco);
  // listen is called again on the bound socket to raise the backlog to SOMAXCONN.
  if (soquete >= 0) ::listen(soquete, SOMAXCONN);
  return true;
}

int Servidor::porta() const { return d_->porta; }

// Blocks, serving requests, until parar is called.
void Servidor::atender() { d_->http.listen_after_bind(); }

void Servidor::parar() {
  if (d_) d_->http.stop();
}

}  // namespace velmo::servidor
