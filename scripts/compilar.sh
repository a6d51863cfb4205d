#!/usr/bin/env bash
# Configura e compila em build/ (Release com símbolos).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
"$raiz/scripts/instalar-dependencias.sh"
pasta="${VELMO_BUILD:-$raiz/build}"
cmake -S "$raiz" -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$pasta" -j "$(nproc)"
