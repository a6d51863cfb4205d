#include "servico/cliente.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "projeto/armazem.h"

namespace velmo::servico {

std::optional<std::string> LocalDoArmazem::ler(const std::string& chave) {
  auto v = a_.lerLocal(chave);
  if (v && v->empty()) return std::nullopt;
  return v;
}

void LocalDoArmazem::guardar(const std::string& chave, const std::optional<std::string>& valor) {
  a_.guardarLocal(chave, valor.value_or(""));
}

std::optional<std::string> LocalNaMemoria::ler(const std::string& chave) {
  std::lock_guard l(mu_);
  auto it = v_.find(chave);
  if (it == v_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

void LocalNaMemoria::guardar(const std::string& chave, const std::optional<std::string>& valor) {
  std::lock_guard l(mu_);
  if (valor)
    v_[chave] = *valor;
  else
    v_.erase(chave);
}

std::string textoFalha(FalhaRede f) {
  switch (f) {
    case FalhaRede::Prazo: return "o serviço demorou demais para responder";
    case FalhaRede::Cancelado: return "cancelado";
    case FalhaRede::Grande: return "a resposta do serviço é grande demais";
    default: return "sem conexão com o serviço";
  }
}

Json lerResposta(const Resposta& r) {
  if (r.falha != FalhaRede::Nenhuma) {
    ErroCliente e(textoFalha(r.falha));
    e.rede = r.falha;
    throw e;
  }
  if (r.tipo.find("json") == std::string::npos) {
    ErroCliente e("sem servidor");
    e.status = r.status;
    e.semServidor = true;
    throw e;
  }
  Json j = Json::parse(r.corpo, nullptr, false);
  if (j.is_discarded()) j = Json::object();
  if (r.status < 200 || r.status >= 300) {
    std::string msg = "erro " + std::to_string(r.status);
    if (j.is_object() && j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty())
      msg = j["error"].get<std::string>();
    ErroCliente e(msg);
    e.status = r.status;
    if (j.is_object() && j.contains("precisa") && j["precisa"].is_string()) e.precisa = j["precisa"];
    if (j.is_object() && j.contains("faltam")) e.faltam = j["faltam"];
    throw e;
  }
  return j;
}

Cliente::Cliente(Local& local, std::unique_ptr<Http> http) : local_(local), http_(std::move(http)) {}

std::string Cliente::base() {
  std::lock_guard l(mu_);
  std::string b = local_.ler(LOCAL_API).value_or(BASE_PADRAO);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

void Cliente::definirBase(const std::optional<std::string>& base) {
  std::lock_guard l(mu_);
  local_.guardar(LOCAL_API, base);
}

std::optional<std::string> Cliente::chave() {
  std::lock_guard l(mu_);
  return local_.ler(LOCAL_CHAVE);
}

void Cliente::definirChave(const std::optional<std::string>& chave) {
  std::lock_guard l(mu_);
  local_.guardar(LOCAL_CHAVE, chave);
}

Pedido Cliente::montar(const std::string& url, const Opcoes& o) {
  // Só a base: um caminho que não começa na raiz dela poderia virar outro host.
  if (url.empty() || url[0] != '/') throw ErroCliente("endereço fora do serviço: " + url);
  Pedido p;
  p.url = base() + url;
  p.metodo = o.metodo;
  p.prazoMs = o.prazoMs > 0 ? o.prazoMs : prazoMs;
  p.conexaoMs = std::min(p.prazoMs, p.conexaoMs);
  p.maxResposta = o.maxResposta;
  p.cancelar = o.cancelar;
  if (o.comChave)
    if (auto c = chave()) p.cabecalhos.push_back({"Authorization", "Bearer " + *c});
  p.cabecalhos.push_back({"Cache-Control", "no-store"});
  if (o.bruto) {
    p.cabecalhos.push_back({"Content-Type", "application/octet-stream"});
    p.corpo = *o.bruto;
    p.temCorpo = true;
  } else if (o.corpo) {
    p.cabecalhos.push_back({"Content-Type", "application/json"});
    p.corpo = o.corpo->dump();
    p.temCorpo = true;
  }
  return p;
}

Json Cliente::chamar(const std::string& url, Opcoes o) {
  if (o.metodo == "POST" && !o.corpo) o.corpo = Json::object();
  if (o.metodo != "POST") o.corpo.reset();
  o.bruto.reset();
  Pedido p = montar(url, o);
  if (!p.temCorpo) p.cabecalhos.push_back({"Content-Type", "application/json"});
  return lerResposta(http_->executar(p));
}

Json Cliente::postar(const std::string& url, const Json& corpo, const std::atomic<bool>* cancelar) {
  Opcoes o;
  o.metodo = "POST";
  o.corpo = corpo;
  o.cancelar = cancelar;
  return chamar(url, o);
}

Resposta Cliente::pedirApi(const std::string& url, const Opcoes& o) { return http_->executar(montar(url, o)); }

Json Cliente::lerConta() {
  try {
    Json r = chamar("/api/velmo/eu?produto=daw");
    Json conta = {{"modo", "ok"}, {"app", true}};
    if (r.is_object())
      for (auto& [k, v] : r.items()) conta[k] = v;
    return conta;
  } catch (const ErroCliente&) {
    return {{"modo", "offline"}, {"app", true}, {"logado", chave().has_value()}};
  }
}

Json Cliente::entrarComSenha(const std::string& email, const std::string& senha) {
  Json r = postar("/api/velmo/app/entrar", {{"email", email}, {"password", senha}, {"aparelho", aparelho}});
  if (r.contains("token") && r["token"].is_string()) definirChave(r["token"].get<std::string>());
  return r;
}

Json Cliente::criarConta(const std::string& nome, const std::string& email, const std::string& senha, bool aceite) {
  Json r = postar("/api/velmo/app/criar",
                  {{"name", nome}, {"email", email}, {"password", senha}, {"consent", aceite}, {"aparelho", aparelho}});
  if (r.contains("token") && r["token"].is_string()) definirChave(r["token"].get<std::string>());
  return r;
}

Json Cliente::entrarComGoogle(const std::function<void(const std::string&, const std::string&)>& aoAbrir,
                              const std::atomic<bool>* cancelar, int intervaloMs, int tentativas) {
  Json c = postar("/api/velmo/app/codigo", Json::object(), cancelar);
  std::string google = c.value("google", ""), codigo = c.value("codigo", ""), segredo = c.value("segredo", "");
  if (aoAbrir) aoAbrir(google, codigo);
  for (int i = 0; i < tentativas; ++i) {
    // Espera em passos curtos para um cancelamento não esperar 2 s.
    auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervaloMs);
    while (std::chrono::steady_clock::now() < fim) {
      if (cancelar && cancelar->load()) throw ErroCliente("cancelado");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Json r = postar("/api/velmo/app/token", {{"segredo", segredo}, {"aparelho", aparelho}}, cancelar);
    if (r.contains("token") && r["token"].is_string()) {
      definirChave(r["token"].get<std::string>());
      return r;
    }
  }
  throw ErroCliente("O tempo acabou. Tente entrar de novo.");
}

void Cliente::sair() {
  try {
    postar("/api/velmo/app/sair");
  } catch (const ErroCliente&) {
  }
  definirChave(std::nullopt);
}

bool Cliente::googleLigado() {
  try {
    Json r = chamar("/api/druna/config");
    if (!r.contains("googleLoginEnabled")) return false;
    auto& g = r["googleLoginEnabled"];
    if (g.is_boolean()) return g.get<bool>();
    if (g.is_number()) return g.get<double>() != 0;
    if (g.is_string()) return !g.get<std::string>().empty();
    return !g.is_null();
  } catch (const ErroCliente&) {
    return true;
  }
}

}  // namespace velmo::servico
