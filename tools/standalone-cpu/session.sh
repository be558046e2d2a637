# Sourced by measure.sh and jalv.sh: the scene both measure in. A private X
# server (Xvfb) and JACK's dummy backend at 48 kHz as the audio clock, the
# program under test started by the caller, jack_feed looping a track into its
# first two inputs, and CPU time read from /proc. Everything started here
# stops on exit. Needs `here` (this folder) set by the caller.

work=$(mktemp -d)
feed="$work/jack_feed"
cc -O2 -o "$feed" "$here/jack_feed.c" -ljack

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${LOG:-}" ] && [ -f "$work/app.log" ]; then cp "$work/app.log" "$LOG"; fi
    rm -rf "$work"
}
trap cleanup EXIT

# start_scene JACK_SERVER_NAME: sets DISPLAY and xvfb (the X server's pid).
start_scene() {
    local display="" n
    for n in $(seq 141 190); do
        if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
    done
    [ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }

    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!; pids+=("$xvfb")
    export DISPLAY=$display
    # One fixed name per script: a server that dies uncleanly leaves an entry
    # in JACK's registry, which holds only a few.
    export JACK_DEFAULT_SERVER="$1"
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
}

# feed_when_ready PID TRACK LIST_INPUTS: waits until the command LIST_INPUTS
# prints two input ports (PID, the program, must stay alive meanwhile), loops
# TRACK into them and lets it settle. Sets `inputs`.
feed_when_ready() {
    local pid=$1 track=$2 list=$3
    inputs=""
    for _ in $(seq 100); do
        inputs=$($list | head -n 2 | tr '\n' ' ' || true)
        [ "$(wc -w <<<"$inputs")" -eq 2 ] && break
        kill -0 "$pid" 2>/dev/null || { echo "the program exited" >&2; cat "$work/app.log" >&2; exit 1; }
        sleep 0.2
    done
    [ "$(wc -w <<<"$inputs")" -eq 2 ] || { echo "no two JACK inputs:" >&2; jack_lsp >&2; cat "$work/app.log" >&2; exit 1; }

    # shellcheck disable=SC2086
    "$feed" "$track" $inputs &
    pids+=($!)
    sleep 5
}

# user + system ticks of a process or thread (/proc/PID or /proc/PID/task/TID)
ticks() { awk '{ print $14 + $15 }' "$1/stat"; }
hz=$(getconf CLK_TCK)
