#!/usr/bin/env bash
# What each of the engine's fast paths buys, measured with compare.sh on one
# korvane_bench build: each path switched on over the plain path (with the
# paths it builds on, which are then on in both runs), and all of them against
# all but that one. A ratio below 1 is the gain.
#
#   bench/fast-paths.sh [BENCH] [FILTER]
#
# BENCH defaults to build/release/bench/korvane_bench, FILTER to the engine's
# block and silence cases. ROUNDS, MIN_TIME and CPU pass on to compare.sh.
# The masks are the engine's FastPath flags.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=$(realpath "${1:-$here/../build/release/bench/korvane_bench}")
filter="${2:-^process(Block|Silence)/}"

silence=1 paired=2 passes=4 beside=8 shelf=16 all=31

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the benchmark that runs with the fast paths in MASK.
with_paths() {
    local mask=$1 tool="$work/bench-$1"
    printf '#!/bin/sh\nKORVANE_BENCH_FAST_PATHS=%s exec "%s" "$@"\n' "$mask" "$bench" >"$tool"
    chmod +x "$tool"
    echo "$tool"
}

compare() {
    local label=$1 base=$2 new=$3
    echo "== $label (paths $base -> $new)"
    "$here/compare.sh" "$(with_paths "$base")" "$(with_paths "$new")" "$filter"
}

# name, the paths it builds on, its own flag
for row in "silencePath 0 $silence" "pairedDetector 0 $paired" "gatePasses 0 $passes" \
           "detectorBesideShelf $((paired | passes)) $beside" "shelfInDetector $((paired | passes)) $shelf"; do
    read -r name needs flag <<<"$row"
    compare "$name on, over the paths it builds on" "$needs" "$((needs | flag))"
    compare "$name, all others on" "$((all & ~flag))" "$all"
done
compare "all fast paths over the plain path" 0 "$all"
