// O cliente do serviço contra `velmo servico` em 127.0.0.1: a conta, as regras de
// erro, e o que o modo hostil faz com cada pedido (nada passa do prazo, nada vai a
// outro host).
#include <thread>

#include "ajuda.h"

namespace velmo::servico::teste {
namespace {

class Conta : public ClienteEmTeste {};

// Before any login lerConta reports logado false. criarConta returns the same token the client
// then keeps as its key.
TEST_F(Conta, CriarEntrarLerESair) {
  EXPECT_EQ(cli->lerConta()["logado"], false);
  Json r = cli->criarConta("Ana", "ana@exemplo.com", "senha-boa-123", true);
  ASSERT_TRUE(cli->chave().has_value());
  EXPECT_EQ(r["token"], *cli->chave());
  Json eu = cli->lerConta();
  EXPECT_EQ(eu["modo"], "ok");
  EXPECT_EQ(eu["app"], true);
  EXPECT_EQ(eu["logado"], true);

  cli->sair();
  EXPECT_FALSE(cli->chave().has_value());
  EXPECT_EQ(cli->lerConta()["logado"], false);

  cli->entrarComSenha("ana@exemplo.com", "senha-boa-123");
  EXPECT_EQ(cli->lerConta()["logado"], true);
  // A chave antiga não vale mais depois de sair.
  try {
    // A wrong password still gets an answer from the service, so the error carries a status of at
    // least 400, a non-empty message and semServidor false.
    cli->entrarComSenha("ana@exemplo.com", "errada-errada");
    FAIL();
  } catch (const ErroCliente& e) {
    EXPECT_GE(e.status, 400);
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_FALSE(e.semServidor);
  }
}

TEST_F(Conta, SemServicoFicaOfflineComLogadoPelaChaveGuardada) {
  entrar();
  // Nothing listens on port 1, so every request fails. lerConta then falls back to modo "offline"
  // and takes logado from the stored key alone.
  cli->definirBase("http://127.0.0.1:1");
  Json c = cli->lerConta();
  EXPECT_EQ(c["modo"], "offline");
  EXPECT_EQ(c["logado"], true);
  cli->sair();  // a falha do pedido de sair é ignorada; a chave sai
  EXPECT_EQ(cli->lerConta()["logado"], false);
  // Sem serviço o botão do Google continua visível.
  EXPECT_TRUE(cli->googleLigado());
}

TEST_F(Conta, BaseGuardadaValeParaTodoPedido) {
  auto& h = porHostil(Hostilidade::Nenhuma);
  entrar();
  cli->lerConta();
  listar(*cli);
  EXPECT_EQ(cli->base(), h.url());
  // Three requests, one each for entrar, lerConta and listar, all reached the base that porHostil
  // set.
  EXPECT_EQ(h.pedidos.load(), 3);
}

TEST_F(Conta, CodigoDoAparelhoTerminaQuandoONavegadorAutoriza) {
  entrar("bia@exemplo.com");
  cli->sair();
  std::thread navegador;
  // The callback gets the Google URL and the device code. It starts a thread that does what the
  // browser would: log in with the password cookie and authorize that code while the client keeps
  // polling.
  Json r = cli->entrarComGoogle(
      [&](const std::string& google, const std::string& codigo) {
        EXPECT_NE(google.find(codigo), std::string::npos);
        navegador = std::thread([this, codigo] {
          // O navegador entra com a senha (cookie) e autoriza o código.
          auto login = postar("/api/druna/login", {{"email", "bia@exemplo.com"}, {"password", "senha-boa-123"}});
          ASSERT_TRUE(login);
          std::string cookie = login->get_header_value("Set-Cookie");
          // Only the name=value part before the first ';' is sent back as the Cookie header.
          cookie = cookie.substr(0, cookie.find(';'));
          auto a = cliente().Post("/api/velmo/app/autorizar", {{"Cookie", cookie}}, J{{"codigo", codigo}}.dump(),
                                  "application/json");
          ASSERT_TRUE(a);
          EXPECT_EQ(a->status, 200) << a->body;
        });
      },
      nullptr, 20, 300);
  // The thread is joined before the checks, so its assertions run inside this test.
  navegador.join();
  EXPECT_EQ(r["email"], "bia@exemplo.com");
  EXPECT_EQ(cli->lerConta()["logado"], true);
}

TEST_F(Conta, CodigoDoAparelhoDesisteDepoisDasTentativas) {
  auto& h = porHostil(Hostilidade::Nenhuma);
  try {
    // With an empty callback nobody authorizes the code, so polling runs out and the client throws
    // the timeout message.
    cli->entrarComGoogle({}, nullptr, 5, 7);
    FAIL();
  } catch (const ErroCliente& e) {
    EXPECT_STREQ(e.what(), "O tempo acabou. Tente entrar de novo.");
  }
  EXPECT_EQ(h.pedidos.load(), 1 + 7);  // o código e sete perguntas
}

// A regra de erro dos pedidos JSON, resposta por resposta.
TEST(RegraDeErro, CadaRespostaDaSuaMensagem) {
  // Each case lists the status, content type, body, expected message, expected precisa and
  // expected semServidor. Any non-JSON type means "sem servidor", whatever the status. A JSON type
  // with no usable error gives "erro <status>", even when the body is not JSON or the type has a
  // charset. An "error" field becomes the message, and "precisa" is copied.
  struct Caso {
    int status;
    std::string tipo, corpo, mensagem, precisa;
    bool semServidor;
  } casos[] = {
      {502, "text/html", "<h1>Bad Gateway</h1>", "sem servidor", "", true},
      {200, "text/html", "<h1>oi</h1>", "sem servidor", "", true},
      {302, "text/html", "", "sem servidor", "", true},
      {500, "application/json", "{}", "erro 500", "", false},
      {404, "application/json; charset=utf-8", "não é json", "erro 404", "", false},
      {507, "application/json", R"({"error":"Sem espaço","precisa":"espaco"})", "Sem espaço", "espaco", false},
  };
  for (auto& c : casos) {
    Resposta r;
    r.status = c.status;
    r.tipo = c.tipo;
    r.corpo = c.corpo;
    try {
      lerResposta(r);
      ADD_FAILURE() << c.status;
    } catch (const ErroCliente& e) {
      EXPECT_EQ(e.what(), c.mensagem) << c.status << " " << c.tipo;
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.precisa, c.precisa);
      EXPECT_EQ(e.semServidor, c.semServidor);
    }
  }
  Resposta ok;
  ok.status = 200;
  ok.tipo = "application/json";
  ok.corpo = "{\"a\":";
  // A 200 with an unreadable JSON body is not an error and yields an empty object.
  EXPECT_EQ(lerResposta(ok), Json::object());  // corpo ilegível vale objeto vazio
}

class Hostil : public ClienteEmTeste {};

TEST_F(Hostil, PaginaHtmlERedirecionamentoViramSemServidorSemSairDaBase) {
  entrar();
  // For an HTML page and for a redirect to another host, listar fails as "sem servidor", lerConta
  // turns offline, Google stays available, and noOutroHost stays 0, so the redirect was never
  // followed.
  for (auto h : {Hostilidade::PaginaHtml, Hostilidade::RedirecionaOutroHost}) {
    auto& in = porHostil(h);
    try {
      listar(*cli);
      ADD_FAILURE();
    } catch (const ErroCliente& e) {
      EXPECT_STREQ(e.what(), "sem servidor");
      EXPECT_TRUE(e.semServidor);
    }
    EXPECT_EQ(cli->lerConta()["modo"], "offline");
    EXPECT_TRUE(cli->googleLigado());
    EXPECT_EQ(in.noOutroHost.load(), 0);
  }
}

TEST_F(Hostil, CorpoLentoParaNoPrazoECancelarParaNaHora) {
  entrar();
  porHostil(Hostilidade::CorpoLento);
  // With a 1200 ms deadline the slow body must fail as FalhaRede::Prazo well under 3000 ms.
  cli->prazoMs = 1200;
  auto t0 = std::chrono::steady_clock::now();
  try {
    listar(*cli);
    ADD_FAILURE();
  } catch (const ErroCliente& e) {
    EXPECT_EQ(e.rede, FalhaRede::Prazo);
    EXPECT_STREQ(e.what(), "o serviço demorou demais para responder");
  }
  EXPECT_LT(msDesde(t0), 3000);

  // The deadline is now far off, so only the flag, set after 300 ms, can end the request, and it
  // must end as Cancelado before 2500 ms.
  cli->prazoMs = 60000;
  std::atomic<bool> cancelar{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelar = true;
  });
  t0 = std::chrono::steady_clock::now();
  try {
    listar(*cli, &cancelar);
    ADD_FAILURE();
  } catch (const ErroCliente& e) {
    EXPECT_EQ(e.rede, FalhaRede::Cancelado);
  }
  t.join();
  EXPECT_LT(msDesde(t0), 2500);
}

TEST_F(Hostil, JsonCortadoValeObjetoVazio) {
  entrar();
  porHostil(Hostilidade::JsonCortado);
  // A cut JSON answer still counts as a service reply, so modo stays "ok". The empty object simply
  // has no "logado".
  Json c = cli->lerConta();
  EXPECT_EQ(c["modo"], "ok");
  EXPECT_FALSE(c.contains("logado"));
}

TEST(CaminhoFora, SoCaminhosDaBase) {
  LocalNaMemoria l;
  Cliente c(l);
  c.definirBase("http://127.0.0.1:1");
  // Each of these paths (an '@'-prefixed one, an empty one, and a full URL to another host) must
  // end in ErroCliente.
  for (std::string u : {"@127.0.0.2/x", "", "http://outro/x"}) EXPECT_THROW(c.chamar(u), ErroCliente) << u;
}

}  // namespace
}  // namespace velmo::servico::teste
