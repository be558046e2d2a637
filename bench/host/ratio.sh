#!/usr/bin/env bash
# The host's cost against the bare engine's, measured as the shared machines
# allow: the engine case and the VST3 and LV2 cases at one block size run one
# after the other, pinned to one core, ROUNDS times; each case's fastest run
# counts. Prints the fastest time per frame of each case and host / engine.
#
#   bench/host/ratio.sh [BUILD_DIR] [BLOCK]        # BLOCK is 32 (default) or 512
#
# KORVANE_VST3 and KORVANE_LV2 name other bundles to run through the host, as
# for the host benchmark itself; ROUNDS (default 8), MIN_TIME (seconds per run,
# default 0.3) and CPU (default 1) tune the runs.
set -euo pipefail

BUILD="${1:-build/release}"
BLOCK="${2:-32}"
ROUNDS="${ROUNDS:-8}"
MIN_TIME="${MIN_TIME:-0.3}"
CPU="${CPU:-1}"

ENGINE="$BUILD/bench/korvane_bench"
HOST="$BUILD/bench/host/korvane_host_bench_artefacts/Release/korvane_host_bench"
for tool in "$ENGINE" "$HOST"; do
  [[ -x "$tool" ]] || { echo "ratio: $tool is missing (build korvane_bench and korvane_host_bench)" >&2; exit 2; }
done

case "$BLOCK" in
  32)  engine_case='processBlock/stereo_defaults_block32$' ;;
  512) engine_case='processBlock/stereo_defaults$' ;;
  *)   echo "ratio: the block size is 32 or 512" >&2; exit 2 ;;
esac

# One run of one case: its time per frame in ns.
frame() {
  taskset -c "$CPU" "$@" --benchmark_min_time="$MIN_TIME" 2>/dev/null | awk '
    /frame=/ { v = $NF; sub(/frame=/, "", v)
               scale = v ~ /ps$/ ? 0.001 : v ~ /us$/ ? 1000 : 1
               sub(/[pnu]s$/, "", v); print v * scale }'
}

for ((r = 0; r < ROUNDS; ++r)); do
  echo "engine $(frame "$ENGINE" --benchmark_filter="$engine_case")"
  echo "vst3 $(frame "$HOST" --benchmark_filter="vst3/block$BLOCK\$")"
  echo "lv2 $(frame "$HOST" --benchmark_filter="lv2/block$BLOCK\$")"
done | awk -v block="$BLOCK" '
  NF == 2 && $2 != "" { if (! ($1 in best) || $2 < best[$1]) best[$1] = $2 }
  END {
    printf "blocks of %d, fastest ns per frame: engine %.2f, VST3 %.2f, LV2 %.2f\n", block, best["engine"], best["vst3"], best["lv2"]
    printf "host / engine: VST3 %.3f, LV2 %.3f\n", best["vst3"] / best["engine"], best["lv2"] / best["engine"]
  }'
