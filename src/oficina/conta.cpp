/*
 * Runs each account, cloud and assistant request to the service as a background job through
 * `noFundo`, which runs a function on a worker thread and hands its result or error to a success
 * or failure callback on the interface thread. Those callbacks write into the shared
 * `EstadoServico` (account, listing, assistant log, busy flags) and fire its view hooks, while
 * project changes go through the Oficina. Signing in, creating an account and signing out all
 * chain into `carregarConta`, so the account JSON is refreshed before the caller hears back. The
 * callbacks capture raw pointers to the client and the Oficina and a reference to the state.
 */
#include "oficina/conta.h"

#include <cmath>

#include "oficina/arquivos.h"
#include "oficina/assistente.h"
#include "oficina/oficina.h"

namespace velmo::oficina {

namespace {

// Roda `fn` com o cliente numa thread de trabalho; `fim` chega na interface com o
// resultado ou o erro.
template <class R>
void noFundo(Oficina& of, EstadoServico& s, std::function<R(const std::atomic<bool>&, Trabalho&)> fn,
             std::function<void(R&)> ok, std::function<void(const servico::ErroCliente&)> falha,
             std::function<void(Trabalho&)> andar = {}) {
  // Result and error live in shared slots because the work lambda and the finishing lambda run on
  // different threads; both capture the same pointers, so what the first writes the second reads.
  auto res = std::make_shared<std::optional<R>>();
  auto erro = std::make_shared<std::optional<servico::ErroCliente>>();
  auto t = of.trabalhos().rodar(
      {[fn, res, erro](Trabalho& t) {
         // Exceptions derived from std::exception become an ErroCliente that keeps their what()
         // text; an ErroCliente passes through unchanged.
         try {
           *res = fn(t.sinalCancelar(), t);
         } catch (const servico::ErroCliente& e) {
           *erro = e;
         } catch (const std::exception& e) {
           *erro = servico::ErroCliente(e.what());
         }
       },
       andar,
       [ok, falha, res, erro](Trabalho&) {
         // An error takes precedence over a result; when neither was set, the job is reported to
         // `falha` as "cancelado".
         if (*erro)
           falha(**erro);
         else if (*res)
           ok(**res);
         else
           falha(servico::ErroCliente("cancelado"));
       }});
  // Os que já terminaram saem da lista; o resto é abandonado no fim.
  std::erase_if(s.pedidos, [](const TrabalhoPtr& p) { return p->terminou(); });
  // The handle is kept so that the destructor can abandon jobs whose callbacks still reference
  // this state.
  s.pedidos.push_back(t);
}

// View hooks are optional; an empty one is simply skipped.
void avisar(std::function<void()>& f) {
  if (f) f();
}

}  // namespace

EstadoServico::~EstadoServico() {
  // Every job still listed is abandoned, because its callbacks hold `&s` and would otherwise reach
  // a destroyed state.
  for (auto& p : pedidos) p->abandonar();
}

// Built in dependency order: the local store, then the client on top of it, then the state on top
// of the client; each lives in a unique_ptr, so moving the returned struct keeps those references
// valid.
ServicoProprio servicoProprio(Armazem* armazem) {
  ServicoProprio r;
  if (armazem)
    r.local = std::make_unique<servico::LocalDoArmazem>(*armazem);
  else
    r.local = std::make_unique<servico::LocalNaMemoria>();
  r.cliente = std::make_unique<servico::Cliente>(*r.local);
  r.estado = std::make_unique<EstadoServico>(*r.cliente);
  return r;
}

bool logado(const EstadoServico& s) {
  // True only when the mode is "ok" and "logado" is exactly true; the initial "carregando" account
  // or a missing key gives false.
  return s.conta.value("modo", "") == "ok" && s.conta.contains("logado") && s.conta["logado"] == true;
}

// On failure the previous account JSON stays and `pronto` is never called.
void carregarConta(Oficina& of, EstadoServico& s, std::function<void()> pronto) {
  servico::Cliente* c = &s.cliente;
  noFundo<Json>(
      of, s, [c](const std::atomic<bool>&, Trabalho&) { return c->lerConta(); },
      [&s, pronto](Json& conta) {
        s.conta = conta;
        avisar(s.aoMudarConta);
        if (pronto) pronto();
      },
      [](const servico::ErroCliente&) {});
}

// After signing out on the worker, the account is reloaded and the notice appears only once that
// reload succeeds; errors are ignored.
void sairDaConta(Oficina& of, EstadoServico& s) {
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  noFundo<bool>(
      of, s,
      [c](const std::atomic<bool>&, Trabalho&) {
        c->sair();
        return true;
      },
      [o, &s](bool&) { carregarConta(*o, s, [o] { o->aviso("Você saiu da sua conta."); }); },
      [](const servico::ErroCliente&) {});
}

// `fim` receives "" after the account has been reloaded, or the service's error message.
void entrarNaConta(Oficina& of, EstadoServico& s, const std::string& email, const std::string& senha,
                   std::function<void(const std::string&)> fim) {
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  noFundo<Json>(
      of, s, [c, email, senha](const std::atomic<bool>&, Trabalho&) { return c->entrarComSenha(email, senha); },
      [o, &s, fim](Json&) { carregarConta(*o, s, [fim] { fim(""); }); },
      [fim](const servico::ErroCliente& e) { fim(e.what()); });
}

void criarContaNova(Oficina& of, EstadoServico& s, const std::string& nome, const std::string& email,
                    const std::string& senha, bool aceite, std::function<void(const std::string&)> fim) {
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  noFundo<Json>(
      of, s,
      [c, nome, email, senha, aceite](const std::atomic<bool>&, Trabalho&) {
        return c->criarConta(nome, email, senha, aceite);
      },
      [o, &s, fim](Json&) { carregarConta(*o, s, [fim] { fim(""); }); },
      [fim](const servico::ErroCliente& e) { fim(e.what()); });
}

void enviarPedido(Oficina& of, EstadoServico& s, const std::string& texto0) {
  std::string texto = texto0;
  // Trims whitespace on both ends: "  oi \n" becomes "oi"; an all-blank text ends up empty and is
  // dropped by the check below.
  texto.erase(0, texto.find_first_not_of(" \t\r\n"));
  texto.erase(texto.find_last_not_of(" \t\r\n") + 1);
  // While a request is in flight new ones are ignored, so the log holds at most one pending
  // question.
  if (texto.empty() || s.enviando) return;
  // A mode other than "ok" means offline or still loading; a signed-out user is instead sent to
  // the login view with the reason "assistente".
  if (s.conta.value("modo", "") != "ok") {
    of.aviso("O Assistente precisa da internet e da sua Conta Druna.", 5000);
    return;
  }
  if (!logado(s)) {
    if (s.aoPedirEntrada) s.aoPedirEntrada("assistente");
    return;
  }
  // The user's message is logged before sending so the view can show it while waiting.
  s.log.push_back({"eu", texto, {}, {}});
  s.enviando = true;
  avisar(s.aoMudarAssistente);
  // The project summary is built here on the interface thread; the worker only gets the finished
  // JSON captured by value.
  Json corpo = {{"pedido", texto}, {"projeto", resumo(of.est.p, of.est.amostras)}};
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  noFundo<Json>(
      of, s, [c, corpo](const std::atomic<bool>& canc, Trabalho&) { return c->postar("/api/daw/assistente", corpo, &canc); },
      [o, &s](Json& r) {
        // A missing or non-string "texto" yields an empty reply text.
        MensagemAssistente m{"ia", r.contains("texto") && r["texto"].is_string() ? r["texto"].get<std::string>() : "",
                             {}, {}};
        // Every action of the reply is applied inside one `mudar` call; the applied and skipped
        // lists are attached to the reply message.
        if (r.contains("acoes") && r["acoes"].is_array() && !r["acoes"].empty()) {
          ResultadoAcoes res;
          o->mudar([&](Projeto& p) { res = aplicarAcoes(p, r["acoes"]); });
          m.feitas = res.feitas;
          m.puladas = res.puladas;
        }
        s.log.push_back(m);
        s.enviando = false;
        avisar(s.aoMudarAssistente);
      },
      [&s](const servico::ErroCliente& e) {
        // Errors, including cancellation, show up as an "ia" message carrying the error text.
        s.log.push_back({"ia", e.what(), {}, {}});
        s.enviando = false;
        avisar(s.aoMudarAssistente);
      });
}

void salvarNaConta(Oficina& of, EstadoServico& s) {
  // A second save while one is running is ignored.
  if (s.salvandoNaConta) return;
  s.salvandoNaConta = true;
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  // Copies taken now, so the worker reads a fixed snapshot while the user keeps editing.
  Projeto p = of.est.p;
  Amostras am = of.est.amostras;
  auto aj = s.ajustes;
  noFundo<servico::Salvo>(
      of, s,
      [c, p, am, aj](const std::atomic<bool>& canc, Trabalho& t) {
        return servico::salvar(
            *c, p, am,
            [&t](uint64_t feito, uint64_t total) { t.definirFracao(total ? double(feito) / double(total) : 1.0); },
            &canc, aj);
      },
      [o, &s](servico::Salvo& r) {
        s.salvandoNaConta = false;
        // O id e os hashes entram fora do desfazer.
        o->est.p.nuvemId = r.nuvemId;
        // Each newly uploaded sample gets its hash written straight onto the shared sample object.
        for (auto& [a, sha] : r.shasNovos) a->sha = sha;
        // Auto-saving here persists the new cloud id locally.
        o->autoSalvar();
        s.nuvem = r.listagem;
        o->aviso("Salvo na sua conta (" + servico::mb(r.listagem.value("usado", 0.0)) + " de " +
                     servico::mb(r.listagem.value("limite", 0.0)) + "). Abre igual no site, no Mac e no Windows.",
                 4500);
      },
      [o, &s](const servico::ErroCliente& e) {
        s.salvandoNaConta = false;
        // 401 asks for login with the reason "salvar"; "espaco" means the account quota is full;
        // anything else suggests saving as a file.
        if (e.status == 401) {
          if (s.aoPedirEntrada) s.aoPedirEntrada("salvar");
        } else if (e.precisa == "espaco") {
          o->aviso("O espaço da sua conta acabou. Apague um projeto antigo em Abrir, ou salve como arquivo.", 7000);
        } else {
          o->aviso(std::string("Não salvou na conta: ") + e.what() + ". Salve como arquivo em Abrir.", 7000);
        }
      },
      [o](Trabalho& t) {
        // Progress notice, e.g. 0.426 shows "43%"; the long timeout keeps it up until the next
        // update replaces it.
        o->aviso("Salvando na conta: " + std::to_string(static_cast<int>(std::lround(t.progresso() * 100))) + "%",
                 60000);
      });
}

void salvarProjeto(Oficina& of, EstadoServico& s) {
  if (logado(s))
    salvarNaConta(of, s);
  else
    salvarArquivo(of);
}

void abrirDaConta(Oficina& of, EstadoServico& s, const std::string& id) {
  of.aviso("Abrindo da conta…", 60000);
  // O que o aparelho já tem, copiado aqui para a thread de trabalho só ler.
  std::map<std::string, AmostraPtr> temos;
  // Samples already in the bank, keyed by id, so the worker can reuse them without touching the
  // live bank.
  for (auto& a : of.est.amostras) temos[a->id] = a;
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  auto aj = s.ajustes;
  auto decodificar = of.audio().decodificar;
  auto picos = of.audio().picos;
  struct Pronto {
    Projeto p;
    std::vector<AmostraPtr> amostras;
  };
  auto passo = std::make_shared<std::atomic<int>>(0), total = std::make_shared<std::atomic<int>>(0);
  noFundo<Pronto>(
      of, s,
      [c, id, temos, aj, decodificar, picos, passo, total](const std::atomic<bool>& canc, Trabalho& t) {
        // Local bytes are offered to `servico::abrir` only when the stored hash matches; otherwise
        // null.
        auto jaTem = [&](const std::string& aid, const std::string& sha) -> BytesPtr {
          auto it = temos.find(aid);
          return it != temos.end() && it->second->bytes && it->second->sha == sha ? it->second->bytes : nullptr;
        };
        auto ab = servico::abrir(
            *c, id, jaTem,
            [&](int i, int n) {
              *passo = i;
              *total = n;
              t.definirFracao(n ? double(i) / n : 1.0);
            },
            &canc, aj);
        Pronto r{ab.projeto, {}};
        for (auto& s : ab.amostras) {
          auto it = temos.find(s.id);
          // A sample already decoded locally with the same hash is reused as the same object
          // instead of being decoded again.
          if (it != temos.end() && it->second->buffer && it->second->sha == s.sha) {
            r.amostras.push_back(it->second);
            continue;
          }
          auto a = std::make_shared<Amostra>();
          a->id = s.id;
          a->nome = s.nome;
          a->bytes = s.bytes;
          a->sha = s.sha;
          // Without a decoder the new sample keeps only its bytes; a failed decode leaves the
          // buffer and peaks empty.
          if (decodificar) {
            Decodificado d = decodificar(*s.bytes);
            a->buffer = d.buffer;
            if (d.buffer && picos) a->picos = picos(*d.buffer);
          }
          r.amostras.push_back(a);
        }
        return r;
      },
      [o](Pronto& r) {
        // The name is read before `r.p` is moved into the project swap.
        std::string nome = r.p.nome;
        o->trocarProjeto(std::move(r.p), nome + " aberto da sua conta.", std::move(r.amostras));
      },
      [o](const servico::ErroCliente& e) { o->aviso(std::string("Não abri: ") + e.what(), 6000); },
      [o, passo, total](Trabalho&) {
        // The progress notice appears only once the total number of audio files is known.
        if (*total > 0)
          o->aviso("Abrindo da conta: áudio " + std::to_string(passo->load()) + " de " + std::to_string(total->load()),
                   60000);
      });
}

void listarConta(Oficina& of, EstadoServico& s, std::function<void(const Json&, const std::string&)> fim) {
  servico::Cliente* c = &s.cliente;
  noFundo<Json>(
      of, s, [c](const std::atomic<bool>& canc, Trabalho&) { return servico::listar(*c, &canc); },
      [&s, fim](Json& l) {
        s.nuvem = l;
        fim(l, "");
      },
      [fim](const servico::ErroCliente& e) { fim(Json(), e.what()); });
}

void apagarDaConta(Oficina& of, EstadoServico& s, const std::string& id,
                   std::function<void(const Json&, const std::string&)> fim) {
  servico::Cliente* c = &s.cliente;
  Oficina* o = &of;
  noFundo<Json>(
      of, s, [c, id](const std::atomic<bool>& canc, Trabalho&) { return servico::apagar(*c, id, &canc); },
      [o, &s, id, fim](Json& l) {
        s.nuvem = l;
        // Deleting the project that is open clears its cloud id and auto-saves, so the next save
        // does not target the deleted entry.
        if (o->est.p.nuvemId == id) {
          o->est.p.nuvemId.reset();
          o->autoSalvar();
        }
        o->aviso("Apagado da conta.");
        fim(l, "");
      },
      [o, fim](const servico::ErroCliente& e) {
        o->aviso(std::string("Não apaguei: ") + e.what());
        fim(Json(), e.what());
      });
}

}  // namespace velmo::oficina
