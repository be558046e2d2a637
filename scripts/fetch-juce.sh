#!/usr/bin/env bash
# Fetches JUCE 8 as Debian packages it (source package from the current stable
# suite), verifies the pinned checksums and unpacks it with Debian's patches.
# Uses a private apt configuration under the build tree; the machine's own apt
# setup is read (for the mirror) but never changed. Safe to run twice.
#
#   scripts/fetch-juce.sh                  # build/deps/juce, all our patches
#   scripts/fetch-juce.sh --no-speed-ups   # build/deps/juce-no-speed-ups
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

# Our own patches to JUCE, in scripts/juce-patches/: the fixes, then the
# format-validation fixes, then the speed-ups, then the additions, each group
# in the byte order of its names. --no-speed-ups leaves the speed-ups out and unpacks into a folder
# of its own, so that a benchmark can be built against either tree (see
# scripts/juce-patches/README.md).
PATCHES="$ROOT/scripts/juce-patches"
PATCH_GROUPS=(fixes format-validation speed-ups additions)
case "${1:-}" in
  "") ;;
  --no-speed-ups)
    PATCH_GROUPS=(fixes format-validation additions)
    DEST="$DEPS/juce-no-speed-ups"
    STAMP="$DEST/.korvane-unpacked-$JUCE_VERSION"
    ;;
  *) echo "usage: $0 [--no-speed-ups]" >&2; exit 2 ;;
esac

# The tree lists the patches it holds, one "checksum  group/name" a line, in
# the order they went in. Since a patch may change lines an earlier one
# wrote, a tree is only patched further when that list is the start of the
# wanted one (patches were added at the end); any other tree (one from an
# older or renamed patch set, or one unpacked before the list was kept) is
# unpacked afresh from the checksum-verified source files.
wanted_patches() {
  local group p
  for group in "${PATCH_GROUPS[@]}"; do
    for p in "$PATCHES/$group"/*.patch; do
      [[ -f "$p" ]] || continue
      echo "$(sha256sum "$p" | cut -d' ' -f1)  $group/$(basename "$p")"
    done
  done
}
WANTED="$(wanted_patches)"

# True when the tree at $1 holds a start of the wanted list.
holds_a_start_of_wanted() {
  local list="$1/.korvane-patches-applied" held
  [[ -f "$list" ]] || return 1
  held="$(cat "$list")"
  [[ -z "$held" ]] && return 0
  [[ "$(head -n "$(wc -l < "$list")" <<< "$WANTED")" == "$held" ]]
}

# Applies to the tree at $1 the wanted patches it does not list yet.
apply_patches() {
  local tree="$1" list="$1/.korvane-patches-applied" entry name held
  command -v patch >/dev/null || { echo "fetch-juce: patch is missing" >&2; exit 1; }
  touch "$list"
  held=$(wc -l < "$list")
  [[ -n "$WANTED" ]] || return 0
  while IFS= read -r entry; do
    name="${entry#*  }"
    # Tried first, so that a patch that does not apply leaves no hunk behind.
    patch -d "$tree" -p1 -N --dry-run -s -f < "$PATCHES/$name" >/dev/null \
      || { echo "fetch-juce: $name does not apply" >&2; exit 1; }
    patch -d "$tree" -p1 -N -s -f --no-backup-if-mismatch < "$PATCHES/$name"
    echo "$entry" >> "$list"
    echo "fetch-juce: applied $name"
  done < <(tail -n +"$((held + 1))" <<< "$WANTED")
}

if [[ -f "$STAMP" ]] && holds_a_start_of_wanted "$DEST"; then
  apply_patches "$DEST"
  echo "JUCE $JUCE_VERSION already unpacked in $DEST"
  exit 0
fi
if [[ -d "$DEST" ]]; then
  echo "fetch-juce: $DEST does not hold the wanted patches; unpacking JUCE afresh"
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

# The mirror is only asked when a source file is missing: a tree from an
# older patch set is unpacked again from the files already here.
mkdir -p "$DEPS/src"
cd "$DEPS/src"
need_download=0
for f in "${!SHA256[@]}"; do [[ -f "$f" ]] || need_download=1; done
if (( need_download )); then
  APTDIR="$DEPS/apt"
  mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/sources.list.d"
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

# Patched before it takes the final name; the stamp comes last, so a run that
# stops half way leaves a tree that the next run unpacks again.
rm -rf "$DEST" "$DEST.tmp"
dpkg-source --no-check -x "juce_${JUCE_VERSION}.dsc" "$DEST.tmp"
apply_patches "$DEST.tmp"
mv "$DEST.tmp" "$DEST"
touch "$STAMP"
echo "JUCE $JUCE_VERSION unpacked in $DEST"
