#!/usr/bin/env bash
# Installs the packages the build, the tests and the demo need, when missing.
set -euo pipefail
packages=(cmake make g++ libgtest-dev clang libclang-rt-14-dev dosbox tmux util-linux)
# The DOSBox-X tier: FAT disk images (mtools) and node with npm, which fetches
# the emulator (Debian's nodejs and npm below, only where no node is).
packages+=(mtools)
# The Debian package's dependencies (dpkg-shlibdeps, file), setfattr and
# getfattr for the attribute example in docs/dos-layer.md (attr), the format
# check, the Debian package's own check (lintian).
packages+=(dpkg-dev file attr clang-format lintian)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
