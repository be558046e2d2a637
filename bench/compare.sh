#!/usr/bin/env bash
# Two builds of korvane_bench against each other, as the shared machines
# allow: their cases run one after the other, pinned to one core, ROUNDS times,
# and each case's fastest and median time per frame are set against the first
# build's. Prints one line per case.
#
#   bench/compare.sh BASE_BENCH NEW_BENCH [FILTER]
#
# FILTER (default: the engine's cases at 512 frames) selects the cases, as
# --benchmark_filter does; both builds must have them. ROUNDS (default 10),
# MIN_TIME (seconds per run, default 0.2) and CPU (default 1) tune the runs.
#
# Release 1.1.1's engine with the same drum signal and harness: check out its
# commit (0752e15) in a worktree, copy bench/BenchSupport.h and
# bench/release-1.1.1/ProcessBench.cpp into its bench/, build its
# korvane_bench as the README's build does, and pass it as BASE.
set -euo pipefail

BASE="${1:?usage: bench/compare.sh BASE_BENCH NEW_BENCH [FILTER]}"
NEW="${2:?usage: bench/compare.sh BASE_BENCH NEW_BENCH [FILTER]}"
FILTER="${3:-processBlock/(stereo_defaults|stereo_tail_sideonly_release200|mono_defaults)\$}"
ROUNDS="${ROUNDS:-10}"
MIN_TIME="${MIN_TIME:-0.2}"
CPU="${CPU:-1}"

for tool in "$BASE" "$NEW"; do
  [[ -x "$tool" ]] || { echo "compare: $tool is not an executable benchmark" >&2; exit 2; }
done

for ((r = 0; r < ROUNDS; ++r)); do
  for side in base new; do
    tool="$BASE"; [[ "$side" == new ]] && tool="$NEW"
    taskset -c "$CPU" "$tool" --benchmark_filter="$FILTER" --benchmark_min_time="$MIN_TIME" 2>/dev/null | awk -v side="$side" '
      /frame=/ { for (i = 1; i <= NF; ++i) if ($i ~ /^frame=/) {
                   v = $i; sub (/frame=/, "", v)
                   scale = v ~ /ps$/ ? 0.001 : v ~ /us$/ ? 1000 : 1
                   sub (/[pnu]s$/, "", v); print side, $1, v * scale } }'
  done
done | sort -k2,2 -k1,1 -k3,3g | awk '
  function median (side, name,   n) { n = count[side, name]; return n % 2 ? at[side, name, (n + 1) / 2] : (at[side, name, n / 2] + at[side, name, n / 2 + 1]) / 2 }
  { at[$1, $2, ++count[$1, $2]] = $3; names[$2] = 1 }
  END {
    for (name in names) {
      if (! count["base", name] || ! count["new", name]) { printf "%s: missing in one build\n", name; continue }
      b = at["base", name, 1]; n = at["new", name, 1]; bm = median("base", name); nm = median("new", name)
      printf "%s: fastest %.3f -> %.3f ns/frame (%.3f), median %.3f -> %.3f (%.3f)\n", name, b, n, n / b, bm, nm, nm / bm
    }
  }'
