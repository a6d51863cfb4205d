#!/usr/bin/env bash
# Instala, compila e abre o programa (na música demo quando nada foi salvo).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
"$raiz/scripts/compilar.sh"
pasta="${VELMO_BUILD:-$raiz/build}"
if [ -x "$pasta/src/app/velmo-daw" ]; then
  exec "$pasta/src/app/velmo-daw" "$@"
fi
# Sem janela ainda: a linha de comando mostra a demo.
"$pasta/src/app/velmo" demo -o "$pasta/demo.velmodaw"
exec "$pasta/src/app/velmo" info "$pasta/demo.velmodaw"
