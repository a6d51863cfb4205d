#!/usr/bin/env bash
# Roda os alvos de fuzzing, um de cada vez, por N segundos cada (padrão 600).
#   scripts/fuzz.sh [SEGUNDOS] [ALVO...]   alvos: arquivo_projeto midi decodificar caso
# Sementes: fuzz/semente/ e os arquivos de teste de cada formato. O corpus que cresce
# fica em fuzz/corpus-trabalho/ALVO (fora do git); falhas em fuzz/achados/, que viram
# fixtures de regressão.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
segundos="${1:-600}"
shift || true
alvos=("$@")
[ ${#alvos[@]} -eq 0 ] && alvos=(arquivo_projeto midi decodificar caso)
if [ -z "${VELMO_SEM_INSTALAR:-}" ]; then
  "$raiz/scripts/instalar-dependencias.sh"
  if ! command -v clang++-14 >/dev/null; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends clang-14 libclang-rt-14-dev
  fi
fi
pasta="${VELMO_BUILD_FUZZ:-$raiz/build-fuzz}"
cmake -S "$raiz" -B "$pasta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_FUZZ=ON -DVELMO_SANITIZAR=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$pasta" --target $(printf 'fuzz_%s ' "${alvos[@]}")

# Sementes de cada alvo: pastas (só os arquivos com as extensões dadas).
sementes() {
  local alvo="$1" destino="$2"
  mkdir -p "$destino"
  case "$alvo" in
    arquivo_projeto) find "$raiz/fuzz/semente" "$raiz/tests/fixtures" -name '*.velmodaw' ;;
    midi) find "$raiz/tests/fixtures" -name '*.mid' ;;
    # Os FLAC longos das fixtures hostis (minutos de áudio) levam mais que o -timeout sob ASan.
    decodificar) find "$raiz/tests/fixtures" \( -name '*.wav' -o -name '*.flac' -o -name '*.mp3' -o -name '*.aif*' \
                   -o -name '*.ogg' -o -name '*.w64' \) -size -200k ! -name '*min*' ;;
    caso) find "$raiz/tests/fixtures/grafo" "$raiz/tests/fixtures/hostil" -name '*.json' ;;
  esac | while read -r f; do cp "$f" "$destino/"; done
}

mkdir -p "$raiz/fuzz/achados"
for alvo in "${alvos[@]}"; do
  trabalho="$raiz/fuzz/corpus-trabalho/$alvo"
  semente="$pasta/semente-$alvo"
  rm -rf "$semente"
  sementes "$alvo" "$semente"
  mkdir -p "$trabalho"
  dicionario=()
  [ -f "$raiz/fuzz/$alvo.dict" ] && dicionario=(-dict="$raiz/fuzz/$alvo.dict")
  echo "== fuzz_$alvo por ${segundos}s ($(ls "$semente" | wc -l) sementes)" >&2
  # -rss_limit_mb: um arquivo pequeno que pede gigabytes é falha, não acaso.
  nice -n 10 "$pasta/fuzz/fuzz_$alvo" "$trabalho" "$semente" "${dicionario[@]}" \
    -max_total_time="$segundos" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$raiz/fuzz/achados/$alvo-" -print_final_stats=1
done
