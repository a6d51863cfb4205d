#!/usr/bin/env bash
# Instala os pacotes Debian de que o projeto precisa. Idempotente.
set -euo pipefail

PACOTES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev librtaudio-dev libasound2-dev librtmidi-dev libsndfile1-dev libsoxr-dev libtag1-dev
  # As traduções do próprio Qt: os diálogos de abrir e salvar em português.
  qt6-translations-l10n
  nlohmann-json3-dev libpugixml-dev zlib1g-dev libssl-dev libsqlite3-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsodium-dev libfftw3-dev libkissfft-dev fonts-dejavu-core fonts-symbola
  libgtest-dev libgmock-dev libbenchmark-dev
  # Ferramentas dos testes: consumidores reais dos arquivos que geramos.
  python3 unzip libxml2-utils sox ffmpeg pulseaudio pulseaudio-utils xvfb midicsv python3-mido
  # O servidor JACK com o driver dummy: a controladora virtual dos testes de MIDI.
  jackd1
  # Instrumentos gravados de verdade para a detecção de andamento, nota e tom.
  hydrogen-drumkits freepats
  # A página `conectar` do serviço é testada num navegador de verdade (playwright-core via npm).
  chromium nodejs
)

faltando=()
for p in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltando+=("$p")
done
# npm às vezes vem junto do nodejs (pacotes de fora do Debian); só pede o do Debian quando falta.
command -v npm >/dev/null 2>&1 || faltando+=(npm)
if [ ${#faltando[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Instalando: ${faltando[*]}" >&2
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${faltando[@]}"
