#!/usr/bin/env bash
# The main job: builds muxferry, generates a 3-second H.264/AAC clip and
# remuxes it to FLV, then shows what the output holds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh demo
bash scripts/build.sh -DMUXFERRY_BUILD_TESTS=OFF
demo=${BUILD:-build}/demo
mkdir -p "$demo"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac \
  "$demo/sample.mp4"
(cd "$demo" && ../muxferry sample.mp4 out.flv)
ffprobe -v error -show_entries stream=index,codec_type,codec_name:format=duration \
  -of compact "$demo/out.flv"
