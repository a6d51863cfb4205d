/*
 * Holds the static HTML page and script that let a browser session approve an app by its short
 * code. The page is a shell whose texts the script fills in. The script tries the authorization at
 * once and shows the e-mail and password form only when the server answers 401; after a successful
 * login it tries the authorization again. The script is served from /conectar.js instead of
 * inline, as the script-src 'self' policy on that route requires.
 */
#include "servidor/pagina_conectar.h"

namespace velmo::servidor {

// O texto que vem do servidor entra sempre por textContent, nunca como HTML.
const char* const PAGINA_CONECTAR = R"HTML(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Conectar o app · Velmo DAW</title>
<style>
  :root { color-scheme: dark; }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #0d0f14; color: #e8eaf0; font: 16px/1.5 system-ui, sans-serif; }
  .cartao { box-sizing: border-box; width: 100%; max-width: 420px; margin: 16px; padding: 28px;
            background: #181b23; border: 1px solid #2a2f3a; border-radius: 14px; }
  .marca { font-weight: 700; letter-spacing: .04em; color: #9aa3b5; font-size: 13px; text-transform: uppercase; }
  h1 { font-size: 22px; margin: 8px 0 12px; }
  p { margin: 8px 0; }
  code { font-family: ui-monospace, monospace; background: #0d0f14; padding: 2px 6px; border-radius: 6px; }
  label { display: block; margin: 12px 0 4px; font-size: 14px; color: #b9c0cf; }
  input { box-sizing: border-box; width: 100%; padding: 10px; border-radius: 8px; border: 1px solid #2a2f3a;
          background: #0d0f14; color: inherit; font: inherit; }
  button, .google { display: block; box-sizing: border-box; width: 100%; margin-top: 16px; padding: 11px;
           border: 0; border-radius: 8px; font: inherit; font-weight: 600; cursor: pointer; text-align: center; }
  button { background: #6c5cff; color: white; }
  button:disabled { opacity: .6; cursor: default; }
  .google { background: #e8eaf0; color: #111; text-decoration: none; }
  .erro { color: #ff7a7a; min-height: 1.5em; }
  [hidden] { display: none !important; }
</style>
</head>
<body>
<main class="cartao">
  <div class="marca" id="marca">Velmo DAW</div>
  <h1 id="titulo">Carregando…</h1>
  <div id="corpo"></div>
  <section id="entrar" hidden>
    <p>Código do app: <code id="codigo"></code></p>
    <a class="google" id="google" hidden>Continuar com o Google</a>
    <form id="form">
      <label for="email">E-mail</label>
      <input id="email" name="email" type="email" autocomplete="email" required>
      <label for="senha">Senha</label>
      <input id="senha" name="senha" type="password" autocomplete="current-password" required>
      <button id="enviar" type="submit">Entrar com e-mail e senha</button>
      <p class="erro" id="erro" role="alert"></p>
    </form>
  </section>
</main>
<script src="/conectar.js"></script>
</body>
</html>
)HTML";

// The code from the query is uppercased, and the app name falls back to the default for any app
// value but "dj". postar always resolves with the status, the ok flag and the parsed body, or an
// empty object when the body is not JSON, so error paths can read j.error without checking. texto
// builds paragraphs only from text nodes and bold elements. When the config request fails, the
// Google button is shown. Without a code, nothing is posted.
const char* const SCRIPT_CONECTAR = R"JS("use strict";
(function () {
  var q = new URLSearchParams(location.search);
  var codigo = (q.get("codigo") || "").toUpperCase();
  var app = q.get("app") === "dj" ? "Velmo DJ" : "Velmo DAW";
  var $ = function (id) { return document.getElementById(id); };
  document.title = "Conectar o app · " + app;
  $("marca").textContent = app;

  function texto(linhas) {
    var corpo = $("corpo");
    corpo.textContent = "";
    linhas.forEach(function (partes) {
      var p = document.createElement("p");
      partes.forEach(function (x) {
        if (typeof x === "string") { p.appendChild(document.createTextNode(x)); return; }
        var b = document.createElement("b");
        b.textContent = x.negrito;
        p.appendChild(b);
      });
      corpo.appendChild(p);
    });
  }

  function postar(url, corpo) {
    return fetch(url, {
      method: "POST", credentials: "same-origin", cache: "no-store",
      headers: { "content-type": "application/json" }, body: JSON.stringify(corpo)
    }).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (j) { return { status: r.status, ok: r.ok, j: j }; });
    });
  }

  function mostrarEntrar() {
    $("titulo").textContent = "Entrar no app";
    texto([]);
    $("codigo").textContent = codigo;
    $("google").href = "/api/druna/oauth/google/start?volta=" + encodeURIComponent(location.pathname + location.search);
    $("entrar").hidden = false;
    fetch("/api/druna/config", { cache: "no-store" }).then(function (r) { return r.json(); })
      .then(function (c) { $("google").hidden = !c.googleLoginEnabled; })
      .catch(function () { $("google").hidden = false; });
    $("email").focus();
  }

  function autorizar() {
    return postar("/api/velmo/app/autorizar", { codigo: codigo }).then(function (r) {
      if (r.ok) {
        $("entrar").hidden = true;
        $("titulo").textContent = "Pronto!";
        texto([["O app entrou na conta ", { negrito: r.j.email || "" }, "."],
               ["Pode fechar esta aba e voltar para o app " + app + "."]]);
      } else if (r.status === 401) {
        mostrarEntrar();
      } else {
        $("entrar").hidden = true;
        $("titulo").textContent = "Não deu";
        texto([[r.j.error || "Tente entrar de novo pelo app."]]);
      }
    }).catch(function () {
      $("titulo").textContent = "Não deu";
      texto([["Tente entrar de novo pelo app."]]);
    });
  }

  $("form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    $("erro").textContent = "";
    $("enviar").disabled = true;
    postar("/api/druna/login", { email: $("email").value, password: $("senha").value }).then(function (r) {
      $("enviar").disabled = false;
      if (!r.ok) { $("erro").textContent = r.j.error || "E-mail ou senha incorretos."; return; }
      return autorizar();
    }).catch(function () {
      $("enviar").disabled = false;
      $("erro").textContent = "E-mail ou senha incorretos.";
    });
  });

  if (!codigo) {
    $("titulo").textContent = app;
    texto([["Abra esta página pelo app " + app + "."]]);
  } else {
    autorizar();
  }
})();
)JS";

}  // namespace velmo::servidor
