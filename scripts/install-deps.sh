#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the fuzzing need, when missing.
# Needs root, or a user who may run sudo. xvfb and xauth are for xvfb-run (the screenshots,
# and fic-gui on a machine without a display); dpkg-dev for cpack's .deb.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libfftw3-dev
  libgtest-dev libgmock-dev
  clang clang-14 libclang-rt-14-dev
  xvfb xauth openbox xdotool imagemagick valgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: missing ${missing[*]}; installing them needs root or sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
