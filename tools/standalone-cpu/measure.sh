#!/usr/bin/env bash
# Measures the CPU the Standalone app takes while a drum track plays through
# it: a private X server (Xvfb), JACK's dummy backend as the audio clock, the
# app with its input unmuted, and jack_feed looping the track into its inputs.
# Prints the app's share of one core (and the X server's, for reference).
#
#   tools/standalone-cpu/measure.sh STANDALONE TRACK.wav [SECONDS]
#
# With PERF_DATA=FILE set, also records a perf profile of the app to FILE.
# With CLICK="X Y" set, clicks there (in the app window's coordinates) before
# measuring, e.g. on the gear, to measure the app with its display covered.
# With SHOT=FILE.png set, saves a screenshot of the screen after measuring.
set -euo pipefail

app=${1:?standalone binary}
track=${2:?wav file}
seconds=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
feed="$work/jack_feed"

cc -O2 -o "$feed" "$here/jack_feed.c" -ljack

# The app's settings: JACK at 48 kHz, input not muted; in a private home so
# the user's own settings are neither read nor changed.
export HOME="$work/home"
mkdir -p "$HOME/.config"
cat > "$HOME/.config/KORVANE.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
XML

display=""
for n in $(seq 141 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!; pids+=("$xvfb")
export DISPLAY=$display
# One fixed name: a server that dies uncleanly leaves an entry in JACK's
# registry, which holds only a few.
export JACK_DEFAULT_SERVER="korvane-cpu"
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

"$app" >"$work/app.log" 2>&1 &
pid=$!; pids+=("$pid")

inputs=""
for _ in $(seq 100); do
    inputs=$(jack_lsp 2>/dev/null | grep -i '^korvane.*:in' | head -n 2 | tr '\n' ' ' || true)
    [ "$(wc -w <<<"$inputs")" -eq 2 ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the app exited" >&2; cat "$work/app.log" >&2; exit 1; }
    sleep 0.2
done
[ "$(wc -w <<<"$inputs")" -eq 2 ] || { echo "the app has no JACK inputs:" >&2; jack_lsp >&2; cat "$work/app.log" >&2; exit 1; }

# shellcheck disable=SC2086
"$feed" "$track" $inputs &
pids+=($!)
sleep 5

if [ -n "${CLICK:-}" ]; then
    window=$(xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" $CLICK click 1 mousemove 0 0
    sleep 2
fi

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
a0=$(ticks "$pid"); x0=$(ticks "$xvfb"); t0=$(date +%s.%N)
if [ -n "${PERF_DATA:-}" ]; then
    perf record -q -g -p "$pid" -o "$PERF_DATA" -- sleep "$seconds" 2>/dev/null
else
    sleep "$seconds"
fi
a1=$(ticks "$pid"); x1=$(ticks "$xvfb"); t1=$(date +%s.%N)
if [ -n "${SHOT:-}" ]; then
    xwd -root -silent | convert xwd:- "$SHOT"
fi

awk -v a="$((a1 - a0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v ports="$inputs" 'BEGIN {
    s = t1 - t0
    printf "standalone: %.1f %% of one core over %.0f s (drums into %s)\n", 100 * a / hz / s, s, ports
    printf "X server:   %.1f %% of one core\n", 100 * x / hz / s
}'
