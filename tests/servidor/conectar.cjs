// Entrada do app pelo navegador, de ponta a ponta: o app pede um código, o
// navegador abre a página `conectar`, a pessoa entra com e-mail e senha e o
// app recebe o token. Também os outros estados da página.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const velmo = process.argv[2];
let passou = 0, falhou = 0;
function confere(cond, msg) {
  if (cond) { passou++; console.log("ok   " + msg); }
  else { falhou++; console.log("FALHA " + msg); }
}

function iniciarServico(dados) {
  return new Promise((resolve, reject) => {
    const p = spawn(velmo, ["servico", "--dados", dados, "--porta", "0"], { stdio: ["ignore", "pipe", "inherit"] });
    let saida = "";
    p.stdout.on("data", (d) => {
      saida += d;
      const linha = saida.split("\n")[0];
      if (saida.includes("\n")) resolve({ p, url: JSON.parse(linha).url });
    });
    p.on("exit", (c) => reject(new Error("o serviço saiu com " + c)));
  });
}

async function postar(url, corpo, headers = {}) {
  const r = await fetch(url, { method: "POST", headers: { "content-type": "application/json", ...headers }, body: JSON.stringify(corpo) });
  return { status: r.status, j: await r.json() };
}

(async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-conectar-"));
  const { p, url } = await iniciarServico(path.join(tmp, "dados"));
  const navegador = await chromium.launchPersistentContext(path.join(tmp, "perfil"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  try {
    const criada = await postar(url + "/api/velmo/app/criar",
      { name: "Bia", email: "bia@exemplo.com", password: "senha-boa-123", consent: true, aparelho: "teste" });
    confere(criada.status === 200 && criada.j.token, "conta criada pelo app");

    // O app pede o código e ainda não tem token.
    const cod = await postar(url + "/api/velmo/app/codigo", {});
    confere(cod.status === 200 && /^[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(cod.j.codigo), "código no formato XXXX-XXXX");
    let espera = await postar(url + "/api/velmo/app/token", { segredo: cod.j.segredo, aparelho: "teste" });
    confere(espera.status === 200 && !espera.j.token, "sem token antes do navegador");

    const pagina = await navegador.newPage();
    // O link vem do serviço, com o código em minúsculas para testar a conversão.
    await pagina.goto(cod.j.google.replace(cod.j.codigo, cod.j.codigo.toLowerCase()));
    await pagina.waitForSelector("text=Entrar no app");
    confere((await pagina.title()) === "Conectar o app · Velmo DAW", "título da página");
    confere((await pagina.textContent("#codigo")) === cod.j.codigo, "código mostrado em maiúsculas");
    confere(await pagina.isHidden("#google"), "sem Google neste serviço, o link fica escondido");
    const largura = await pagina.$eval(".cartao", (e) => e.getBoundingClientRect().width);
    confere(largura <= 420, "cartão com no máximo 420 px (" + largura + ")");

    // Senha errada: a mensagem do serviço aparece sob o formulário.
    await pagina.fill("#email", "bia@exemplo.com");
    await pagina.fill("#senha", "errada-errada");
    await pagina.click("#enviar");
    await pagina.waitForFunction(() => document.querySelector("#erro").textContent.length > 0);
    confere((await pagina.textContent("#erro")) === "E-mail ou senha incorretos.", "senha errada mostra o erro");

    await pagina.fill("#senha", "senha-boa-123");
    await pagina.click("#enviar");
    await pagina.waitForSelector("text=Pronto!");
    const corpo = await pagina.textContent("#corpo");
    confere(corpo.includes("O app entrou na conta bia@exemplo.com.") &&
            corpo.includes("Pode fechar esta aba e voltar para o app Velmo DAW."), "página diz Pronto! com o e-mail");
    confere((await pagina.textContent("#corpo b")) === "bia@exemplo.com", "e-mail em negrito");
    await pagina.screenshot({ path: path.join(process.env.VELMO_CAPTURAS || tmp, "conectar-pronto.png") });

    // O cookie da sessão do navegador não é legível por script.
    const cookies = await navegador.cookies();
    const sessao = cookies.find((c) => c.name === "velmo_sessao");
    confere(sessao && sessao.httpOnly && sessao.sameSite === "Lax", "cookie HttpOnly e SameSite");
    confere((await pagina.evaluate(() => document.cookie)).indexOf("velmo_sessao") < 0, "document.cookie sem a sessão");

    espera = await postar(url + "/api/velmo/app/token", { segredo: cod.j.segredo, aparelho: "teste" });
    confere(espera.status === 200 && espera.j.token && espera.j.email === "bia@exemplo.com", "app recebe token e e-mail");
    const eu = await (await fetch(url + "/api/velmo/eu?produto=daw", { headers: { authorization: "Bearer " + espera.j.token } })).json();
    confere(eu.logado === true && eu.email === "bia@exemplo.com", "token do app vale em eu");
    const outra = await postar(url + "/api/velmo/app/token", { segredo: cod.j.segredo, aparelho: "teste" });
    confere(outra.status === 410, "o token sai uma vez só");

    // Já com a sessão do navegador: um código novo é autorizado direto.
    const cod2 = await postar(url + "/api/velmo/app/codigo?app=dj", {});
    await pagina.goto(cod2.j.google);
    await pagina.waitForSelector("text=Pronto!");
    confere((await pagina.title()) === "Conectar o app · Velmo DJ", "app=dj muda o nome do app");

    // Código vencido ou inventado: "Não deu" com o erro do serviço.
    await pagina.goto(url + "/conectar?codigo=AAAA-BBBB");
    await pagina.waitForSelector("text=Não deu");
    confere((await pagina.textContent("#corpo")).includes("Esse código não vale mais"), "código inválido mostra o erro");

    // Sem código.
    await pagina.goto(url + "/conectar");
    await pagina.waitForSelector("text=Abra esta página pelo app Velmo DAW.");
    confere(true, "sem código pede para abrir pelo app");

    // Texto vindo de fora nunca vira HTML.
    await pagina.goto(url + "/conectar?codigo=" + encodeURIComponent("<img src=x onerror=alert(1)>"));
    await pagina.waitForSelector("text=Não deu");
    confere((await pagina.$$("#corpo img")).length === 0, "código com HTML não injeta nada");
  } catch (e) {
    falhou++;
    console.log("FALHA " + e.stack);
  } finally {
    await navegador.close();
    p.kill("SIGTERM");
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  console.log(passou + " passed, " + falhou + " failed");
  process.exit(falhou ? 1 : 0);
})();
