#!/usr/bin/env bash
# Fetches JUCE 8 as Debian packages it (source package from the current stable
# suite), verifies the pinned checksums and unpacks it with Debian's patches.
# Uses a private apt configuration under the build tree; the machine's own apt
# setup is read (for the mirror) but never changed. Safe to run twice.
set -euo pipefail
# Patches apply in the byte order of their names, whatever the locale.
export LC_ALL=C

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="${KORVANE_DEPS_DIR:-$ROOT/build/deps}"
JUCE_VERSION="8.0.6+ds-2"
UPSTREAM="8.0.6+ds"
DEST="$DEPS/juce"
STAMP="$DEST/.korvane-unpacked-$JUCE_VERSION"

declare -A SHA256=(
  ["juce_${JUCE_VERSION}.dsc"]="875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58"
  ["juce_${UPSTREAM}.orig.tar.xz"]="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
  ["juce_${JUCE_VERSION}.debian.tar.xz"]="98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1"
)

# Our fixes to JUCE itself, each applied once. A patch is in when the list of
# applied patches names it with its checksum, or, in a tree unpacked before the
# list was kept, when it reverses cleanly (a later patch that changes the same
# lines keeps an earlier one from reversing, hence the list).
APPLIED="$DEST/.korvane-patches-applied"
apply_patches() {
  command -v patch >/dev/null || { echo "fetch-juce: patch is missing" >&2; exit 1; }
  local p entry
  touch "$APPLIED"
  for p in "$ROOT"/scripts/juce-patches/*.patch; do
    [[ -f "$p" ]] || continue
    entry="$(sha256sum "$p" | cut -d' ' -f1)  $(basename "$p")"
    if grep -qxF "$entry" "$APPLIED"; then
      continue
    fi
    if ! patch -d "$DEST" -p1 -R --dry-run -s -f < "$p" >/dev/null 2>&1; then
      # Tried first, so that a patch that does not apply leaves no hunk behind.
      patch -d "$DEST" -p1 -N --dry-run -s -f < "$p" >/dev/null \
        || { echo "fetch-juce: $(basename "$p") does not apply" >&2; exit 1; }
      patch -d "$DEST" -p1 -N -s -f --no-backup-if-mismatch < "$p"
      echo "fetch-juce: applied $(basename "$p")"
    fi
    echo "$entry" >> "$APPLIED"
  done
}

if [[ -f "$STAMP" ]]; then
  apply_patches
  echo "JUCE $JUCE_VERSION already unpacked in $DEST"
  exit 0
fi

# The mirror is whatever the machine's own apt sources name for Debian.
mirror_uri() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '
      /^URIs:/ { u=$2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { if (u != "") { print u; exit } } }
    ' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1 || true)
  fi
  if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  [[ -n "$uri" ]] || { echo "fetch-juce: no Debian mirror found in /etc/apt" >&2; exit 1; }
  echo "${uri%/}"
}

for tool in apt-get dpkg-source sha256sum; do
  command -v "$tool" >/dev/null || { echo "fetch-juce: $tool is missing (install dpkg-dev)" >&2; exit 1; }
done

APTDIR="$DEPS/apt"
mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/sources.list.d" "$DEPS/src"
MIRROR="$(mirror_uri)"
echo "deb-src $MIRROR trixie main" > "$APTDIR/sources.list"
cat > "$APTDIR/apt.conf" <<CONF
Dir::Etc::SourceList "$APTDIR/sources.list";
Dir::Etc::SourceParts "$APTDIR/sources.list.d";
Dir::State "$APTDIR";
Dir::State::Lists "$APTDIR/lists";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$APTDIR/cache";
Acquire::Languages "none";
APT::Sandbox::User "root";
CONF
export APT_CONFIG="$APTDIR/apt.conf"

cd "$DEPS/src"
need_download=0
for f in "${!SHA256[@]}"; do [[ -f "$f" ]] || need_download=1; done
if (( need_download )); then
  apt-get -q update
  apt-get -q source --download-only "juce=$JUCE_VERSION"
fi

for f in "${!SHA256[@]}"; do
  [[ -f "$f" ]] || { echo "fetch-juce: $f was not downloaded" >&2; exit 1; }
  actual=$(sha256sum "$f" | cut -d' ' -f1)
  if [[ "$actual" != "${SHA256[$f]}" ]]; then
    echo "fetch-juce: checksum mismatch for $f" >&2
    echo "  expected ${SHA256[$f]}" >&2
    echo "  got      $actual" >&2
    rm -f "$f"
    exit 1
  fi
done
echo "fetch-juce: checksums match"

rm -rf "$DEST" "$DEST.tmp"
dpkg-source --no-check -x "juce_${JUCE_VERSION}.dsc" "$DEST.tmp"
mv "$DEST.tmp" "$DEST"
apply_patches
touch "$STAMP"
echo "JUCE $JUCE_VERSION unpacked in $DEST"
