#!/usr/bin/env bash
# Makes the small media files the tests read, into the directory given.
# Every file is generated from the library's test sources, so the expected
# stream layouts are known exactly.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_fixtures.sh DIR}"

# H.264 + AAC, 2 s, moov first so that a truncated copy still opens.
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2)" "${h264[@]}" -c:a aac -b:a 64k \
  -movflags +faststart av.mp4
# Second codec pairs, for containers that need other codecs.
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2)" -c:v mpeg4 -q:v 5 -c:a libmp3lame \
  -b:a 64k mpeg4_mp3.avi
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2)" -c:v libvpx-vp9 -deadline realtime \
  -cpu-used 8 -b:v 200k \
  -c:a libopus -b:a 32k vp9_opus.webm
ff -f lavfi -i "$(video 1)" -c:v mjpeg -q:v 5 mjpeg.avi
# Audio only.
ff -f lavfi -i "$(tone 2)" -c:a aac -b:a 64k aac.m4a
ff -f lavfi -i "$(tone 2)" -c:a libmp3lame -b:a 64k audio.mp3

# Stream layouts.
ff -f lavfi -i "$(tone 2)" -f lavfi -i "$(video 2)" -map 0:a -map 1:v "${h264[@]}" \
  -c:a aac audio_first.mp4
printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n\n2\n00:00:01,000 --> 00:00:02,000\nworld\n' \
  > subtitles.srt
ff -f lavfi -i "$(video 2)" -i subtitles.srt -map 0:v -map 1:s "${h264[@]}" \
  -c:s srt video_subtitle.mkv
ff -f lavfi -i "$(tone 2 440)" -f lavfi -i "$(tone 2 880)" -map 0:a -map 1:a -c:a aac two_audio.mka
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(video 2 64x48)" -map 0:v \
  -map 1:v "${h264[@]}" two_video.mkv
# Video, audio, subtitle and a timecode data track, in that order.
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2)" -i subtitles.srt -map 0:v -map 1:a \
  -map 2:s "${h264[@]}" -c:a aac \
  -c:s mov_text -timecode 00:00:00:00 kinds.mov
# Exact packet counts for the progress lines (video only: every packet counts).
for frames in 99 100 250; do
  ff -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v "$frames" -c:v mpeg4 "frames_$frames.mkv"
done

# Copies cut off in the middle of the media data.
ff -i av.mp4 -c copy av.mkv
ff -i av.mp4 -c copy av.ts
ff -i av.mp4 -c copy av.flv
for f in av.mp4 av.mkv av.ts av.flv; do
  size=$(stat -c %s "$f")
  head -c $((size * 6 / 10)) "$f" > "truncated.${f#av.}"
done
