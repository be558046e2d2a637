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
# With LOG=FILE set, keeps what the app printed in FILE.
set -euo pipefail

app=${1:?standalone binary}
track=${2:?wav file}
seconds=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"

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

start_scene korvane-cpu

"$app" >"$work/app.log" 2>&1 &
pid=$!; pids+=("$pid")

app_inputs() { jack_lsp 2>/dev/null | grep -i '^korvane.*:in'; }
feed_when_ready "$pid" "$track" app_inputs

if [ -n "${CLICK:-}" ]; then
    window=$(xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" $CLICK click 1 mousemove 0 0
    sleep 2
fi

a0=$(ticks "/proc/$pid"); x0=$(ticks "/proc/$xvfb"); t0=$(date +%s.%N)
if [ -n "${PERF_DATA:-}" ]; then
    perf record -q -g -p "$pid" -o "$PERF_DATA" -- sleep "$seconds" 2>/dev/null
else
    sleep "$seconds"
fi
a1=$(ticks "/proc/$pid"); x1=$(ticks "/proc/$xvfb"); t1=$(date +%s.%N)
if [ -n "${SHOT:-}" ]; then
    xwd -root -silent | convert xwd:- "$SHOT"
fi

awk -v a="$((a1 - a0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v ports="$inputs" 'BEGIN {
    s = t1 - t0
    printf "standalone: %.1f %% of one core over %.0f s (drums into %s)\n", 100 * a / hz / s, s, ports
    printf "X server:   %.1f %% of one core\n", 100 * x / hz / s
}'
