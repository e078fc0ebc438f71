#!/usr/bin/env bash
# Files with the faults found in other projects' test media (wild_test.cpp),
# each made here small, and the real files that Debian's binary packages
# ship, fetched when apt can (the rows that read them skip otherwise):
#   mpeg4_aac.mp4     MPEG-4 Part 2 whose VOL header is in the sample
#                     description only, as MP4 writers store it, and AAC
#   mpeg4.mp4         the same video alone
#   bmp_cover.mp3     MP3 whose ID3 picture is a BMP
#   silent_adpcm.avi  MPEG-4 Part 2 and an MS ADPCM stream declared in the
#                     header with no chunk of data (drop_avi_chunks.py)
#   cover_only.m4b    AAC and a JPEG cover, cut where the media data begins:
#                     the audio's samples are listed but none can be read
#   i420.avi          raw YUV 4:2:0 (I420) 40x20 and PCM
#   ffv1.avi          FFV1, as AVI stores it
#   indeo3_tagged.avi MPEG-4 Part 2 data under Indeo 3's FourCC (IV32): no
#                     encoder writes Indeo 3, and only its storage is tested
#   rv10.rm           RealVideo 1 and AC-3 in RealMedia
#   flac.avi          3 s of FLAC remuxed into AVI, which gives its packets
#                     no duration; its last frame is short
#   flac_one.avi      the same with one frame (0.05 s)
#   latm_joined.ts    H.264 and AAC in LATM framing, stereo for 2 s, then a
#                     5.1 recording joined byte for byte: the configuration
#                     changes mid-stream
#   tta.tta           2.3456 s of TTA: a short last frame, and a length of no
#                     whole milliseconds
#   tta_one.tta       0.3456 s of TTA, one short frame
#   mp2.mp4           MPEG-1 Layer II in MP4, whose object type readers
#                     name MP3
#   homer.avi         Indeo 3, from gem-doc
#   dummy_video.avi   FFV1, from mrpt-common
#   rmvb.rmvb         RealVideo 1 and AC-3, from
#                     golang-github-gabriel-vasile-mimetype-dev
# Writes into the directory given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

into "${1:?usage: make_wild_fixtures.sh DIR}"

ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2)" -c:v mpeg4 -threads 1 -g 12 -q:v 5 \
  -c:a aac -b:a 64k mpeg4_aac.mp4
ff -i mpeg4_aac.mp4 -map 0:v -c copy mpeg4.mp4

ff -f lavfi -i "testsrc2=size=32x32:duration=0.04" -frames:v 1 -c:v bmp wild_cover.bmp
ff -f lavfi -i "$(tone 2)" -i wild_cover.bmp -map 0 -map 1 -c:a libmp3lame -b:a 64k -c:v copy \
  -disposition:v attached_pic -id3v2_version 4 bmp_cover.mp3
rm wild_cover.bmp

ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2)" -c:v mpeg4 -threads 1 -q:v 5 \
  -c:a adpcm_ms wild_adpcm.avi
python3 "$here/drop_avi_chunks.py" wild_adpcm.avi silent_adpcm.avi 01wb
rm wild_adpcm.avi

ff -f lavfi -i "testsrc2=size=32x32:duration=0.04" -frames:v 1 wild_cover.jpg
ff -f lavfi -i "$(tone 2)" -i wild_cover.jpg -map 0 -map 1 -c:a aac -b:a 64k -c:v copy \
  -disposition:v attached_pic -movflags +faststart wild_cover.m4b
rm wild_cover.jpg
mdat=$(grep -obUa mdat wild_cover.m4b | head -1 | cut -d: -f1)
head -c $((mdat + 4)) wild_cover.m4b > cover_only.m4b
rm wild_cover.m4b

ff -f lavfi -i "testsrc2=size=40x20:rate=25:duration=1" -f lavfi -i "$(tone 1 440 8000)" \
  -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le i420.avi
ff -f lavfi -i "$(video 1)" -c:v ffv1 -threads 1 ffv1.avi
ff -f lavfi -i "$(video 1)" -c:v mpeg4 -threads 1 wild_mpeg4.avi
python3 "$here/retag_avi.py" wild_mpeg4.avi indeo3_tagged.avi IV32
rm wild_mpeg4.avi
ff -f lavfi -i "$(video 1)" -f lavfi -i "$(tone 1)" -c:v rv10 -c:a ac3 rv10.rm
ff -f lavfi -i "$(tone 3)" -c:a flac wild_flac.flac
ff -i wild_flac.flac -c copy flac.avi
ff -f lavfi -i "$(tone 0.05)" -c:a flac wild_flac.flac
ff -i wild_flac.flac -c copy flac_one.avi
rm wild_flac.flac
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" -threads 1 \
  -c:a aac -b:a 64k -mpegts_flags latm wild_stereo.ts
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" \
  -filter:a "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" "${h264[@]}" -threads 1 \
  -c:a aac -b:a 128k -mpegts_flags latm wild_surround.ts
cat wild_stereo.ts wild_surround.ts > latm_joined.ts
rm wild_stereo.ts wild_surround.ts
ff -f lavfi -i "$(tone 2.3456)" -c:a tta tta.tta
ff -f lavfi -i "$(tone 0.3456)" -c:a tta tta_one.tta
ff -f lavfi -i "$(tone 1)" -c:a mp2 -b:a 64k mp2.mp4

# fetch_file PACKAGE PATH NAME: takes PATH out of the package's .deb as
# NAME, once per fixture directory.
fetch_file() {
  [[ -s "$3" ]] && return 0
  local tmp
  tmp=$(mktemp -d)
  if (cd "$tmp" && fetch_deb "$1") &&
    dpkg-deb --fsys-tarfile "$tmp"/"$1"_*.deb | tar -x -C "$tmp" "./$2"; then
    mv "$tmp/$2" "$3.part"
    mv "$3.part" "$3"
  else
    echo "make_wild_fixtures.sh: could not fetch $3 (apt-get download $1);" \
      "the tests' $3 rows will skip" >&2
  fi
  rm -rf "$tmp"
}
fetch_file gem-doc usr/share/gem/examples/data/homer.avi homer.avi
fetch_file mrpt-common usr/share/mrpt/datasets/dummy_video.avi dummy_video.avi
fetch_file golang-github-gabriel-vasile-mimetype-dev \
  usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata/rmvb.rmvb rmvb.rmvb
exit 0
