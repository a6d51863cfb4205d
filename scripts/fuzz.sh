#!/usr/bin/env bash
# Roda o fuzzer do leitor de projetos por N segundos (padrão 600).
# Falhas encontradas ficam em fuzz/achados/; viram testes de regressão.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
segundos="${1:-600}"
"$raiz/scripts/instalar-dependencias.sh"
if ! command -v clang++-14 >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends clang-14 libclang-rt-14-dev
fi
pasta="$raiz/build-fuzz"
cmake -S "$raiz" -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" >/dev/null
cmake --build "$pasta" --target fuzz_arquivo_projeto
mkdir -p "$raiz/fuzz/corpus-trabalho" "$raiz/fuzz/achados"
"$pasta/fuzz/fuzz_arquivo_projeto" "$raiz/fuzz/corpus-trabalho" "$raiz/fuzz/semente" \
  -dict="$raiz/fuzz/velmodaw.dict" -max_total_time="$segundos" -max_len=65536 \
  -artifact_prefix="$raiz/fuzz/achados/" -print_final_stats=1
