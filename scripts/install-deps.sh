#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Only installs what is missing, so running it again is cheap.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev xz-utils patch ca-certificates ccache
  libasound2-dev libjack-jackd2-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev
  libfreetype-dev libfontconfig1-dev libgl1-mesa-dev
  libcurl4-openssl-dev libpng-dev libjpeg-dev zlib1g-dev
  libflac-dev libvorbis-dev libogg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lilv-utils liblilv-dev
  fonts-dejavu-core
  xvfb xdotool x11-apps imagemagick
  jackd2 jalv
  ardour ardour-lv2-plugins gdb lv2-dev sordi
  clang libclang-rt-14-dev
  hydrogen-drumkits
  sox
  lintian man-db groff-base
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if (( ${#missing[@]} == 0 )); then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority; answer once, non-interactively.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
