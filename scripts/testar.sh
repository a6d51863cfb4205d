#!/usr/bin/env bash
# Instala, compila e roda todos os testes.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
"$raiz/scripts/compilar.sh"
pasta="${VELMO_BUILD:-$raiz/build}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$pasta" --output-on-failure -j "$(nproc)" --timeout 900
