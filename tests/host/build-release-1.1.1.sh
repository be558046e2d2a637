#!/usr/bin/env bash
# Builds release 1.1.1's VST3 and LV2 from its commit, for the tests that hand states
# between it and this build. Usage: build-release-1.1.1.sh REPO JUCE_DIR OUT_DIR
# The sources come from git (no download); JUCE is this build's tree, so the
# plug-in's own code is the release's and its modules compile once more at most.
set -euo pipefail
repo="$1" juce="$2" out="$3"
release=0752e1563089f35841624666888c6b584e89e7f2

# Without the commit (a shallow clone, an export without history) the rest of
# the build goes on; the handover tests then fail with this reason.
missing="$out/release-1.1.1-missing.txt"
mkdir -p "$out"
if ! git -C "$repo" cat-file -e "$release^{commit}" 2>/dev/null; then
    echo "commit $release (release 1.1.1) is not in $repo: a shallow clone lacks it (git fetch --unshallow)" \
        | tee "$missing" >&2
    exit 0
fi
rm -f "$missing"

src="$out/src"
stamp="$out/src.commit"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$release" ]]; then
    rm -rf "$src" && mkdir -p "$src"
    git -C "$repo" archive "$release" | tar -x -C "$src"
    echo "$release" > "$stamp"
fi

cmake -S "$src" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_JUCE_DIR="$juce" \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCHMARKS=OFF -DKORVANE_BUILD_HOST_TESTS=OFF \
    -DKORVANE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out/build" --target KORVANE_VST3 KORVANE_LV2 -j"${KORVANE_JOBS:-$(nproc)}"
