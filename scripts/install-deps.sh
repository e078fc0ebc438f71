#!/usr/bin/env bash
# Installs what building and testing muxferry needs on Debian 12, skipping
# packages that are already there. Safe to run any number of times.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libavformat-dev libavcodec-dev libavutil-dev
  libgtest-dev
  ffmpeg # fixtures are made, and outputs checked, with ffmpeg and ffprobe
  # The man page check (man, python3) and the .deb (dpkg-shlibdeps is in
  # dpkg-dev, CPack's DEB generator runs file and readelf).
  man-db groff-base python3 dpkg-dev file binutils
  lintian                              # checks the .deb packages as Debian does
  valgrind                             # the memcheck tests
  clang libclang-rt-14-dev llvm-14     # the fuzzing build; llvm-symbolizer for its reports
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
