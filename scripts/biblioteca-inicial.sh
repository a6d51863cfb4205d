#!/usr/bin/env bash
# Monta uma biblioteca inicial de sons para `velmo servico` a partir de pacotes
# Debian de licença livre: batidas dos kits do Hydrogen (hydrogen-drumkits),
# notas de instrumentos Freepats tocadas pelo TiMidity++, e efeitos gerados
# aqui mesmo com o sox. Grava os WAVs por categoria, as licenças em LICENCAS/
# e o índice biblioteca.json (com `velmo biblioteca`).
# uso: ./scripts/biblioteca-inicial.sh PASTA_DE_SAIDA
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
saida="${1:?uso: biblioteca-inicial.sh PASTA_DE_SAIDA}"
velmo="${VELMO:-${VELMO_BUILD:-$raiz/build}/src/app/velmo}"

pacotes=(hydrogen-drumkits freepats timidity sox python3)
faltando=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltando+=("$p")
done
if [ ${#faltando[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${faltando[@]}"
fi
[ -x "$velmo" ] || { echo "Compile o velmo antes (./scripts/compilar.sh) ou diga onde está em VELMO=" >&2; exit 1; }

kits=/usr/share/hydrogen/data/drumkits
pats=/usr/share/midi/freepats
mkdir -p "$saida"/{kicks,claps,hats,percussão,baixos,teclas,pads,efeitos} "$saida/LICENCAS"
origem="$saida/LICENCAS/LEIA.txt"
{
  echo "Sons desta biblioteca e de onde vieram."
  echo "Batidas: pacote Debian hydrogen-drumkits (licença em hydrogen-drumkits.txt, por kit)."
  echo "Notas: pacote Debian freepats tocado pelo TiMidity++ (licença em freepats.txt)."
  echo "Efeitos: gerados pelo sox neste script, sem material de terceiros (mesma licença do Velmo)."
  echo
} > "$origem"
cp /usr/share/doc/hydrogen-drumkits/copyright "$saida/LICENCAS/hydrogen-drumkits.txt"
cp /usr/share/doc/freepats/copyright "$saida/LICENCAS/freepats.txt"

# Batida curta: 44,1 kHz, 16 bits, silêncio do fim cortado, pico em -1 dBFS.
batida() {  # KIT ARQUIVO CATEGORIA NOME
  local de="$kits/$1/$2" para="$saida/$3/$4.wav"
  [ -f "$de" ] || { echo "sem $de (versão diferente do pacote?)" >&2; return 0; }
  sox "$de" -r 44100 -b 16 "$para" reverse silence 1 0.005 0.05% reverse gain -n -1
  echo "$3/$4.wav <- hydrogen-drumkits: $1/$2" >> "$origem"
}
batida HardElectro1 HardHse_K_02.flac kicks "Kick House duro"
batida HardElectro1 PowR_BD_1.flac kicks "Kick Power"
batida ElectricEmpireKit EE_Kick_Hard_1.flac kicks "Kick Empire duro"
batida ElectricEmpireKit EE_Kick_Low_1.flac kicks "Kick Empire grave"
batida ElectricEmpireKit EE_Kick_Stomp.flac kicks "Kick Stomp"
batida HardElectro1 Clap_1.flac claps "Clap eletro"
batida HardElectro1 Amp_Clap_1.flac claps "Clap aberto"
batida ElectricEmpireKit EE_Clap_Hard.flac claps "Clap Empire"
batida ElectricEmpireKit EE_Snare_1.flac claps "Snare Empire"
batida "Gimme A Hand 1.0" HandClap-Hard.wav claps "Clap de mão"
batida HardElectro1 Hard_CHH_01.flac hats "Hat fechado eletro"
batida ElectricEmpireKit EE_Hat_Cl_Dirty.flac hats "Hat fechado sujo"
batida HardElectro1 Hard_Hse_OHH_1.flac hats "Open Hat house"
batida ElectricEmpireKit EE_Hat_Op_Dirty.flac hats "Open Hat sujo"
batida "Gimme A Hand 1.0" BongoHi-Hard.wav percussão "Bongo agudo"
batida "Gimme A Hand 1.0" BongoLo-Hard.wav percussão "Bongo grave"
batida "Gimme A Hand 1.0" Clave-Hard.wav percussão "Clave"
batida "Gimme A Hand 1.0" Cowbell-Hard.wav percussão "Cowbell"
batida "Gimme A Hand 1.0" Fingersnap-Hard.wav percussão "Snap de dedo"
batida "circAfrique v4" "Djembe1 Slap.wav" percussão "Djembe slap"
batida "circAfrique v4" "Djembe1 Bass.wav" percussão "Djembe grave"
batida ElectricEmpireKit EE_Conga_1.flac percussão "Conga Empire"

# Uma nota de um instrumento Freepats: MIDI de uma nota, TiMidity++ para WAV.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
nota() {  # PROGRAMA NOTA_MIDI SEGUNDOS CATEGORIA NOME ARQUIVO_PAT
  [ -f "$pats/Tone_000/$6" ] || { echo "sem $6 no freepats" >&2; return 0; }
  python3 - "$1" "$2" "$3" "$tmp/n.mid" <<'PY'
import struct, sys
prog, nota, seg, saida = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
def vlq(v):
    b = [v & 0x7F]
    v >>= 7
    while v:
        b.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(b)
tpq = 480  # 120 BPM: 960 ticks por segundo
dur = int(seg * 960)
ev = b"\x00\xC0" + bytes([prog]) + b"\x00\x90" + bytes([nota, 110]) + vlq(dur) + b"\x80" + bytes([nota, 0]) + vlq(480) + b"\xFF\x2F\x00"
with open(saida, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpq))
    f.write(b"MTrk" + struct.pack(">I", len(ev)) + ev)
PY
  timidity -c /etc/timidity/freepats.cfg -Ow -s 44100 -o "$tmp/n.wav" "$tmp/n.mid" >/dev/null 2>&1
  sox "$tmp/n.wav" -b 16 "$saida/$4/$5.wav" silence 1 0.005 0.1% reverse silence 1 0.005 0.05% reverse gain -n -1
  echo "$4/$5.wav <- freepats: Tone_000/$6 (nota MIDI $2)" >> "$origem"
}
nota 33 36 1.5 baixos "Baixo de dedo C2" 033_Finger_Bass.pat
nota 38 36 1.2 baixos "Synth Bass C2" 038_Synth_Bass_1.pat
nota 34 41 1.5 baixos "Baixo palheta F2" 034_Pick_Bass.pat
nota 0 60 2.5 teclas "Piano C4" 000_Acoustic_Grand_Piano.pat
nota 4 60 2.5 teclas "Rhodes C4" 004_Electric_Piano_1_Rhodes.pat
nota 16 60 2.0 teclas "Órgão C4" 016_Hammond_Organ.pat
nota 13 72 1.0 teclas "Xilofone C5" 013_Xylophone.pat
nota 114 60 1.5 teclas "Steel Drum C4" 114_Steel_Drums.pat
nota 80 60 1.5 teclas "Onda quadrada C4" 080_Square_Wave.pat
nota 94 48 4.0 pads "Pad Halo C3" 094_Halo_Pad.pat
nota 95 48 4.0 pads "Pad Varredura C3" 095_Sweep_Pad.pat
nota 48 48 4.0 pads "Cordas C3" 048_String_Ensemble_1_Marcato.pat
nota 53 60 3.0 pads "Coro Ooh C4" 053_Voice_Oohs.pat

# Efeitos feitos aqui: ruído que sobe (riser), varredura que desce, impacto.
sox -n -r 44100 -b 16 "$saida/efeitos/Riser de ruído 8s.wav" synth 8 sine 200-2000 synth 8 pinknoise mix fade q 7.5 8 0.3 gain -n -3
sox -n -r 44100 -b 16 "$saida/efeitos/Varredura descendo 4s.wav" synth 4 sawtooth 3000-80 lowpass 2000 fade h 0.01 4 1 gain -n -3
sox -n -r 44100 -b 16 "$saida/efeitos/Impacto grave.wav" synth 2 sine 60-30 fade p 0 2 1.8 gain -n -1
sox -n -r 44100 -b 16 "$saida/efeitos/Riser tonal 7,7s.wav" synth 7.7 sawtooth 110-880 lowpass 3000 fade q 7 7.7 0.2 gain -n -3
for e in "Riser de ruído 8s" "Varredura descendo 4s" "Impacto grave" "Riser tonal 7,7s"; do
  echo "efeitos/$e.wav <- gerado pelo sox neste script" >> "$origem"
done

"$velmo" biblioteca "$saida"
