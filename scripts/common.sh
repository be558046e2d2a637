# Shared set-up for the build and test scripts: packages, JUCE, a configured
# Release tree. Sourced, not run.
KORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KORVANE_BUILD="${KORVANE_BUILD:-$KORVANE_ROOT/build/release}"
KORVANE_JOBS="${KORVANE_JOBS:-$(nproc)}"

korvane_setup() {
    "$KORVANE_ROOT/scripts/install-deps.sh"
    "$KORVANE_ROOT/scripts/fetch-juce.sh"
    if [[ ! -f "$KORVANE_BUILD/CMakeCache.txt" ]]; then
        cmake -S "$KORVANE_ROOT" -B "$KORVANE_BUILD" -DCMAKE_BUILD_TYPE=Release
    fi
}

korvane_build() {
    cmake --build "$KORVANE_BUILD" -j"$KORVANE_JOBS" ${1:+--target "$@"}
}
