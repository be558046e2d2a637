#!/usr/bin/env bash
# The drum demo: builds a short snare track with kick and hi-hat bleed from
# Debian's hydrogen-drumkits samples, gates it with korvane-render and writes
# the gated WAV and a picture of what the gate did into out/demo/; then a
# five-mic kit, gated with --kit.
# Usage: scripts/demo.sh BUILD_DIR   (the CMake tree holding korvane-render)
# Safe to run again: it rebuilds the track and overwrites the results.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-}"
if [[ -z "$BUILD" ]]; then
    echo "usage: scripts/demo.sh BUILD_DIR" >&2
    exit 2
fi
BUILD="$(cd "$BUILD" && pwd)"
RENDER="$BUILD/tools/korvane-render/korvane-render"
KIT="/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0"
OUT="$ROOT/out/demo"

missing=()
for package in hydrogen-drumkits python3; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if (( ${#missing[@]} > 0 )); then
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    echo "demo: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ ! -d "$KIT" ]]; then
    echo "demo: the kit \"$KIT\" is missing although hydrogen-drumkits is installed" >&2
    exit 1
fi

if [[ ! -x "$RENDER" ]]; then
    echo "demo: building korvane-render in $BUILD"
    cmake --build "$BUILD" -j"$(nproc)" --target korvane-render
fi

mkdir -p "$OUT"
python3 "$ROOT/tools/make-demo-track/make_demo_track.py" --kit "$KIT" --out "$OUT/snare-with-bleed.wav" \
    --cues "$OUT/snare-with-bleed.cues.txt"

# Settings for this track: the detector listens above 250 Hz, where the kick
# bleed has little left; the threshold sits in the middle of the 3 dB between
# the loudest bleed and the quietest ghost note; a short open time with a soft
# release and the soft tail let each stroke ring out and cut the bleed between.
"$RENDER" "$OUT/snare-with-bleed.wav" "$OUT/snare-gated.wav" \
    --threshold "-26 dB" --hpf "250 Hz" --open "110 ms" --release "60 ms" \
    --depth 100% --tail on \
    --plot "$OUT/snare-gated.png" \
    --hits "$OUT/snare-hits.csv" --hits "$OUT/snare-hits.mid" --bpm 92

# The keyed demo: a top mic whose hi-hat bleed is as loud as its ghost notes,
# gated from the matching snare-bottom mic, which hears the strokes and little else.
python3 "$ROOT/tools/make-demo-track/make_demo_track.py" --kit "$KIT" --out "$OUT/snare-top-loud-hats.wav" \
    --cues "$OUT/snare-top-loud-hats.cues.txt" --hat-gain 6 --bottom "$OUT/snare-bottom.wav"
"$RENDER" "$OUT/snare-top-loud-hats.wav" "$OUT/snare-keyed.wav" --key "$OUT/snare-bottom.wav" \
    --threshold "-30 dB" --sensitivity 75% --hpf "250 Hz" --open "110 ms" --release "60 ms" \
    --depth 100% --tail on \
    --plot "$OUT/snare-keyed.png"

# Kit mode: five close mics of one generated kit, every mic hearing every
# drum. The rack tom's mic gated alone, with what --learn finds for it, and
# then every stem with --kit, each opening only at its own drum's hits.
python3 "$ROOT/tools/make-demo-track/make_demo_kit.py" --kit "$KIT" --out "$OUT/kit" --seed 3
"$RENDER" "$OUT/kit/tom1.wav" "$OUT/tom1-alone.wav" --learn --open "300 ms" --release "40 ms" \
    --plot "$OUT/tom1-alone.png"
"$RENDER" --kit --out-dir "$OUT/kit-gated" --plot "$OUT/kit-plots" --hits "$OUT/kit-hits" \
    --open "150 ms" --release "40 ms" \
    "$OUT/kit/kick.wav:preset=Kick" "$OUT/kit/snare.wav" "$OUT/kit/hat.wav" \
    "$OUT/kit/tom1.wav:open=300" "$OUT/kit/tom2.wav:open=300"

echo
echo "Demo written to $OUT:"
echo "  source (snare with kick and hi-hat bleed): $OUT/snare-with-bleed.wav"
echo "  gated by KORVANE:                          $OUT/snare-gated.wav"
echo "  what the gate did (detector display):      $OUT/snare-gated.png"
echo "  where each hit starts (table, MIDI):       $OUT/snare-hits.csv, $OUT/snare-hits.mid"
echo "  top mic with loud hi-hat bleed:            $OUT/snare-top-loud-hats.wav"
echo "  snare-bottom mic (the key):                $OUT/snare-bottom.wav"
echo "  top mic gated, keyed from the bottom mic:  $OUT/snare-keyed.wav"
echo "  what the keyed gate did:                   $OUT/snare-keyed.png"
echo "  a five-mic kit and its true strokes:       $OUT/kit/"
echo "  the rack tom gated alone (its plot):       $OUT/tom1-alone.wav ($OUT/tom1-alone.png)"
echo "  every stem gated with --kit:               $OUT/kit-gated/ (plots $OUT/kit-plots/, hit maps $OUT/kit-hits/)"
