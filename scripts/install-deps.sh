#!/usr/bin/env bash
# Installs what building and testing muxferry needs on Debian 12, skipping
# packages that are already there. Safe to run any number of times.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libavformat-dev libavcodec-dev libavutil-dev
  libgtest-dev
  ffmpeg # fixtures are made, and outputs checked, with ffmpeg and ffprobe
  # Readers that do not share the FFmpeg libraries, for the interop tests:
  # gst-discoverer-1.0 and gst-launch-1.0 with GStreamer's own demuxers
  # (and its libav decoders), mkvmerge, mediainfo and tsreport.
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  mkvtoolnix mediainfo tstools
  # The man page check (man, python3) and the .deb (dpkg-shlibdeps is in
  # dpkg-dev, CPack's DEB generator runs file and readelf).
  man-db groff-base python3 dpkg-dev file binutils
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
