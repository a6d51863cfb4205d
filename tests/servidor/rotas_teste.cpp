// Cada rota do serviço por HTTP de verdade em 127.0.0.1: conta, nuvem em
// pedaços, projetos, sons, e os casos de segurança (sem token, conta alheia,
// senha no freio, corpo grande, caminhos que tentam sair da pasta, JSON ruim).
#include <fstream>
#include <regex>

#include "ajuda.h"

namespace velmo::servidor::teste {
namespace {

// Same value given to the service in configurar, so the chunk counts computed in these tests match
// the service's.
constexpr uint64_t PEDACO = 64 * 1024;

class Rotas : public ServicoEmTeste {
 protected:
  // Sets the chunk size, a per-account limit of 1 << 20 = 1048576 bytes, and three wrong passwords
  // before the lockout.
  void configurar(Configuracao& c) override {
    c.pedaco = PEDACO;
    c.limiteConta = 1u << 20;
    c.maxFalhasEmail = 3;
  }

  // Each byte depends on its index and on semente, so different seeds give different contents and
  // SHA-256 names. Example: byte 256 is semente + 7936 + 1, truncated to a char.
  static std::string bytes(size_t n, char semente) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(semente + i * 31 + (i >> 8));
    return s;
  }

  // Counts regular files under arquivos only, which lets tests check that partial or rejected
  // uploads left nothing there.
  size_t arquivosNoDisco() {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dados / "arquivos"))
      if (e.is_regular_file()) ++n;
    return n;
  }
};

TEST_F(Rotas, ContaPeloAppEntraSaiEDizQuemE) {
  // Without credentials, /eu still answers 200 with logado false rather than 401.
  auto r = cliente().Get("/api/velmo/eu?produto=daw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r)["logado"], false);

  std::string token = contaNova("ana@exemplo.com");
  // A token has 64 characters.
  ASSERT_EQ(token.size(), 64u);
  r = cliente().Get("/api/velmo/eu?produto=daw", com(token));
  EXPECT_EQ(json(r)["logado"], true);
  EXPECT_EQ(json(r)["email"], "ana@exemplo.com");

  // O mesmo e-mail (outra caixa) não cria segunda conta.
  r = postar("/api/velmo/app/criar",
             {{"name", "X"}, {"email", "ANA@exemplo.com"}, {"password", "outra-senha-1"}, {"consent", true}});
  // Duplicate e-mails are compared case-insensitively and rejected with 409.
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json(r)["error"], "Esse e-mail já tem conta na Velmo. Entre com a senha ou com o Google.");

  // A second login gets a different token, and both stay valid until one of them logs out.
  r = postar("/api/velmo/app/entrar", {{"email", "ana@exemplo.com"}, {"password", "senha-boa-123"}, {"aparelho", "Linux"}});
  ASSERT_EQ(r->status, 200);
  std::string outro = json(r)["token"];
  EXPECT_NE(outro, token);

  // Logging out revokes only the token that was used; the other one still reads as logged in.
  r = postar("/api/velmo/app/sair", J::object(), token);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(cliente().Get("/api/velmo/eu", com(token)))["logado"], false);
  EXPECT_EQ(json(cliente().Get("/api/velmo/eu", com(outro)))["logado"], true);
}

// Each invalid field gets 400 with its own message. An e-mail sent as a number gets the same
// message as a malformed one.
TEST_F(Rotas, CriarContaRecusaDadosRuins) {
  struct Caso {
    J corpo;
    const char* erro;
  } casos[] = {
      {{{"name", "A"}, {"email", "sem-arroba"}, {"password", "senha-boa-123"}, {"consent", true}}, "Informe um e-mail válido."},
      {{{"name", "A"}, {"email", "a@b.c"}, {"password", "curta"}, {"consent", true}},
       "A senha precisa de pelo menos 8 caracteres."},
      {{{"name", "A"}, {"email", "a@b.c"}, {"password", "senha-boa-123"}, {"consent", false}},
       "Aceite os termos de uso e a política de privacidade para criar a conta."},
      {{{"name", "A"}, {"email", 5}, {"password", "senha-boa-123"}, {"consent", true}}, "Informe um e-mail válido."},
  };
  for (const auto& c : casos) {
    auto r = postar("/api/velmo/app/criar", c.corpo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.corpo.dump();
    EXPECT_EQ(json(r)["error"], c.erro);
  }
  // An account that was never created gets the generic wrong-credentials message, not one saying
  // the e-mail is unknown.
  EXPECT_EQ(json(postar("/api/velmo/app/entrar", {{"email", "a@b.c"}, {"password", "senha-boa-123"}}))["error"],
            "E-mail ou senha incorretos.");
}

TEST_F(Rotas, SiteEntraComCookieHttpOnlySameSite) {
  auto r = postar("/api/druna/signup", {{"name", "Caio"}, {"email", "caio@exemplo.com"}, {"password", "senha-boa-123"}, {"consent", true}});
  ASSERT_EQ(r->status, 200);
  std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // sem TLS na frente

  // A repeated signup answers 200 with jaExiste and sets no cookie, so a different password never
  // logs anyone in.
  r = postar("/api/druna/signup", {{"name", "Caio"}, {"email", "caio@exemplo.com"}, {"password", "outra-senha-1"}, {"consent", true}});
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json(r)["jaExiste"], true);
  EXPECT_FALSE(r->has_header("Set-Cookie"));

  // With X-Forwarded-Proto set to https, the cookie gains the Secure flag.
  httplib::Headers tls = {{"X-Forwarded-Proto", "https"}};
  r = cliente().Post("/api/druna/login", tls, J{{"email", "caio@exemplo.com"}, {"password", "senha-boa-123"}}.dump(),
                     "application/json");
  ASSERT_EQ(r->status, 200);
  cookie = r->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; Secure"), std::string::npos);
  // The cookie value is everything before the first ';', that is name=value, which is what a
  // browser sends back.
  std::string valor = cookie.substr(0, cookie.find(';'));
  auto eu = cliente().Get("/api/velmo/eu", {{"Cookie", valor}});
  EXPECT_EQ(json(eu)["logado"], true);

  r = cliente().Post("/api/druna/logout", {{"Cookie", valor}}, "{}", "application/json");
  EXPECT_EQ(r->status, 200);
  // Logout expires the cookie with Max-Age=0 and also ends the session on the server, since
  // replaying the old value now reads logged out.
  EXPECT_NE(r->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(json(cliente().Get("/api/velmo/eu", {{"Cookie", valor}}))["logado"], false);

  auto config = cliente().Get("/api/druna/config");
  // Google login is reported as disabled.
  EXPECT_EQ(json(config)["googleLoginEnabled"], false);
  // Sem Google neste serviço: a rota responde com um erro que a pessoa entende.
  auto google = cliente().Get("/api/druna/oauth/google/start?volta=%2Fdaw");
  EXPECT_EQ(google->status, 501);
  EXPECT_TRUE(json(google).contains("error"));
}

TEST_F(Rotas, CodigoDeAparelhoDoPedidoAoToken) {
  std::string token = contaNova("dani@exemplo.com");
  // The reply carries a code, a secret, and a link containing /conectar?codigo= followed by that
  // code.
  auto cod = json(postar("/api/velmo/app/codigo", J::object()));
  std::string codigo = cod["codigo"], segredo = cod["segredo"];
  EXPECT_NE(cod["google"].get<std::string>().find("/conectar?codigo=" + codigo), std::string::npos);

  // Polling before authorization answers 200 with no token, so the app keeps waiting instead of
  // treating it as an error.
  auto espera = postar("/api/velmo/app/token", {{"segredo", segredo}, {"aparelho", "x"}});
  EXPECT_EQ(espera->status, 200);
  EXPECT_FALSE(json(espera).contains("token"));

  // O token do app não autoriza; só a sessão do navegador.
  auto r = postar("/api/velmo/app/autorizar", {{"codigo", codigo}}, token);
  EXPECT_EQ(r->status, 401);
  auto login = postar("/api/druna/login", {{"email", "dani@exemplo.com"}, {"password", "senha-boa-123"}});
  std::string cookie = login->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  // An unknown code answers 404 with an error.
  r = cliente().Post("/api/velmo/app/autorizar", {{"Cookie", cookie}}, J{{"codigo", "ZZZZ-ZZZZ"}}.dump(), "application/json");
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(json(r).contains("error"));
  r = cliente().Post("/api/velmo/app/autorizar", {{"Cookie", cookie}}, J{{"codigo", codigo}}.dump(), "application/json");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(json(r)["email"], "dani@exemplo.com");

  // Once a browser session has authorized the code, the secret redeems a token for the same
  // account.
  auto t = json(postar("/api/velmo/app/token", {{"segredo", segredo}, {"aparelho", "x"}}));
  ASSERT_TRUE(t.contains("token"));
  EXPECT_EQ(t["email"], "dani@exemplo.com");
  EXPECT_EQ(json(cliente().Get("/api/velmo/eu", com(t["token"])))["logado"], true);
  // A second redeem gets 410, and so does an unknown 64-character secret, so the two cases cannot
  // be told apart.
  EXPECT_EQ(postar("/api/velmo/app/token", {{"segredo", segredo}})->status, 410);
  EXPECT_EQ(postar("/api/velmo/app/token", {{"segredo", std::string(64, 'a')}})->status, 410);
}

TEST_F(Rotas, SenhaErradaCaiNoFreioMesmoDepoisComASenhaCerta) {
  contaNova("eva@exemplo.com");
  // maxFalhasEmail is 3: three wrong passwords each get 401, and the fourth attempt gets 429 and
  // no token even with the right password.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(postar("/api/velmo/app/entrar", {{"email", "eva@exemplo.com"}, {"password", "chute-" + std::to_string(i)}})->status, 401);
  auto r = postar("/api/velmo/app/entrar", {{"email", "eva@exemplo.com"}, {"password", "senha-boa-123"}});
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(json(r).contains("token"));
  // O freio vale para o site também, e não prende outra conta.
  EXPECT_EQ(postar("/api/druna/login", {{"email", "EVA@exemplo.com"}, {"password", "senha-boa-123"}})->status, 429);
  contaNova("fabio@exemplo.com");
  EXPECT_EQ(postar("/api/druna/login", {{"email", "fabio@exemplo.com"}, {"password", "senha-boa-123"}})->status, 200);
}

TEST_F(Rotas, NuvemSalvaEmPedacosAbreEApaga) {
  std::string token = contaNova("gil@exemplo.com");
  // 2.5 × 65536 = 163840 bytes, split into chunks of 65536, 65536 and 32768.
  std::string amostra = bytes(PEDACO * 2 + PEDACO / 2, 'a');  // três pedaços
  std::string texto = R"({"nome":"Música","bpm":124})";
  std::string shaA = sha256Hex(amostra), shaT = sha256Hex(texto);

  // shaA is listed twice but reported once, in order of first appearance, and the reply also
  // states the chunk size.
  auto f = json(postar("/api/daw/nuvem/faltam", {{"shas", {shaT, shaA, shaA}}}, token));
  EXPECT_EQ(f["faltam"], J({shaT, shaA}));
  EXPECT_EQ(f["pedaco"], PEDACO);

  // Sem os arquivos o projeto não é guardado, e a resposta diz o que falta.
  auto r = salvarProjeto(token, "n1", shaT, {shaA});
  // Saving a project that references missing files is refused with 409, and both hashes come back
  // as missing.
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(json(r)["faltam"], J({shaT, shaA}));

  // Dois pedaços de três: o arquivo ainda não existe para ninguém.
  for (int i = 0; i < 2; ++i) {
    // total and tamanho must agree: ceil(163840 / 65536) = 3.
    auto p = cliente().Put(("/api/daw/nuvem/pedaco/" + shaA + "/" + std::to_string(i) + "?total=3&tamanho=" +
                            std::to_string(amostra.size())).c_str(),
                           com(token), amostra.substr(i * PEDACO, PEDACO), "application/octet-stream");
    ASSERT_EQ(p->status, 200) << p->body;
    EXPECT_EQ(json(p)["completo"], false);
  }
  // A file with only two of its three chunks can neither be downloaded nor be seen under arquivos.
  EXPECT_EQ(cliente().Get(("/api/daw/nuvem/arquivo/" + shaA).c_str(), com(token))->status, 404);
  EXPECT_EQ(arquivosNoDisco(), 0u);
  // The last chunk is the remaining 32768 bytes, and it completes the file.
  auto p = cliente().Put(("/api/daw/nuvem/pedaco/" + shaA + "/2?total=3&tamanho=" + std::to_string(amostra.size())).c_str(),
                         com(token), amostra.substr(2 * PEDACO), "application/octet-stream");
  EXPECT_EQ(json(p)["completo"], true);
  EXPECT_EQ(enviar(token, texto, PEDACO), 200);
  EXPECT_EQ(json(postar("/api/daw/nuvem/faltam", {{"shas", {shaT, shaA}}}, token))["faltam"], J::array());

  r = salvarProjeto(token, "n1", shaT, {shaA});
  ASSERT_EQ(r->status, 200) << r->body;
  auto lista = json(r);
  ASSERT_EQ(lista["projetos"].size(), 1u);
  EXPECT_EQ(lista["projetos"][0]["id"], "n1");
  EXPECT_EQ(lista["projetos"][0]["nome"], "Música");
  // bytes and usado are 163840 plus the text's size, and limite echoes the configured 1 MiB.
  EXPECT_EQ(lista["projetos"][0]["bytes"], amostra.size() + texto.size());
  EXPECT_EQ(lista["usado"], amostra.size() + texto.size());
  EXPECT_EQ(lista["limite"], 1u << 20);
  // The update time is formatted as "YYYY-MM-DD HH:MM:SS".
  EXPECT_TRUE(std::regex_match(lista["projetos"][0]["atualizado"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // Listing the cloud returns exactly what the save returned.
  EXPECT_EQ(json(cliente().Get("/api/daw/nuvem", com(token))), lista);

  auto guardado = json(cliente().Get("/api/daw/nuvem/projeto/n1", com(token)));
  EXPECT_EQ(guardado["id"], "n1");
  EXPECT_EQ(guardado["projeto"], shaT);
  EXPECT_EQ(guardado["amostras"][0]["sha"], shaA);
  auto baixado = cliente().Get(("/api/daw/nuvem/arquivo/" + shaA).c_str(), com(token));
  ASSERT_EQ(baixado->status, 200);
  EXPECT_EQ(baixado->body, amostra);

  // Salvar de novo com outro texto solta o texto antigo (e o espaço dele).
  std::string texto2 = R"({"nome":"Música","bpm":126})";
  ASSERT_EQ(enviar(token, texto2, PEDACO), 200);
  lista = json(salvarProjeto(token, "n1", sha256Hex(texto2), {shaA}));
  // usado is now the sample plus the new text. The old text's file is gone, leaving 2 files on
  // disk.
  EXPECT_EQ(lista["usado"], amostra.size() + texto2.size());
  EXPECT_EQ(arquivosNoDisco(), 2u);

  // Deleting the only project empties the list, brings usado to 0, and removes both files.
  lista = json(cliente().Delete("/api/daw/nuvem/projeto/n1", com(token)));
  EXPECT_EQ(lista["projetos"], J::array());
  EXPECT_EQ(lista["usado"], 0);
  EXPECT_EQ(arquivosNoDisco(), 0u);
  // Deleting a project that is already gone answers 404.
  EXPECT_EQ(cliente().Delete("/api/daw/nuvem/projeto/n1", com(token))->status, 404);
}

TEST_F(Rotas, PedacoComBytesQueNaoBatemComONomeERecusado) {
  std::string token = contaNova("hugo@exemplo.com");
  std::string certo = bytes(1000, 'x');
  std::string sha = sha256Hex(certo);
  std::string errado = certo;
  // Flipping one bit at index 10 keeps the length but changes the hash.
  errado[10] ^= 1;
  auto r = cliente().Put(("/api/daw/nuvem/pedaco/" + sha + "/0?total=1&tamanho=1000").c_str(), com(token), errado,
                         "application/octet-stream");
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(json(r).contains("error"));
  EXPECT_EQ(arquivosNoDisco(), 0u);
  // Nothing is stored, and the hash is still reported as missing.
  EXPECT_EQ(json(postar("/api/daw/nuvem/faltam", {{"shas", {sha}}}, token))["faltam"], J({sha}));

  // Tamanho, total e índice que não combinam com o pedaço do serviço.
  struct Caso {
    std::string rota;
    std::string corpo;
  } casos[] = {
      {"/0?total=2&tamanho=1000", certo},
      {"/1?total=1&tamanho=1000", certo},
      {"/0?total=1&tamanho=999", certo},
      {"/0?total=1", certo},
      {"/x?total=1&tamanho=1000", certo},
      {"/0?total=1&tamanho=1000", certo.substr(0, 500)},
  };
  // Each case breaks one rule. 1000 bytes fit in one 64 KiB chunk, so total must be 1. Index 1 is
  // out of range when total is 1. The declared 999 bytes disagree with the 1000 sent. tamanho is
  // absent. The index is not a number. A 500-byte body cannot be the only chunk of a 1000-byte
  // file.
  for (const auto& c : casos) {
    r = cliente().Put(("/api/daw/nuvem/pedaco/" + sha + c.rota).c_str(), com(token), c.corpo, "application/octet-stream");
    EXPECT_EQ(r->status, 400) << c.rota;
    EXPECT_TRUE(json(r).contains("error")) << c.rota;
  }
  // A hash that is not 64 hex characters is rejected.
  EXPECT_EQ(cliente().Put("/api/daw/nuvem/pedaco/xyz/0?total=1&tamanho=3", com(token), "abc", "application/octet-stream")->status, 400);
  // After all those rejections the same bytes still upload cleanly, so none of them left state in
  // the way.
  EXPECT_EQ(enviar(token, certo, PEDACO), 200);
}

TEST_F(Rotas, EspacoDaContaAcaba) {
  std::string token = contaNova("iara@exemplo.com");
  // 900 KiB = 921600 bytes, which fits inside the 1024 KiB limit.
  std::string grande = bytes(900 * 1024, 'g');
  EXPECT_EQ(enviar(token, grande, PEDACO), 200);
  std::string outro = bytes(200 * 1024, 'h');
  auto sha = sha256Hex(outro);
  // Another 200 KiB would bring the total to 1100 KiB, over 1024 KiB. The declared tamanho lets
  // the first chunk be refused with 413; 204800 / 65536 rounds up to 4 chunks.
  auto r = cliente().Put(("/api/daw/nuvem/pedaco/" + sha + "/0?total=4&tamanho=" + std::to_string(outro.size())).c_str(),
                         com(token), outro.substr(0, PEDACO), "application/octet-stream");
  EXPECT_EQ(r->status, 413);
  // precisa "espaco" tells the client that the refusal is about storage space.
  EXPECT_EQ(json(r)["precisa"], "espaco");
}

TEST_F(Rotas, SemTokenOuComTokenErradoDa401ENadaMuda) {
  std::string token = contaNova("joao@exemplo.com");
  std::string texto = "projeto";
  std::string sha = sha256Hex(texto);
  ASSERT_EQ(enviar(token, texto, PEDACO), 200);
  ASSERT_EQ(salvarProjeto(token, "n1", sha)->status, 200);
  auto antes = json(cliente().Get("/api/daw/nuvem", com(token)));
  std::string novo = "bytes novos";
  std::string shaNovo = sha256Hex(novo);

  // Four bad credentials: none, 64 zeros (the right length), the real token with its last
  // character changed, and a short string.
  for (std::string t : {std::string(), std::string(64, '0'), token.substr(0, 63) + "x", std::string("curto")}) {
    // An empty t sends no Authorization header at all.
    httplib::Headers h = t.empty() ? httplib::Headers{} : com(t);
    auto c = cliente();
    std::vector<std::pair<std::string, httplib::Result>> rs;
    rs.emplace_back("GET nuvem", c.Get("/api/daw/nuvem", h));
    rs.emplace_back("DELETE", c.Delete("/api/daw/nuvem/projeto/n1", h));
    rs.emplace_back("faltam", c.Post("/api/daw/nuvem/faltam", h, J{{"shas", {sha}}}.dump(), "application/json"));
    rs.emplace_back("pedaco", c.Put(("/api/daw/nuvem/pedaco/" + shaNovo + "/0?total=1&tamanho=11").c_str(), h, novo,
                                    "application/octet-stream"));
    rs.emplace_back("PUT projeto", c.Put("/api/daw/nuvem/projeto/n1", h,
                                         J{{"nome", "X"}, {"bpm", 1}, {"projeto", sha}, {"amostras", J::array()}}.dump(),
                                         "application/json"));
    rs.emplace_back("GET projeto", c.Get("/api/daw/nuvem/projeto/n1", h));
    rs.emplace_back("arquivo", c.Get(("/api/daw/nuvem/arquivo/" + sha).c_str(), h));
    rs.emplace_back("assistente", c.Post("/api/daw/assistente", h, J{{"pedido", "mais reverb"}, {"projeto", J::object()}}.dump(),
                                         "application/json"));
    for (auto& [nome, r] : rs) {
      ASSERT_TRUE(r) << nome;
      // Every route, the assistant included, must answer 401 with precisa "entrar".
      EXPECT_EQ(r->status, 401) << nome << " com token '" << t << "'";
      EXPECT_EQ(json(r)["precisa"], "entrar") << nome;
    }
  }
  // The project list is unchanged, and only the one earlier file is on disk.
  EXPECT_EQ(json(cliente().Get("/api/daw/nuvem", com(token))), antes);
  EXPECT_EQ(arquivosNoDisco(), 1u);
  // The whole data folder is scanned, so even a temporary chunk file named after shaNovo would be
  // found.
  for (auto& e : fs::recursive_directory_iterator(dados))
    EXPECT_EQ(e.path().filename().string().find(shaNovo), std::string::npos) << "pedaço recusado escrito: " << e.path();
}

TEST_F(Rotas, UmaContaNuncaAlcancaProjetosEArquivosDeOutra) {
  std::string ana = contaNova("ana@exemplo.com"), beto = contaNova("beto@exemplo.com");
  std::string texto = "projeto da ana", amostra = bytes(5000, 'k');
  ASSERT_EQ(enviar(ana, texto, PEDACO), 200);
  ASSERT_EQ(enviar(ana, amostra, PEDACO), 200);
  ASSERT_EQ(salvarProjeto(ana, "n1", sha256Hex(texto), {sha256Hex(amostra)})->status, 200);

  // A second account sees an empty list and gets 404 for the first account's project, file and
  // delete.
  EXPECT_EQ(json(cliente().Get("/api/daw/nuvem", com(beto)))["projetos"], J::array());
  EXPECT_EQ(cliente().Get("/api/daw/nuvem/projeto/n1", com(beto))->status, 404);
  EXPECT_EQ(cliente().Get(("/api/daw/nuvem/arquivo/" + sha256Hex(amostra)).c_str(), com(beto))->status, 404);
  EXPECT_EQ(cliente().Delete("/api/daw/nuvem/projeto/n1", com(beto))->status, 404);
  // Nem saber se o arquivo existe: para Beto ele falta.
  EXPECT_EQ(json(postar("/api/daw/nuvem/faltam", {{"shas", {sha256Hex(amostra)}}}, beto))["faltam"].size(), 1u);
  // Nem guardar um projeto apontando para os arquivos dela.
  EXPECT_EQ(salvarProjeto(beto, "n9", sha256Hex(texto), {sha256Hex(amostra)})->status, 409);
  // O mesmo id de projeto em outra conta é outro projeto.
  std::string textoB = "projeto do beto";
  ASSERT_EQ(enviar(beto, textoB, PEDACO), 200);
  ASSERT_EQ(salvarProjeto(beto, "n1", sha256Hex(textoB))->status, 200);
  // The first account's n1 still points at its own text after the second account saves an n1 of
  // its own.
  EXPECT_EQ(json(cliente().Get("/api/daw/nuvem/projeto/n1", com(ana)))["projeto"], sha256Hex(texto));

  // Beto envia a mesma amostra e depois apaga: o arquivo de Ana continua.
  ASSERT_EQ(enviar(beto, amostra, PEDACO), 200);
  ASSERT_EQ(salvarProjeto(beto, "n2", sha256Hex(textoB), {sha256Hex(amostra)})->status, 200);
  ASSERT_EQ(cliente().Delete("/api/daw/nuvem/projeto/n2", com(beto))->status, 200);
  // The second account's delete does not remove the first account's access to the shared bytes.
  auto r = cliente().Get(("/api/daw/nuvem/arquivo/" + sha256Hex(amostra)).c_str(), com(ana));
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, amostra);
  EXPECT_EQ(json(cliente().Get("/api/daw/nuvem", com(ana)))["projetos"].size(), 1u);
}

TEST_F(Rotas, CorpoGrandeDemaisERecusadoSemSerLido) {
  std::string token = contaNova("lia@exemplo.com");
  // 64 'a' characters make a well-formed hash that is never uploaded.
  std::string sha(64, 'a');
  // Só os cabeçalhos vão: a resposta chega sem o serviço esperar o corpo.
  struct Caso {
    std::string pedido;
  } casos[] = {
      {"PUT /api/daw/nuvem/pedaco/" + sha + "/0?total=1&tamanho=2147483648 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
       token + "\r\nContent-Length: 2147483648\r\n\r\n"},
      {"PUT /api/daw/nuvem/pedaco/" + sha + "/0?total=1&tamanho=70000 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
       "\r\nContent-Length: " + std::to_string(PEDACO + 1) + "\r\n\r\n"},
      {"POST /api/velmo/app/entrar HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n"},
      {"POST /api/daw/assistente HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
  };
  // Cases: 2^31 = 2147483648 bytes; 65537 bytes, one more than a chunk; a 2 GiB login body; and a
  // length that overflows a 64-bit integer. Each must get 413 with a JSON error in under 2000 ms,
  // sending headers only.
  for (const auto& c : casos) {
    auto inicio = std::chrono::steady_clock::now();
    std::string r = bruto(porta, c.pedido, 3000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
    EXPECT_EQ(statusDe(r), 413) << c.pedido.substr(0, 60) << "\n" << r;
    EXPECT_NE(r.find("\"error\""), std::string::npos);
    EXPECT_LT(ms, 2000) << "o serviço esperou o corpo";
  }
  // Corpo em pedaços (chunked) não tem tamanho para conferir antes: recusado.
  std::string r = bruto(porta, "PUT /api/daw/nuvem/pedaco/" + sha + "/0?total=1&tamanho=3 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                   token + "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  // A chunked body has no declared length, so it gets 411, and nothing reaches the disk.
  EXPECT_EQ(statusDe(r), 411);
  EXPECT_EQ(arquivosNoDisco(), 0u);
}

TEST_F(Rotas, CaminhosQueTentamSairDaPastaNaoSaem) {
  // Builds the sounds folder with one kick, an index, and a symlink named atalho that points back
  // at the data folder holding the database file.
  fs::create_directories(dados / "sons" / "kicks");
  std::ofstream(dados / "sons" / "kicks" / "Kick 1.wav") << "RIFF";
  std::ofstream(dados / "sons" / "biblioteca.json") << R"({"categorias":{},"sons":[]})";
  fs::create_directory_symlink(dados, dados / "sons" / "atalho");
  std::string token = contaNova("mia@exemplo.com");
  // Targets: plain and nested "..", percent-encoded dots and slashes in both letter cases, an
  // encoded backslash, an encoded NUL before an extra extension, the symlink, a double slash, a
  // dotfile, and the same tricks on the project and file routes.
  const char* alvos[] = {
      "/daw-sons/../velmo.db",
      "/daw-sons/kicks/../../velmo.db",
      "/daw-sons/%2e%2e/velmo.db",
      "/daw-sons/..%2fvelmo.db",
      "/daw-sons/..%2Fvelmo.db",
      "/daw-sons/kicks%2f..%2f..%2fvelmo.db",
      "/daw-sons/..%5cvelmo.db",
      "/daw-sons/kicks/Kick%201.wav%00.json",
      "/daw-sons/atalho/velmo.db",
      "/daw-sons//etc/passwd",
      "/daw-sons/.hidden",
      "/api/daw/nuvem/projeto/..%2f..%2fvelmo.db",
      "/api/daw/nuvem/projeto/../../velmo.db",
      "/api/daw/nuvem/projeto/n1%00",
      "/api/daw/nuvem/arquivo/..%2f..%2fvelmo.db",
      "/api/daw/nuvem/arquivo/../velmo.db",
  };
  for (const char* alvo : alvos) {
    std::string r = bruto(porta, std::string("GET ") + alvo + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                     "\r\nConnection: close\r\n\r\n");
    int st = statusDe(r);
    EXPECT_TRUE(st == 400 || st == 404) << alvo << " → " << st;
    // "SQLite format" opens every SQLite database file, so finding it in a reply would mean the
    // database was served.
    EXPECT_EQ(r.find("SQLite format"), std::string::npos) << alvo;
    EXPECT_NE(r.find("\"error\""), std::string::npos) << alvo;
  }
  // The legitimate file is still served: %20 decodes to a space, and the content type is
  // audio/wav.
  auto ok = cliente().Get("/daw-sons/kicks/Kick%201.wav");
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "RIFF");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "audio/wav");
  auto indice = cliente().Get("/daw-sons/biblioteca.json");
  ASSERT_EQ(indice->status, 200);
  EXPECT_EQ(json(indice)["sons"], J::array());
  EXPECT_EQ(cliente().Get("/daw-sons/kicks/nao-existe.wav")->status, 404);
}

TEST_F(Rotas, JsonRuimDa400ComError) {
  std::string token = contaNova("nina@exemplo.com");
  // Eight POST routes times five bad bodies: a broken object, an array, a bare string, a truncated
  // object, and a misspelled null.
  const char* rotas[] = {"/api/velmo/app/entrar",  "/api/velmo/app/criar",  "/api/velmo/app/codigo", "/api/velmo/app/token",
                         "/api/druna/login",       "/api/druna/signup",     "/api/daw/assistente",   "/api/daw/nuvem/faltam"};
  const char* corpos[] = {"{bad", "[1,2]", "\"texto\"", "{\"a\":", "nul"};
  for (const char* rota : rotas)
    for (const char* corpo : corpos) {
      auto r = cliente().Post(rota, com(token), corpo, "application/json");
      ASSERT_TRUE(r) << rota;
      EXPECT_EQ(r->status, 400) << rota << " " << corpo;
      EXPECT_TRUE(json(r).contains("error")) << rota << " " << corpo << " → " << r->body;
    }
  auto r = cliente().Put("/api/daw/nuvem/projeto/n1", com(token), "{bad", "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(json(r).contains("error"));
  // Campos de tipo errado também são 400 com `error`.
  r = postar("/api/daw/nuvem/faltam", {{"shas", "nao-e-lista"}}, token);
  EXPECT_EQ(r->status, 400);
  // Each entry in shas must be a 64-character hash, so "abc" is refused.
  r = postar("/api/daw/nuvem/faltam", {{"shas", {"abc"}}}, token);
  EXPECT_EQ(r->status, 400);
  // pedido must be a string; a number is refused.
  r = postar("/api/daw/assistente", {{"pedido", 3}, {"projeto", J::object()}}, token);
  EXPECT_EQ(r->status, 400);
  // A body whose projeto is not a valid hash and that has no other fields is refused.
  r = cliente().Put("/api/daw/nuvem/projeto/n1", com(token), J{{"projeto", "123"}}.dump(), "application/json");
  EXPECT_EQ(r->status, 400);
  // Unknown routes answer 404 with a JSON error as well.
  r = cliente().Get("/api/nao/existe");
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(json(r).contains("error"));
}

TEST_F(Rotas, AssistenteRespondeTextoEAcoes) {
  std::string token = contaNova("olga@exemplo.com");
  // This project has a drum track and no bass, and its Drop starts at bar 17.
  J projeto = {{"bpm", 124},
               {"tom", {{"raiz", 9}, {"modo", "menor"}}},
               {"compassos", 32},
               {"secoes", {{{"nome", "Intro"}, {"compasso_inicio", 1}, {"compassos", 8}},
                           {{"nome", "Drop"}, {"compasso_inicio", 17}, {"compassos", 16}}}},
               {"faixas", {{{"id", "f1"}, {"nome", "Bateria"}, {"tipo", "bateria"}}}}};
  auto r = postar("/api/daw/assistente", {{"pedido", "Faz um baixo rolando no drop"}, {"projeto", projeto}}, token);
  ASSERT_EQ(r->status, 200);
  auto j = json(r);
  EXPECT_TRUE(j["texto"].is_string());
  // With no bass track, the reply creates one and then adds notes starting at the Drop's bar 17.
  ASSERT_EQ(j["acoes"].size(), 2u);
  EXPECT_EQ(j["acoes"][0]["tipo"], "nova_faixa");
  EXPECT_EQ(j["acoes"][1]["tipo"], "notas");
  EXPECT_EQ(j["acoes"][1]["compasso_inicio"], 17);
}

}  // namespace
}  // namespace velmo::servidor::teste
