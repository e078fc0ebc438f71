#!/usr/bin/env bash
# Streams that change mid-file (midstream_test.cpp), into the directory
# given:
#   restart.flv   H.264 and AAC in FLV whose encoder restarts after 2 s at
#                 another resolution (320x240, then 640x360): a second AVC
#                 sequence header in the middle of the stream
#   pmt_change.ts H.264 and AAC in MPEG-TS whose PMT changes after 4 s: the
#                 second half's streams are on new PIDs (0x200, 0x201), with
#                 a new table version, as a broadcaster's change of tables
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

into "${1:?usage: make_midstream_fixtures.sh DIR}"

ff -f lavfi -i "$(video 2 320x240)" -f lavfi -i "$(tone 2 440 44100)" "${h264[@]}" \
  -c:a aac -b:a 64k restart_a.flv
ff -f lavfi -i "$(video 2 640x360)" -f lavfi -i "$(tone 2 440 44100)" "${h264[@]}" \
  -c:a aac -b:a 64k restart_b.flv
python3 "$here/join_flv.py" restart_a.flv restart_b.flv restart.flv
rm restart_a.flv restart_b.flv

ff -f lavfi -i "$(video 4)" -f lavfi -i "$(tone 4 440 48000)" "${h264[@]}" -c:a aac -b:a 64k \
  pmt_a.ts
ff -f lavfi -i "$(video 4)" -f lavfi -i "$(tone 4 880 48000)" "${h264[@]}" -c:a aac -b:a 64k \
  -mpegts_start_pid 0x200 -tables_version 1 pmt_b.ts
cat pmt_a.ts pmt_b.ts > pmt_change.ts
rm pmt_a.ts pmt_b.ts
