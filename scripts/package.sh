#!/usr/bin/env bash
# Builds the Release plug-ins and korvane-render, then makes the Debian
# package and the tarball in out/package/ (scripts/make-package.sh).
# Safe to run again: it rebuilds what changed and replaces both files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvane_setup
korvane_build KORVANE_VST3 KORVANE_LV2 KORVANE_Standalone korvane-render
"$KORVANE_ROOT/scripts/make-package.sh" "$KORVANE_BUILD" "${KORVANE_PACKAGE_OUT:-$KORVANE_ROOT/out/package}"
