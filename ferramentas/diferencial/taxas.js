#!/usr/bin/env node
// Variantes de casos de referência em outras taxas de amostragem, com o render do
// navegador: `node taxas.js PASTA_DE_CASOS DESTINO 48000,96000 caso1 caso2 ...`.
// O caso é o mesmo grafo (tempos em segundos; buffers gerados na taxa nova, salvo os que
// dizem a sua); o comprimento acompanha a taxa e fica em até 0,2 s para os WAVs não
// pesarem no repositório (as suspensões depois do fim saem).
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const os = require('os');

const [origem, destino, taxasTxt, ...nomes] = process.argv.slice(2);
if (!origem || !destino || !taxasTxt || !nomes.length) {
  process.stderr.write('uso: taxas.js PASTA_DE_CASOS DESTINO 48000,96000 caso1 [caso2 ...]\n');
  process.exit(2);
}
const RAIZ = path.resolve(__dirname, '..', '..');
const ref = process.env.WEBAUDIO_REF || path.resolve(RAIZ, '..', 'shared', 'webaudio-ref', 'ref');
fs.mkdirSync(destino, { recursive: true });
const args = ['-n', '5', ref];
for (const nome of nomes) {
  const c = JSON.parse(fs.readFileSync(path.join(origem, nome + '.json'), 'utf8'));
  for (const taxa of taxasTxt.split(',').map(Number)) {
    const v = JSON.parse(JSON.stringify(c));
    const seg = Math.min(c.length / c.sampleRate, 0.2);
    v.sampleRate = taxa;
    v.length = Math.round(seg * taxa);
    if (v.suspend) {
      v.suspend = v.suspend.filter((s) => Math.ceil(s.at * taxa / 128) * 128 < v.length);
      if (!v.suspend.length) delete v.suspend;
    }
    const j = path.join(destino, nome + '-' + taxa + '.json');
    fs.writeFileSync(j, JSON.stringify(v, null, 1) + '\n');
    args.push(j, j.replace(/\.json$/, '.wav'));
  }
}
const cache = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'webaudio-ref', 'node_modules');
const env = Object.assign({}, process.env);
if (fs.existsSync(cache)) env.NODE_PATH = cache + (env.NODE_PATH ? path.delimiter + env.NODE_PATH : '');
const r = spawnSync('nice', args, { stdio: 'inherit', env });
process.exit(r.status);
