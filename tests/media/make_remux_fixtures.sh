#!/usr/bin/env bash
# Inputs for the chains of stages driven in-process (remux_test.cpp):
#   mpeg4_midgop.ts  MPEG-4 Part 2 with B-frames in MPEG-TS, cut in the
#                    middle of a group of pictures at a packet boundary: the
#                    unpacking filter sees frames that the timeline then
#                    drops until the first keyframe.
#   h264_midgop.ts   the same with H.264, which has no filter.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_remux_fixtures.sh DIR}"

ff -f lavfi -i "$(video 4 96x64)" -c:v mpeg4 -g 50 -bf 2 -q:v 5 remux_mpeg4.ts
ff -f lavfi -i "$(video 4 96x64)" "${h264[@]}" -g 50 remux_h264.ts
for codec in mpeg4 h264; do
  size=$(stat -c %s "remux_$codec.ts")
  tail -c +$(((size * 4 / 10 / 188) * 188 + 1)) "remux_$codec.ts" > "${codec}_midgop.ts"
done
