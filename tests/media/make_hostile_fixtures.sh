#!/usr/bin/env bash
# Makes the inputs of the robustness tests, into the directory given, next
# to make_fixtures.sh's files: streams that change mid-file, timestamps that
# go backwards, noise, and a long clip that takes a while to copy.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_hostile_fixtures.sh DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Bytes that are no format at all (deterministic noise).
ff -f lavfi -i "anoisesrc=seed=7:duration=1:sample_rate=32000" -f u8 noise.bin

# MPEG-TS whose second program, with its own audio, starts after 10 s of a
# video-only program: past what probing reads, so the late streams are not
# known when the output is set up.
ff -f lavfi -i "$(video 10 32x32)" -c:v mpeg4 -mpegts_service_id 1 "$scratch/first.ts"
ff -f lavfi -i "$(video 2 32x32)" -f lavfi -i "$(tone 2)" -c:v mpeg4 -c:a mp2 -mpegts_service_id 2 \
  -mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 "$scratch/second.ts"
cat "$scratch/first.ts" "$scratch/second.ts" > late_program.ts

# MPEG-TS whose timestamps jump back by 10 s halfway.
ff -f lavfi -i "$(video 2 32x32)" -c:v mpeg4 -output_ts_offset 10 "$scratch/later.ts"
ff -f lavfi -i "$(video 2 32x32)" -c:v mpeg4 "$scratch/earlier.ts"
cat "$scratch/later.ts" "$scratch/earlier.ts" > backwards.ts

# 60 s of small video and audio (about 4400 packets), for reading slowly
# through a pipe and for write faults past the first buffers.
ff -f lavfi -i "$(video 60 32x32)" -f lavfi -i "$(tone 60)" -c:v mpeg4 -q:v 10 -c:a mp2 \
  -b:a 32k long.ts
