#!/usr/bin/env bash
# Measures the CPU an LV2 plug-in takes in jalv while a drum track plays
# through it, in the same scene as measure.sh: jalv (or jalv.gtk3 with the
# plug-in's UI shown, with GUI=1) with the track looped into the plug-in's
# first two inputs. Prints the whole jalv process's share of one core and
# each of its threads' shares, from their CPU time in /proc.
#
#   tools/standalone-cpu/jalv.sh URI TRACK.wav [SECONDS]
#
# The folder KORVANE_LV2_DIR holding KORVANE.lv2 (by default the build's,
# build/release/KORVANE_artefacts/Release/LV2) is searched first, then LV2_PATH,
# by default the system's bundles only. Not ~/.lv2: with the copy that
# scripts/build.sh installs there also on the path, jalv.gtk3 runs the DSP from
# one bundle and the UI from the other, and the editor then shows no points.
# With PERF_DATA=FILE set, also records a perf profile of jalv to FILE.
# With CLICK="X Y" set, clicks there (in the screen's coordinates; jalv's
# window opens at the top left) before measuring, e.g. on KORVANE's gear
# ("489 22"), to measure the plug-in with its display covered.
# With SHOT=FILE.png set, saves a screenshot of the screen after measuring.
# With LOG=FILE set, keeps what jalv printed in FILE.
set -euo pipefail

uri=${1:?plug-in URI}
track=${2:?wav file}
seconds=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/session.sh"

export LV2_PATH="${KORVANE_LV2_DIR:-$root/build/release/KORVANE_artefacts/Release/LV2}:${LV2_PATH:-/usr/lib/lv2}"
# A private home, so the plug-in's own settings files are neither read nor changed.
export HOME="$work/home"
mkdir -p "$HOME"

start_scene korvane-jalv-cpu

name="measured"
if [ "${GUI:-0}" = "1" ]; then
    jalv.gtk3 -n "$name" "$uri" >"$work/app.log" 2>&1 &
    pid=$!
else
    # The console host reads commands from its input: a pipe kept open with
    # nothing written to it.
    mkfifo "$work/commands"
    jalv -n "$name" "$uri" <"$work/commands" >"$work/app.log" 2>&1 &
    pid=$!
    exec 3>"$work/commands"
fi
pids+=("$pid")

# The plug-in's audio inputs: jack_lsp -t prints each port's type under it.
plugin_inputs() {
    jack_lsp -t 2>/dev/null | awk -v n="$name:" 'index($0, n) == 1 { port = $0; next }
                                                 port != "" && /audio/ { print port } { port = "" }' | grep -i 'in'
}
feed_when_ready "$pid" "$track" plugin_inputs

if [ -n "${CLICK:-}" ]; then
    # shellcheck disable=SC2086
    xdotool mousemove $CLICK click 1 mousemove 1279 1023
    sleep 2
fi

threads() {
    for t in /proc/"$pid"/task/*; do
        printf '%s %s %s\n' "${t##*/}" "$(ticks "$t")" "$(tr ' ' '_' <"$t/comm")"
    done
}
threads >"$work/before"; a0=$(ticks "/proc/$pid"); x0=$(ticks "/proc/$xvfb"); t0=$(date +%s.%N)
if [ -n "${PERF_DATA:-}" ]; then
    perf record -q -g -p "$pid" -o "$PERF_DATA" -- sleep "$seconds" 2>/dev/null
else
    sleep "$seconds"
fi
threads >"$work/after"; a1=$(ticks "/proc/$pid"); x1=$(ticks "/proc/$xvfb"); t1=$(date +%s.%N)
if [ -n "${SHOT:-}" ]; then
    xwd -root -silent | convert xwd:- "$SHOT"
fi

awk -v a="$((a1 - a0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v ports="$inputs" -v uri="$uri" '
    FNR == NR { before[$1] = $2; next }
    { used[$1] = $2 - ($1 in before ? before[$1] : 0); names[$1] = $3 }
    END {
        s = t1 - t0
        printf "jalv with %s: %.2f %% of one core over %.0f s (drums into %s)\n", uri, 100 * a / hz / s, s, ports
        for (t in used)
            if (used[t] > 0)
                printf "  thread %s (%s): %.2f %%\n", t, names[t], 100 * used[t] / hz / s
        printf "X server: %.2f %% of one core\n", 100 * x / hz / s
    }' "$work/before" "$work/after"
