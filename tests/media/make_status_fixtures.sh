#!/usr/bin/env bash
# Makes the inputs of the status line tests, into the directory given: two
# minutes of tiny video and audio, small enough to feed through a pipe bit
# by bit, long enough for a copy that takes a while. Matroska states its
# duration in the header; MPEG-TS read from a pipe leaves it unknown.
set -euo pipefail

out=${1:?usage: make_status_fixtures.sh DIR}
mkdir -p "$out"
cd "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@"; }

# Encoded once for each container: an MPEG-TS reader needs the video's
# headers in the stream, which a copy out of Matroska leaves in the header.
for container in mkv ts; do
  ff -f lavfi -i "testsrc2=size=32x32:rate=10:duration=120" \
    -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=120" \
    -c:v mpeg4 -q:v 31 -c:a mp2 -b:a 32k -ac 1 "status.$container"
done

# MPEG-TS whose timestamps jump back by 10 s two thirds of the way in: from
# there the library's reader and writer log a line for each packet.
ff -f lavfi -i "testsrc2=size=32x32:rate=25:duration=12" -c:v mpeg4 -output_ts_offset 10 \
  "$scratch/later.ts"
ff -f lavfi -i "testsrc2=size=32x32:rate=25:duration=6" -c:v mpeg4 "$scratch/earlier.ts"
cat "$scratch/later.ts" "$scratch/earlier.ts" > status_backwards.ts
