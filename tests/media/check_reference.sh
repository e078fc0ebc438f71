#!/usr/bin/env bash
# Checks that the ffmpeg and ffprobe first on PATH, which make the fixtures
# and the reference outputs, run the libavformat the tests are built
# against: another FFmpeg series makes other files and other references.
set -euo pipefail

want=${1:?usage: check_reference.sh LIBAVFORMAT_VERSION}
for program in ffmpeg ffprobe; do
  path=$(command -v "$program") || {
    echo "check_reference.sh: no $program on PATH" >&2
    exit 1
  }
  # "libavformat    61.  7.100 / 61.  7.100": built with / running with.
  got=$("$program" -hide_banner -version |
    sed -n 's|^libavformat .*/ *\([0-9]*\)\. *\([0-9]*\)\. *\([0-9]*\)$|\1.\2.\3|p')
  if [ "$got" != "$want" ]; then
    echo "check_reference.sh: $path runs libavformat ${got:-(unknown)}, the tests are built" \
      "against $want: put the bin/ directory of that FFmpeg first on PATH" >&2
    exit 1
  fi
done
