#!/usr/bin/env bash
# MPEG-TS recordings whose best handling needs their bytes, for the runs
# from a file, standard input, a FIFO and HTTP (one_pass_e2e_test.cpp),
# into the directory given:
#   op_join.ts       two recordings put one after the other, the second's
#                    clock running on 0.2 s after the first's end (offsets
#                    10 and 13.2 s, 3 s each, H.264 with a key frame every
#                    second and AAC)
#   op_pmt.ts        the same, the second half on new PIDs with a new table
#                    version, as a broadcaster's change of tables
#   op_join_cc*.ts   op_join.ts with the first recording's video counters
#                    renumbered so that its last video packet carries 0 to
#                    15 (op_join_cc0.ts ... op_join_cc15.ts)
#   op_pmt_flap.ts   2 s of H.264 and AAC whose PMT comes again before every
#                    packet with a new version, each stream moving between
#                    two PIDs at every PES packet it begins (flap_pmt.py)
#   op_pmt_big.ts    a PMT change (new PIDs and table version) right after a
#                    lossless frame of noise of about 1.6 MB: 5 frames of
#                    1024x768 before it, 3 after
#   op_pmt_paired.ts op_pmt.ts with two video frames in every PES packet
#                    but the last of each half (pair_video_pes.py)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

into "${1:?usage: make_one_pass_fixtures.sh DIR}"

aac=(-c:a aac -b:a 64k)
for offset in 10 13.2; do
  ff -f lavfi -i "$(video 3 320x240)" -f lavfi -i "$(tone 3 440 48000)" "${h264[@]}" "${aac[@]}" \
    -output_ts_offset "$offset" "op_at$offset.ts"
done
ff -f lavfi -i "$(video 3 320x240)" -f lavfi -i "$(tone 3 880 48000)" "${h264[@]}" "${aac[@]}" \
  -output_ts_offset 13.2 -mpegts_start_pid 0x200 -tables_version 1 op_newpids.ts
cat op_at10.ts op_at13.2.ts > op_join.ts
cat op_at10.ts op_newpids.ts > op_pmt.ts
python3 "$here/pair_video_pes.py" op_pmt.ts op_pmt_paired.ts
for last in $(seq 0 15); do
  python3 "$here/set_ts_counter.py" op_at10.ts op_first.ts "$last"
  cat op_first.ts op_at13.2.ts > "op_join_cc$last.ts"
done
ff -f lavfi -i "$(video 2 320x240)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" "${aac[@]}" \
  op_steady.ts
python3 "$here/flap_pmt.py" op_steady.ts op_pmt_flap.ts
lossless=(-c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -g 25)
ff -f lavfi -i "$(video 0.2 1024x768),noise=alls=100:allf=t:enable='eq(n,4)'" \
  -f lavfi -i "$(tone 0.2 440 48000)" "${lossless[@]}" "${aac[@]}" -output_ts_offset 10 op_big.ts
ff -f lavfi -i "$(video 0.12 1024x768)" -f lavfi -i "$(tone 0.12 880 48000)" "${lossless[@]}" \
  "${aac[@]}" -output_ts_offset 10.4 -mpegts_start_pid 0x200 -tables_version 1 op_after_big.ts
cat op_big.ts op_after_big.ts > op_pmt_big.ts
rm op_at10.ts op_at13.2.ts op_newpids.ts op_first.ts op_steady.ts op_big.ts op_after_big.ts
