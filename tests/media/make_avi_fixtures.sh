#!/usr/bin/env bash
# Makes the AVI files of the old DivX/Xvid kind, into the directory given:
#   mpeg4_bframes.avi   MPEG-4 Part 2 with B-frames stored one frame per chunk,
#                       and AC-3 audio, as the library's AVI writer stores them;
#   mpeg4_packed.avi    the same video packed as DivX and Xvid wrote it (see
#                       pack_bframes.py), the same audio;
#   Megamind.avi        a real file of that kind, packed MPEG-4 Part 2 and AC-3,
#                       taken from Debian's opencv-doc package.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

here=$(cd "$(dirname "$0")" && pwd)
into "${1:?usage: make_avi_fixtures.sh DIR}"

# 2 s at 25 fps; the encoder gives vop_time_increment 5 bits at 25 fps.
ff -f lavfi -i "$(video 2)" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -c:v mpeg4 -bf 2 -g 12 -q:v 5 -c:a ac3 -b:a 96k mpeg4_bframes.avi
python3 "$here/pack_bframes.py" mpeg4_bframes.avi mpeg4_packed.avi 5

# The package is large (about 96 MB) and the file never changes: fetch it
# once per fixture directory, and take only that file out of the package.
if [ ! -s Megamind.avi ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -qq opencv-doc 2>/dev/null) || {
    echo "make_avi_fixtures.sh: apt-get download opencv-doc failed" >&2
    exit 1
  }
  dpkg-deb --fsys-tarfile "$tmp"/opencv-doc_*.deb |
    tar -x -C "$tmp" ./usr/share/doc/opencv-doc/examples/data/Megamind.avi
  mv "$tmp/usr/share/doc/opencv-doc/examples/data/Megamind.avi" Megamind.avi.part
  mv Megamind.avi.part Megamind.avi
fi
