#!/usr/bin/env bash
# Makes the AVI files of the old DivX/Xvid kind, into the directory given:
#   mpeg4_bframes.avi   MPEG-4 Part 2 with B-frames stored one frame per chunk,
#                       and AC-3 audio, as the library's AVI writer stores them;
#   mpeg4_packed.avi    the same video packed as DivX and Xvid wrote it (see
#                       pack_bframes.py), the same audio;
#   mpeg4_packed_cut.avi  the packed file with its AC-3 stored as a byte stream
#                       in chunks that ignore the frames, beginning and ending
#                       mid-frame (see cut_audio_chunks.py);
#   vbr_mp3.avi         MPEG-4 Part 2 with VBR MP3 (loud and nearly silent by
#                       turns, so that its frames' sizes vary), its audio
#                       header in the old CBR form that older tools wrote for
#                       VBR too: a byte clock (see cbr_header_avi.py);
#   Megamind.avi        a real file of that kind, packed MPEG-4 Part 2 and AC-3
#                       cut mid-frame, taken from Debian's opencv-doc package
#                       when apt can fetch it; the rows that read it skip with
#                       a message otherwise.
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
python3 "$here/cut_audio_chunks.py" mpeg4_packed.avi mpeg4_packed_cut.avi
ff -f lavfi -i "$(video 8)" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=8,volume='if(lt(mod(t,2),1),1,0.001)':eval=frame" \
  -c:v mpeg4 -q:v 10 -c:a libmp3lame -q:a 0 vbr_mp3.avi
python3 "$here/cbr_header_avi.py" vbr_mp3.avi

# The package is large (about 96 MB) and the file never changes: fetch it
# once per fixture directory, and take only that file out of the package.
if [ ! -s Megamind.avi ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  data=usr/share/doc/opencv-doc/examples/data/Megamind.avi
  if (cd "$tmp" && fetch_deb opencv-doc) &&
    dpkg-deb --fsys-tarfile "$tmp"/opencv-doc_*.deb | tar -x -C "$tmp" "./$data"; then
    mv "$tmp/$data" Megamind.avi.part
    mv Megamind.avi.part Megamind.avi
  else
    echo "make_avi_fixtures.sh: could not fetch Megamind.avi (apt-get download opencv-doc);" \
      "the tests' Megamind.avi rows will skip" >&2
  fi
fi
exit 0
