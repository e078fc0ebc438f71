#!/usr/bin/env bash
# Makes the small media files that carry what a viewer sees besides the
# codecs: rotation, stereo 3D, languages and titles, dispositions, chapters,
# cover art and container tags. Writes into the directory given, next to the
# files of make_fixtures.sh.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_metadata_fixtures.sh DIR}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/chapters.txt" <<'EOF'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=800
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=800
END=2000
title=Second part
EOF

# A portrait phone clip: rotation in a display matrix, recording tags that
# belong to the input file only (creation time, device), and tags to keep.
# The command line of FFmpeg 6.1 and later sets the matrix with
# -display_rotation (counterclockwise degrees) and keeps a rotate tag as a
# plain tag; 5.1's makes the matrix from the tag (clockwise). Both give the
# same matrix.
options=$(ffmpeg -hide_banner -h long 2>/dev/null)
if grep -q -- '^-display_rotation' <<<"$options"; then
  rotation=(-display_rotation:v:0 90 -i "$work/plain.mp4")
else
  rotation=(-i "$work/plain.mp4" -metadata:s:v:0 rotate=90)
fi
ff -f lavfi -i "$(video 1)" -f lavfi -i "$(tone 1)" "${h264[@]}" -c:a aac -b:a 32k "$work/plain.mp4"
ff "${rotation[@]}" -c copy \
  -metadata title="Portrait clip" -metadata artist="Some Artist" -metadata date=2021 \
  -metadata comment="Shot on a phone" -metadata creation_time=2021-06-01T12:00:00Z \
  -metadata:s:a:0 language=eng rotated.mp4

# The same clip with an encoder tag from another program: the library signs
# as "Lavf<version>", so that mark is overwritten with a name of the same
# length (box sizes stay right).
cp rotated.mp4 "$work/foreign.mp4"
perl -0pi -e 's/(Lavf[0-9.]+)/substr("OtherEncoder 1.2.3.4.5.6", 0, length($1))/e' \
  "$work/foreign.mp4"
mv "$work/foreign.mp4" foreign_encoder.mp4

# Video, a subtitle, and two titled, language-tagged audio tracks with
# chapters: the copied audio track is input stream 2, output stream 1.
printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' > "$work/one.srt"
ff -f lavfi -i "$(video 2)" -i "$work/one.srt" -f lavfi -i "$(tone 2)" -f lavfi -i "$(tone 2)" \
  -i "$work/chapters.txt" \
  -map 0:v -map 1:s -map 2:a -map 3:a -map_chapters 4 "${h264[@]}" -c:a aac -b:a 32k -c:s srt \
  -metadata title="Chaptered film" -metadata artist="A Director" \
  -metadata:s:v:0 title="Main picture" \
  -metadata:s:a:0 language=fra -metadata:s:a:0 title="Commentary" \
  -metadata:s:a:1 language=deu -metadata:s:a:1 title="Stereo" \
  -disposition:a:0 default+forced -disposition:a:1 0 chapters.mkv

# Side-by-side 3D as stream side data alone: Matroska's stereo-mode tag
# becomes the MP4 box that only the unofficial level writes (st3d), and the
# tag is left behind. The writer of FFmpeg 7.1 adds a box that names the
# views (vexu), which the reader of 7.1 takes for a layout of unspecified
# type; stereo.mp4 has it turned into free space, as in the files of other
# writers, and stereo_views.mp4 is the writer's file as it is (the same file
# where the writer adds no such box).
ff -f lavfi -i "$(video 1)" "${h264[@]}" -metadata:s:v:0 stereo_mode=left_right "$work/stereo.mkv"
ff -i "$work/stereo.mkv" -c copy -strict unofficial -map_metadata -1 -map_metadata:s:v -1 \
  stereo_views.mp4
perl -0777 -pe 's/vexu(?=.{4}eyes)/free/s' stereo_views.mp4 > stereo.mp4

# Songs with cover art: the picture is a stream with the attached-picture
# disposition whose one packet is the image file.
ff -f lavfi -i testsrc2=size=32x32 -frames:v 1 "$work/cover.png"
ff -f lavfi -i testsrc2=size=32x24 -frames:v 1 "$work/cover.jpg"
ff -f lavfi -i "$(tone 1)" -i "$work/cover.png" -map 0 -map 1 -c:a aac -b:a 32k -c:v copy \
  -disposition:v:0 attached_pic -metadata title="A Song" -metadata artist="A Band" \
  -metadata album="An Album" cover.m4a
ff -f lavfi -i "$(tone 2)" -i "$work/cover.jpg" -i "$work/chapters.txt" -map 0 -map 1 \
  -map_chapters 2 \
  -c:a libmp3lame -b:a 32k -c:v copy -disposition:v:0 attached_pic \
  -metadata title="A Song" -metadata artist="A Band" -metadata comment="Live" \
  -metadata:s:v:0 title="Album cover" -metadata:s:v:0 comment="Cover (front)" cover.mp3
