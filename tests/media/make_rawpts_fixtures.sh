#!/usr/bin/env bash
# Makes video streams that carry no presentation times for some or all of
# their frames, with B-frames, into the directory given:
#   rp.h264, rp_open.h264   H.264 as x264 makes it by default (3 B-frames,
#                           B-pyramid), IDR every 48 frames; and with open
#                           groups of pictures (recovery points, no IDR)
#   rp.hevc, rp_closed.hevc HEVC as x265 makes it by default (4 B-frames,
#                           open groups: CRA pictures with leading
#                           pictures); and with closed groups (IDR)
#   rp_closed_hevc.mp4      the closed-group HEVC stored in MP4, whose
#                           samples hold length-prefixed NAL units
#   rp_large.h264, .hevc    2 s of 640x360, whose pictures take kilobytes
#   rp.m2v, rp.m1v          raw MPEG-2 and MPEG-1 video with 2 B-frames
#   rp.vob, rp_join.vob     MPEG-PS (MPEG-2 with B-frames, MP2 audio), where
#                           frames that share a PES packet have no PTS; and
#                           two such recordings joined byte for byte
#   default.mpv             a real MPEG-1 elementary stream from Debian's
#                           xine-ui package, when apt can fetch it; the tests
#                           that read it skip with a message otherwise
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_rawpts_fixtures.sh DIR}"

# 5 s at 25 fps: 125 frames.
ff -f lavfi -i "$(video 5)" -c:v libx264 -pix_fmt yuv420p -g 48 rp.h264
ff -f lavfi -i "$(video 5)" -c:v libx264 -pix_fmt yuv420p -g 48 -x264-params open-gop=1 \
  rp_open.h264
x265=(-c:v libx265 -pix_fmt yuv420p)
ff -f lavfi -i "$(video 5)" "${x265[@]}" -x265-params "${x265_params}:keyint=48" rp.hevc
ff -f lavfi -i "$(video 5)" "${x265[@]}" -x265-params "${x265_params}:keyint=48:open-gop=0" \
  rp_closed.hevc
ff -f lavfi -i "$(video 5)" "${x265[@]}" -x265-params "${x265_params}:keyint=48:open-gop=0" \
  rp_closed_hevc.mp4
ff -f lavfi -i "$(video 2 640x360)" -c:v libx264 -pix_fmt yuv420p -g 24 rp_large.h264
ff -f lavfi -i "$(video 2 640x360)" "${x265[@]}" -x265-params "${x265_params}:keyint=24" \
  rp_large.hevc
ff -f lavfi -i "$(video 5)" -c:v mpeg2video -q:v 5 -bf 2 rp.m2v
ff -f lavfi -i "$(video 4)" -c:v mpeg1video -q:v 5 -bf 2 rp.m1v
ps=(-c:v mpeg2video -q:v 5 -g 12 -bf 2 -c:a mp2 -b:a 64k -f vob)
ff -f lavfi -i "$(video 3)" -f lavfi -i "$(tone 3)" "${ps[@]}" rp.vob
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 880)" "${ps[@]}" rp_second.vob
cat rp.vob rp_second.vob > rp_join.vob
rm rp_second.vob

# The package is small (about 2 MB) and the file never changes: fetch it
# once per fixture directory. The tests that read it skip with a message
# when apt cannot fetch it.
if [ ! -s default.mpv ]; then
  tmp=$(mktemp -d)
  if (cd "$tmp" && fetch_deb xine-ui); then
    dpkg-deb --fsys-tarfile "$tmp"/xine-ui_*.deb |
      tar -x -O ./usr/share/xine/visuals/default.mpv >default.mpv.part || true
    [ -s default.mpv.part ] && mv default.mpv.part default.mpv
    rm -f default.mpv.part
  fi
  [ -s default.mpv ] ||
    echo "make_rawpts_fixtures.sh: could not fetch default.mpv" \
      "(apt-get download xine-ui); the tests' default.mpv rows will skip" >&2
  rm -rf "$tmp"
fi
exit 0
