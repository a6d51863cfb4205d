#!/usr/bin/env bash
# A página `conectar` num Chromium de verdade: instala playwright-core (npm)
# na pasta de build na primeira vez e roda o roteiro em node.
# uso: conectar.sh VELMO PASTA_NPM
set -euo pipefail
velmo="$1"
npmdir="$2"
aqui="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$npmdir/node_modules/playwright-core/package.json" ]; then
  mkdir -p "$npmdir"
  npm install --silent --no-audit --no-fund --prefix "$npmdir" playwright-core@1.57.0 >&2
fi
NODE_PATH="$npmdir/node_modules" exec node "$aqui/conectar.cjs" "$velmo"
