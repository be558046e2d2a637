#!/usr/bin/env bash
# Builds everything in Release and runs the whole test suite through CTest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvane_setup
korvane_build
(cd "$KORVANE_BUILD" && ctest --output-on-failure -j"$KORVANE_JOBS")
