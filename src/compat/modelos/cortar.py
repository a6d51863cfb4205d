#!/usr/bin/env python3
"""Corta os cinco modelos do set do Ableton a partir de um set salvo pelo Live 12.2.

Uso: cortar.py ESQUELETO.als PASTA_SAIDA
ESQUELETO.als: set do Live 12.2 (esquema 12.0_12203) com ao menos uma faixa MIDI
vazia, uma faixa de áudio vazia, um clipe de áudio numa célula e as duas faixas de
retorno padrão. O clipe MIDI vem do groove pool (todo set do Live 12 tem um).
Guardamos só o XML de que a exportação precisa; o resto fica como o Live escreveu.
"""
import copy
import gzip
import sys
import xml.etree.ElementTree as ET


def vazio(e):
    return e is not None and len(e) == 0


def faixa_vazia(faixas, tag):
    for f in faixas:
        if f.tag != tag:
            continue
        dc = f.find("DeviceChain")
        if len(dc.find("DeviceChain/Devices")) != 0:
            continue
        if any(len(cs.find("ClipSlot/Value")) for cs in dc.findall("MainSequencer/ClipSlotList/ClipSlot")):
            continue
        if any(len(ev) for ev in dc.find("MainSequencer").iter("Events")):
            continue
        return f
    raise SystemExit(f"sem {tag} vazia no set")


def gravar(elem, caminho, raiz=False):
    ET.indent(elem, space="\t")
    texto = ET.tostring(elem, encoding="unicode")
    with open(caminho, "w", encoding="utf-8", newline="\n") as s:
        if raiz:
            s.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        s.write(texto + "\n")


def main():
    origem, saida = sys.argv[1], sys.argv[2]
    raiz = ET.fromstring(gzip.open(origem).read())
    assert raiz.get("MinorVersion") == "12.0_12203", raiz.get("MinorVersion")
    live = raiz.find("LiveSet")
    faixas = live.find("Tracks")

    midi = copy.deepcopy(faixa_vazia(faixas, "MidiTrack"))
    audio = copy.deepcopy(faixa_vazia(faixas, "AudioTrack"))

    clipe_audio = copy.deepcopy(next(faixas.iter("AudioClip")))
    clipe_midi = copy.deepcopy(next(live.find("GroovePool").iter("MidiClip")))

    # Esqueleto: só as faixas de retorno; nada no master além do mixer.
    for f in list(faixas):
        if f.tag != "ReturnTrack":
            faixas.remove(f)
    assert [f.find("Name/EffectiveName").get("Value") for f in faixas] == ["A-Reverb", "B-Delay"]
    disp = live.find("MainTrack/DeviceChain/DeviceChain/Devices")
    for d in list(disp):
        disp.remove(d)
    live.find("HighlightedTrackIndex").set("Value", "0")
    assert len(live.find("Scenes")) == 8

    # Faixas: nomes neutros; a exportação escreve nome, cor, mixer e clipes.
    for f in (midi, audio):
        f.find("Name/EffectiveName").set("Value", "")
        f.find("Name/UserName").set("Value", "")
        f.find("Name/MemorizedFirstClipName").set("Value", "")
        assert len(f.findall("DeviceChain/MainSequencer/ClipSlotList/ClipSlot")) == 8

    # Clipe MIDI sem as notas do groove.
    clipe_midi.find("Name").set("Value", "")
    kt = clipe_midi.find("Notes/KeyTracks")
    for k in list(kt):
        kt.remove(k)
    clipe_midi.find("Notes/NoteIdGenerator/NextId").set("Value", "1")
    clipe_midi.find("TimeSelection/OtherTime").set("Value", "0")

    # Clipe de áudio sem o arquivo de origem, sem marcadores e sem auto-warp:
    # a exportação dá o arquivo e os dois marcadores.
    clipe_audio.find("Name").set("Value", "")
    ref = clipe_audio.find("SampleRef")
    ref.find("FileRef/RelativePath").set("Value", "")
    ref.find("FileRef/Path").set("Value", "")
    ref.find("FileRef/OriginalFileSize").set("Value", "0")
    ref.find("FileRef/OriginalCrc").set("Value", "0")
    ref.find("LastModDate").set("Value", "0")
    ctx = ref.find("SourceContext")
    for c in list(ctx):
        ctx.remove(c)
    ref.find("SamplesToAutoWarp").set("Value", "0")
    wm = clipe_audio.find("WarpMarkers")
    for w in list(wm):
        wm.remove(w)

    gravar(raiz, f"{saida}/esqueleto.xml", raiz=True)
    gravar(midi, f"{saida}/faixa_midi.xml")
    gravar(audio, f"{saida}/faixa_audio.xml")
    gravar(clipe_midi, f"{saida}/clipe_midi.xml")
    gravar(clipe_audio, f"{saida}/clipe_audio.xml")


if __name__ == "__main__":
    main()
