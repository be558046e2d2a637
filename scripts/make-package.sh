#!/usr/bin/env bash
# Makes the Debian package and the tarball from a built Release tree:
#   scripts/make-package.sh BUILD_DIR OUT_DIR
# The tree must already hold the VST3, the LV2, the Standalone and
# korvane-render (scripts/package.sh builds them first; the test build runs
# this as its korvane_package target). Writes OUT_DIR/korvane_VERSION_amd64.deb
# and OUT_DIR/korvane-VERSION-linux-amd64.tar.gz, replacing earlier ones.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?build tree}" && pwd)"
mkdir -p "${2:?output folder}"
out="$(cd "$2" && pwd)"

# The version is the CMake project's, as the tree was configured with it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || { echo "make-package: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
maintainer="ostrivel <packages@ostrivel.invalid>"
artefacts="$build/KORVANE_artefacts/Release"
render="$build/tools/korvane-render/korvane-render"
for f in "$artefacts/VST3/KORVANE.vst3" "$artefacts/LV2/KORVANE.lv2" "$artefacts/Standalone/KORVANE" "$render"; do
    [[ -e "$f" ]] || { echo "make-package: $f is missing: build the Release targets first" >&2; exit 1; }
done

work="$out/stage"
rm -rf "$work"
stage="$work/korvane-$version"
mkdir -p "$stage/usr/lib/vst3" "$stage/usr/lib/lv2" "$stage/usr/bin" "$stage/usr/share/man/man1" \
         "$stage/usr/share/doc/korvane" "$stage/usr/share/vst3/presets/ostrivel/KORVANE"
cp -R "$artefacts/VST3/KORVANE.vst3" "$stage/usr/lib/vst3/"
cp -R "$artefacts/LV2/KORVANE.lv2" "$stage/usr/lib/lv2/"
cp "$artefacts/VST3 Presets/"*.vstpreset "$stage/usr/share/vst3/presets/ostrivel/KORVANE/"
install -m 0755 "$artefacts/Standalone/KORVANE" "$stage/usr/bin/korvane"
install -m 0755 "$render" "$stage/usr/bin/korvane-render"

# Stripped of symbols and debug sections; --strip-unneeded keeps the notes,
# so each binary keeps its build ID for matching debug symbols to a crash.
plugins=("$stage/usr/lib/vst3/KORVANE.vst3/Contents/x86_64-linux/KORVANE.so" "$stage/usr/lib/lv2/KORVANE.lv2/libKORVANE.so")
programs=("$stage/usr/bin/korvane" "$stage/usr/bin/korvane-render")
for f in "${plugins[@]}" "${programs[@]}"; do
    strip --strip-unneeded --remove-section=.comment "$f"
done
# Plug-ins are loaded, never run.
chmod 0644 "${plugins[@]}"

for page in korvane-render korvane; do
    sed "s/@VERSION@/$version/" "$root/resources/man/$page.1" | gzip -9n > "$stage/usr/share/man/man1/$page.1.gz"
done
# What changed, as the project keeps it, and the Debian changelog that a
# native package carries, pointing to it.
epoch=$(stat -c %Y "$root/CHANGELOG.md")
gzip -9nc "$root/CHANGELOG.md" > "$stage/usr/share/doc/korvane/CHANGELOG.md.gz"
printf 'korvane (%s) stable; urgency=medium\n\n  * Release %s: see /usr/share/doc/korvane/CHANGELOG.md.gz.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$(LC_ALL=C date -u -R -d "@$epoch")" \
    | gzip -9n > "$stage/usr/share/doc/korvane/changelog.gz"
cp "$root/resources/package/copyright" "$stage/usr/share/doc/korvane/copyright"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage/usr/share" "$stage/usr/lib/lv2" "$stage/usr/lib/vst3" -type f -exec chmod 0644 {} +

# The dependencies are what the binaries link, as Debian's shlibs name them.
shlibs="$work/shlibs"
mkdir -p "$shlibs/debian"
printf 'Source: korvane\n\nPackage: korvane\nArchitecture: any\n' > "$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "${plugins[@]}" "${programs[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n "$depends" ]] || { echo "make-package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm -rf "$shlibs"

# The tarball: the same tree, and the dependency line for those who install
# the libraries by hand. Owner and times fixed, so the same build gives the
# same archive.
tarball="$out/korvane-$version-linux-$arch.tar.gz"
echo "$depends" > "$stage/DEPENDS"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "korvane-$version" \
    | gzip -9n > "$tarball.tmp"
mv "$tarball.tmp" "$tarball"
rm "$stage/DEPENDS"

# The Debian package.
mkdir -p "$stage/DEBIAN"
installed=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat > "$stage/DEBIAN/control" <<CONTROL
Package: korvane
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed
Depends: $depends
Section: sound
Priority: optional
Description: look-ahead drum gate (VST3, LV2, Standalone)
 KORVANE is an audio effect for drum and percussion tracks that opens when
 it detects a hit, aligned to the hit's onset through a 10 ms look-ahead,
 and closes after a set time. It can listen to a key input, send a MIDI
 note on every hit or open from incoming notes.
 .
 This package holds the VST3 and LV2 plug-ins, the Standalone application
 and korvane-render, which runs audio files through the same processor.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
deb="$out/korvane_${version}_${arch}.deb"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb.tmp" >/dev/null
mv "$deb.tmp" "$deb"
rm -rf "$work"
echo "make-package: $deb"
echo "make-package: $tarball"
