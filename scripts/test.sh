#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite through CTest,
# then the sanitizer builds (ASan+UBSan suite, bounded fuzzing, TSan
# concurrency tests). KORVANE_SKIP_SANITIZERS=1 stops after the Release suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

started=$(date +%s)
korvane_setup
korvane_build
(cd "$KORVANE_BUILD" && ctest --output-on-failure -j"$KORVANE_JOBS")
echo "test: Release suite passed after $(( $(date +%s) - started ))s"

if [[ "${KORVANE_SKIP_SANITIZERS:-0}" != "1" ]]; then
    "$KORVANE_ROOT/scripts/sanitize.sh"
fi
echo "test: all done after $(( $(date +%s) - started ))s"
