#!/usr/bin/env bash
# Makes the inputs of the status line tests, into the directory given: two
# minutes of tiny video and audio, small enough to feed through a pipe bit
# by bit, long enough for a copy that takes a while. Matroska states its
# duration in the header; MPEG-TS read from a pipe leaves it unknown.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_status_fixtures.sh DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Encoded once for each container: an MPEG-TS reader needs the video's
# headers in the stream, which a copy out of Matroska leaves in the header.
for container in mkv ts; do
  ff -f lavfi -i "$(video 120 32x32 10)" -f lavfi -i "$(tone 120 440 16000)" \
    -c:v mpeg4 -q:v 31 -c:a mp2 -b:a 32k -ac 1 "status.$container"
done

# MPEG-TS whose timestamps jump back by 10 s two thirds of the way in: from
# there the library's reader logs a line for each packet.
ff -f lavfi -i "$(video 12 32x32)" -c:v mpeg4 -output_ts_offset 10 \
  "$scratch/later.ts"
ff -f lavfi -i "$(video 6 32x32)" -c:v mpeg4 "$scratch/earlier.ts"
cat "$scratch/later.ts" "$scratch/earlier.ts" > status_backwards.ts
