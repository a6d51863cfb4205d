#!/usr/bin/env node
// Teste diferencial do grafo contra o navegador: gera casos aleatórios, renderiza cada um
// com a ferramenta de referência (Chromium) e com `velmo grafo`, compara e reduz os que
// falham ao menor grafo que ainda falha. Ver README.md.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { gerarCaso } = require('./gerador.js');
const { reducoes } = require('./minimizar.js');

const RAIZ = path.resolve(__dirname, '..', '..');
const USO = `uso: diferencial.js rodar [--casos N] [--semente S] [--lote L] [--pasta DIR] [--taxas 44100,48000]
       diferencial.js minimizar CASO.json [--saida NOVO.json] [--limiar DB]
       diferencial.js comparar CASO.json [CASO.json ...]
       diferencial.js gerar SEMENTE            (imprime o caso)
variáveis: WEBAUDIO_REF (o executável ref; padrão ../shared/webaudio-ref/ref ao lado do repositório),
           VELMO (o executável velmo; padrão build/src/app/velmo)`;

function morrer(m) { process.stderr.write('diferencial: ' + m + '\n'); process.exit(2); }

function caminhoRef() {
  const p = process.env.WEBAUDIO_REF || path.resolve(RAIZ, '..', 'shared', 'webaudio-ref', 'ref');
  if (!fs.existsSync(p)) morrer('ferramenta de referência não encontrada em ' + p + ' (defina WEBAUDIO_REF)');
  return p;
}

function caminhoVelmo() {
  const cands = process.env.VELMO ? [process.env.VELMO]
    : [path.join(process.env.VELMO_BUILD || path.join(RAIZ, 'build'), 'src', 'app', 'velmo')];
  // Uma cópia: recompilar no meio de uma rodada não troca o executável debaixo dela.
  // (Durante uma ligação do executável a cópia sai truncada: espera e tenta de novo.)
  if (caminhoVelmo.copia) return caminhoVelmo.copia;
  const copia = path.join(os.tmpdir(), 'velmo-diferencial-' + process.pid);
  for (let tentativa = 0; tentativa < 60; tentativa++) {
    const c = cands.find((x) => fs.existsSync(x));
    if (c) {
      fs.copyFileSync(c, copia);
      fs.chmodSync(copia, 0o755);
      const r = spawnSync(copia, ['grafo'], { encoding: 'utf8' });
      if (r.status === 1 && /uso: velmo grafo/.test(r.stderr + r.stdout)) {
        caminhoVelmo.copia = copia;
        process.on('exit', () => fs.rmSync(copia, { force: true }));
        return copia;
      }
    }
    spawnSync('sleep', ['2']);
  }
  return morrer('velmo não encontrado (' + cands.join(', ') + '): compile com cmake --build build --target velmo');
}

// WAV float de 32 bits (ou PCM 16) em canais de Float32Array.
function lerWav(arq) {
  const b = fs.readFileSync(arq);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') throw new Error(arq + ': não é WAV');
  let pos = 12, fmt = null, dados = null;
  while (pos + 8 <= b.length) {
    const id = b.toString('ascii', pos, pos + 4), tam = b.readUInt32LE(pos + 4);
    if (id === 'fmt ') fmt = b.subarray(pos + 8, pos + 8 + tam);
    else if (id === 'data') dados = b.subarray(pos + 8, pos + 8 + tam);
    pos += 8 + tam + (tam & 1);
  }
  let tag = fmt.readUInt16LE(0);
  const nch = fmt.readUInt16LE(2), taxa = fmt.readUInt32LE(4), bits = fmt.readUInt16LE(14);
  if (tag === 0xfffe) tag = fmt.readUInt16LE(24);
  const larg = bits / 8, n = Math.floor(dados.length / (nch * larg));
  const canais = [];
  for (let c = 0; c < nch; c++) canais.push(new Float32Array(n));
  for (let i = 0; i < n; i++)
    for (let c = 0; c < nch; c++) {
      const o = (i * nch + c) * larg;
      canais[c][i] = tag === 3 ? (bits === 64 ? dados.readDoubleLE(o) : dados.readFloatLE(o)) : dados.readInt16LE(o) / 32768;
    }
  return { taxa, canais };
}

// Erro relativo em dB: RMS da diferença sobre o RMS da referência (fundo de escala quando a
// referência é silêncio), como `compara` e o teste de casos de referência.
function erroDb(ref, x) {
  if (ref.canais.length !== x.canais.length || ref.canais[0].length !== x.canais[0].length) return Infinity;
  let se = 0, sr = 0, n = 0;
  for (let c = 0; c < ref.canais.length; c++) {
    const a = ref.canais[c], b = x.canais[c];
    for (let i = 0; i < a.length; i++) {
      const d = a[i] - b[i];
      if (!Number.isFinite(b[i])) return Infinity;
      se += d * d; sr += a[i] * a[i]; n++;
    }
  }
  if (se === 0) return -400;
  return 10 * Math.log10(se / (sr > 0 ? sr : n));
}

// Maior valor absoluto (Infinity se algum não é finito).
function pico(x) {
  let m = 0;
  for (const c of x.canais)
    for (const v of c) {
      if (!Number.isFinite(v)) return Infinity;
      const a = Math.abs(v);
      if (a > m) m = a;
    }
  return m;
}

// Acima disto a saída do navegador é lixo numérico (um filtro instável que diverge, uma
// realimentação que explode): as duas implementações divergem cada uma a seu modo e a
// comparação não diz nada. Os casos gerados não passam de ~10^2 quando sãos.
const PICO_LIXO = 1e4;

// Renderiza no navegador, numa só partida, pares [json, wav]; cada caso duas vezes para
// saber se o navegador concorda consigo mesmo (a ordem das somas de um nó com três ou
// mais entradas varia de um render a outro). Devolve {wav: {ok, erro, dbSiMesmo, ms}}.
function renderizarRef(pares) {
  const args = ['-n', '5', caminhoRef()];
  for (const [j, w] of pares) args.push(j, w, j, w + '.2');
  // O `ref` usa o playwright-core da pasta dele ou, se ela não der, o do cache do usuário.
  const cache = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'webaudio-ref', 'node_modules');
  const env = Object.assign({}, process.env);
  if (fs.existsSync(cache)) env.NODE_PATH = cache + (env.NODE_PATH ? path.delimiter + env.NODE_PATH : '');
  const r = spawnSync('nice', args, { encoding: 'utf8', maxBuffer: 64 << 20, env });
  const res = {};
  const linhas = (r.stderr || '').split('\n');
  for (const [j, w] of pares) {
    res[w] = { ok: false, erro: 'sem saída do navegador' };
    const ok = linhas.find((l) => l.startsWith(j + ' -> ' + w + ':'));
    const falha = linhas.find((l) => l.startsWith('ref: ' + j + ':'));
    if (ok && fs.existsSync(w + '.2')) {
      const m = /render ([\d.]+) ms/.exec(ok);
      const a = lerWav(w);
      res[w] = { ok: true, ms: m ? parseFloat(m[1]) : null, dbSiMesmo: erroDb(a, lerWav(w + '.2')), pico: pico(a) };
      fs.rmSync(w + '.2');
    } else if (falha) res[w] = { ok: false, erro: falha.slice(('ref: ' + j + ': ').length) };
    else if (r.status === 2) res[w].erro = (r.stderr || '').trim().split('\n').pop();
  }
  return res;
}

function renderizarVelmo(j, w) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('nice', ['-n', '5', caminhoVelmo(), 'grafo', j, '-o', w], { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) return { ok: false, erro: ((r.stderr || '') + (r.stdout || '')).trim().split('\n').pop(), ms };
  return { ok: true, ms };
}

// Renderiza e compara uma lista de casos (objetos) numa pasta; devolve um resultado por caso.
function avaliar(casos, pasta, nomes) {
  fs.mkdirSync(pasta, { recursive: true });
  const pares = casos.map((c, i) => {
    const j = path.join(pasta, nomes[i] + '.json');
    fs.writeFileSync(j, JSON.stringify(c, null, 1) + '\n');
    return [j, path.join(pasta, nomes[i] + '.ref.wav')];
  });
  const refs = renderizarRef(pares);
  return pares.map(([j, w], i) => {
    const rr = refs[w];
    const res = { nome: nomes[i], json: j };
    if (!rr.ok) return Object.assign(res, { estado: 'invalido', erro: rr.erro });
    res.msNavegador = rr.ms;
    res.dbNavegador = rr.dbSiMesmo;
    if (rr.dbSiMesmo > -60) res.navegadorDifere = true;
    if (!(rr.pico <= PICO_LIXO)) res.navegadorLixo = rr.pico;
    const mw = path.join(pasta, nomes[i] + '.velmo.wav');
    const rv = renderizarVelmo(j, mw);
    res.msVelmo = rv.ms;
    if (!rv.ok) return Object.assign(res, { estado: 'erro-velmo', erro: rv.erro, db: Infinity });
    const db = erroDb(lerWav(w), lerWav(mw));
    res.db = db;
    res.estado = db <= -60 ? 'passa' : db <= -40 ? 'entre-60-e-40' : 'falha';
    return res;
  });
}

// Casos fora da contagem, nomeados no relatório: o navegador discorda de si mesmo ou diverge.
function excluido(r) { return Boolean(r.navegadorDifere) || r.navegadorLixo !== undefined; }

function falha(res, limiar) { return res.estado === 'erro-velmo' || (res.estado !== 'invalido' && res.db > limiar); }

function opcoes(argv) {
  const o = { _: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i].startsWith('--')) o[argv[i].slice(2)] = argv[++i];
    else o._.push(argv[i]);
  }
  return o;
}

function rodar(o) {
  const n = parseInt(o.casos || '100', 10);
  const s0 = parseInt(o.semente || String(Date.now() % 1000000000), 10);
  const lote = parseInt(o.lote || '50', 10);
  const pasta = path.resolve(o.pasta || path.join(os.tmpdir(), 'diferencial-' + s0));
  const taxas = o.taxas ? o.taxas.split(',').map(Number) : undefined;
  const todos = [];
  for (let i = 0; i < n; i += lote) {
    const sementes = [];
    for (let k = i; k < Math.min(n, i + lote); k++) sementes.push(s0 + k);
    const res = avaliar(sementes.map((s) => gerarCaso(s, { taxas })), pasta, sementes.map((s) => 'caso-' + s));
    res.forEach((r, k) => { r.semente = sementes[k]; });
    todos.push(...res);
    const p = todos.filter((r) => r.estado === 'passa').length;
    process.stderr.write(`${todos.length}/${n}: ${p} passam\n`);
    // Os WAVs dos que passam não servem mais.
    for (const r of res) if (r.estado === 'passa' && !excluido(r)) {
      fs.rmSync(path.join(pasta, r.nome + '.ref.wav'), { force: true });
      fs.rmSync(path.join(pasta, r.nome + '.velmo.wav'), { force: true });
    }
  }
  const validos = todos.filter((r) => r.estado !== 'invalido' && !excluido(r));
  const conta = (e) => validos.filter((r) => r.estado === e).length;
  const pct = (k) => validos.length ? (100 * k / validos.length).toFixed(1) + ' %' : '-';
  const linhas = [];
  linhas.push(`# Teste diferencial: ${n} casos, sementes ${s0}..${s0 + n - 1}`, '');
  linhas.push(`válidos: ${validos.length} (inválidos para o navegador: ${todos.filter((r) => r.estado === 'invalido').length}; ` +
    `navegador discorda de si mesmo: ${todos.filter((r) => r.navegadorDifere).length}; ` +
    `saída do navegador diverge: ${todos.filter((r) => r.navegadorLixo !== undefined).length})`);
  linhas.push(`dentro de −60 dB: ${conta('passa')} (${pct(conta('passa'))})`);
  linhas.push(`entre −60 e −40 dB: ${conta('entre-60-e-40')} (${pct(conta('entre-60-e-40'))})`);
  linhas.push(`pior que −40 dB: ${conta('falha')} (${pct(conta('falha'))})`);
  linhas.push(`erro do velmo: ${conta('erro-velmo')}`, '');
  const msN = validos.reduce((a, r) => a + (r.msNavegador || 0), 0), msV = validos.reduce((a, r) => a + (r.msVelmo || 0), 0);
  linhas.push(`tempo de render somado: navegador ${msN.toFixed(0)} ms (só o render), velmo ${msV.toFixed(0)} ms (processo inteiro)`, '');
  const ruins = todos.filter((r) => r.estado !== 'passa' || excluido(r)).sort((a, b) => (excluido(a) - excluido(b)) || ((b.db || 0) - (a.db || 0)));
  if (ruins.length) linhas.push('| caso | estado | erro (dB) | obs |', '| --- | --- | --- | --- |');
  for (const r of ruins)
    linhas.push(`| ${r.nome} | ${r.estado}${excluido(r) ? ' (excluído)' : ''} | ${r.db === undefined ? '' : r.db.toFixed(1)} | ` +
      `${r.navegadorDifere ? 'navegador contra si mesmo: ' + r.dbNavegador.toFixed(1) + ' dB ' : ''}` +
      `${r.navegadorLixo !== undefined ? 'saída do navegador diverge (pico ' + r.navegadorLixo.toExponential(1) + ') ' : ''}` +
      `${(r.erro || '').replace(/\|/g, '/')} |`);
  const texto = linhas.join('\n') + '\n';
  fs.writeFileSync(path.join(pasta, 'relatorio.md'), texto);
  fs.writeFileSync(path.join(pasta, 'relatorio.json'), JSON.stringify(todos, null, 1));
  process.stdout.write(texto + '\n(pasta: ' + pasta + ')\n');
}

// Redução gulosa: a cada rodada todas as reduções de um passo vão numa só partida do
// navegador, e a primeira que ainda falha (a maior, pela ordem) vira o caso atual.
function minimizar(o) {
  const arq = o._[1];
  if (!arq) morrer(USO);
  const limiar = parseFloat(o.limiar || '-60');
  let atual = JSON.parse(fs.readFileSync(arq, 'utf8'));
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'minimizar-'));
  let [base] = avaliar([atual], pasta, ['base']);
  if (!falha(base, limiar)) morrer('o caso não falha (' + base.estado + ', ' + base.db + ' dB)');
  process.stderr.write(`início: ${base.db === Infinity ? base.erro : base.db.toFixed(1) + ' dB'}, ${JSON.stringify(atual).length} bytes\n`);
  for (let rodada = 0; rodada < 80; rodada++) {
    const cands = reducoes(atual);
    if (!cands.length) break;
    let achou = null;
    // em blocos, para parar cedo quando uma das primeiras já falha
    for (let i = 0; i < cands.length && !achou; i += 40) {
      const bloco = cands.slice(i, i + 40);
      const res = avaliar(bloco, pasta, bloco.map((_, k) => `r${rodada}-${i + k}`));
      const k = res.findIndex((r) => falha(r, limiar) && (base.estado !== 'erro-velmo' || r.estado === 'erro-velmo'));
      if (k >= 0) { achou = bloco[k]; base = res[k]; }
    }
    if (!achou) break;
    atual = achou;
    process.stderr.write(`rodada ${rodada}: ${base.db === Infinity ? base.erro : base.db.toFixed(1) + ' dB'}, ${JSON.stringify(atual).length} bytes\n`);
  }
  const saida = o.saida || arq.replace(/\.json$/, '') + '-min.json';
  fs.writeFileSync(saida, JSON.stringify(atual, null, 1) + '\n');
  const [fim] = avaliar([atual], pasta, ['fim']);
  fs.copyFileSync(path.join(pasta, 'fim.ref.wav'), saida.replace(/\.json$/, '.wav'));
  process.stdout.write(`${saida}: ${fim.db === Infinity ? fim.erro : fim.db.toFixed(1) + ' dB'} (render do navegador em ${saida.replace(/\.json$/, '.wav')})\n`);
  fs.rmSync(pasta, { recursive: true, force: true });
}

function comparar(o) {
  const arqs = o._.slice(1);
  const pasta = fs.mkdtempSync(path.join(os.tmpdir(), 'comparar-'));
  const casos = arqs.map((a) => JSON.parse(fs.readFileSync(a, 'utf8')));
  const res = avaliar(casos, pasta, arqs.map((a, i) => i + '-' + path.basename(a, '.json')));
  let ruim = 0;
  res.forEach((r, i) => {
    if (r.estado !== 'passa') ruim++;
    process.stdout.write(`${arqs[i]}: ${r.estado} ${r.db !== undefined ? r.db.toFixed(1) + ' dB' : ''} ${r.erro || ''}` +
      ` (navegador ${r.msNavegador} ms, velmo ${r.msVelmo ? r.msVelmo.toFixed(0) : '-'} ms)\n`);
  });
  if (!o.manter) fs.rmSync(pasta, { recursive: true, force: true });
  else process.stdout.write('pasta: ' + pasta + '\n');
  process.exit(ruim ? 1 : 0);
}

const o = opcoes(process.argv.slice(2));
const cmd = o._[0];
if (cmd === 'rodar') rodar(o);
else if (cmd === 'minimizar') minimizar(o);
else if (cmd === 'comparar') comparar(o);
else if (cmd === 'gerar') process.stdout.write(JSON.stringify(gerarCaso(parseInt(o._[1] || '1', 10)), null, 1) + '\n');
else morrer(USO);
