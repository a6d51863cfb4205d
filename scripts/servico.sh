#!/usr/bin/env bash
# Instala o que falta, compila só o `velmo` e sobe o serviço.
# uso: ./scripts/servico.sh [--dados PASTA] [--porta N] [outras opções de `velmo servico`]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
"$raiz/scripts/instalar-dependencias.sh"
pasta="${VELMO_BUILD:-$raiz/build}"
cmake -S "$raiz" -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$pasta" --target velmo -j "$(nproc)" >&2
args=("$@")
if [[ " ${args[*]-} " != *" --dados "* ]]; then
  args+=(--dados "${XDG_DATA_HOME:-$HOME/.local/share}/velmo-servico")
fi
exec "$pasta/src/app/velmo" servico "${args[@]}"
