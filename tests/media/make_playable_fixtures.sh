#!/usr/bin/env bash
# Inputs whose codecs some containers cannot store, or store in a form that
# does not play, and recordings damaged the way real ones are
# (playable_test.cpp):
#   av1_aac.mkv          AV1 video, AAC audio
#   audio.flac           FLAC alone
#   vorbis.ogg           Vorbis alone
#   adpcm_ms.wav         MS ADPCM alone
#   audio.wv             WavPack alone
#   four_channels.wv     WavPack of four channels whose mask names one
#                        speaker (front centre)
#   radio_tv.ts          two programs: a radio service (MP2) listed first,
#                        then a TV service (H.264 and AAC)
#   latm.ts              H.264 with AAC in LATM framing, as DVB sends it
#   hevc_aac.mkv         HEVC as length-prefixed NAL units, stereo AAC
#   vorbis_then_aac.mkv  H.264, then a Vorbis and an AAC audio stream
#   cut.avi              MPEG-4 Part 2 and MP3 in AVI, cut partway through a
#                        video chunk at 60 %, so without its index
#   dropout.ts           H.264 and AAC in MPEG-TS with 3 s of its 10 s of
#                        TS packets cut out at 40 %: a signal that dropped
#   dropout_back.ts      the same loss, from 40 % to 68 %, of x264's defaults:
#                        two frames after it refer to lost pictures
#   dropout_refresh.ts   the same loss in H.264 with intra refresh
#   ts_cut.ts            H.264 (640x360) and AAC in MPEG-TS cut inside a video
#                        TS packet at 50 %: the last video frame is cut short
#   ts_cut_first.ts      the same cut inside its first video frame
#   indeo4_tagged.avi    MPEG-4 Part 2 data under Indeo 4's FourCC (IV41): no
#                        encoder writes Indeo, and only its storage is tested
#   headless_aac.ts      H.264 and AAC in MPEG-TS whose first audio frame
#                        has lost its ADTS header, as in a recording that
#                        begins inside a frame
# The VP9 WebM, H.264 MP4/MKV and HEVC MP4 inputs come from the other
# scripts. Writes into the directory given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

into "${1:?usage: make_playable_fixtures.sh DIR}"

ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" \
  -c:v libaom-av1 -cpu-used 8 -usage realtime -c:a aac -b:a 64k av1_aac.mkv
ff -f lavfi -i "$(tone 2)" -c:a flac audio.flac
ff -f lavfi -i "$(tone 2)" -c:a libvorbis vorbis.ogg
ff -f lavfi -i "$(tone 2)" -c:a adpcm_ms adpcm_ms.wav
ff -f lavfi -i "$(tone 2)" -c:a wavpack audio.wv
ff -f lavfi -i "$(tone 1)" -filter_complex "[0]asplit=4[a][b][c][d];[a][b][c][d]amerge=inputs=4" \
  -c:a wavpack -threads 1 four_channels.wv
python3 "$here/wavpack_mask.py" four_channels.wv 0x4
ff -f lavfi -i "$(tone 2 300)" -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 800 48000)" \
  -map 0:a -map 1:v -map 2:a -program title=Radio:st=0 -program title=TV:st=1:st=2 \
  -c:a:0 mp2 "${h264[@]}" -c:a:1 aac -b:a:1 64k radio_tv.ts
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" -c:a aac -b:a 64k \
  -mpegts_flags latm latm.ts
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" \
  -c:v libx265 -preset ultrafast -x265-params "${x265_params}" -pix_fmt yuv420p \
  -c:a aac -b:a 64k hevc_aac.mkv
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" -f lavfi -i "$(tone 2 660 48000)" \
  -map 0 -map 1 -map 2 "${h264[@]}" -c:a:0 libvorbis -c:a:1 aac -b:a:1 64k vorbis_then_aac.mkv

# The AVI is cut in the middle of the first video chunk ("00dc") that
# starts after 60 % of the file: its last frame is cut short, and the index
# at the end is gone.
ff -f lavfi -i "$(video 10 176x144)" -f lavfi -i "$(tone 10)" -c:v mpeg4 -q:v 3 \
  -c:a libmp3lame -b:a 64k uncut.avi
size=$(stat -c %s uncut.avi)
chunk=""
while IFS=: read -r offset _; do
  if ((offset > size * 6 / 10)); then
    chunk=$offset
    break
  fi
done < <(grep -obUa 00dc uncut.avi)
[[ -n "$chunk" ]] || { echo "no video chunk after 60 % of uncut.avi" >&2; exit 1; }
chunkSize=$(od -An -t u4 -j $((chunk + 4)) -N 4 uncut.avi | tr -d ' ')
head -c $((chunk + 8 + chunkSize / 2)) uncut.avi > cut.avi
rm uncut.avi

# Whole TS packets go, as they do when reception fails.
ff -f lavfi -i "$(video 10 176x144)" -f lavfi -i "$(tone 10 440 48000)" "${h264[@]}" \
  -c:a aac -b:a 64k unbroken.ts
packets=$(($(stat -c %s unbroken.ts) / 188))
lost=$((packets * 4 / 10))
back=$((packets * 7 / 10))
{
  head -c $((lost * 188)) unbroken.ts
  tail -c +$((back * 188 + 1)) unbroken.ts
} > dropout.ts
rm unbroken.ts
# The same loss (40 % to 68 %) where two frames that refer to lost pictures
# come before the next keyframe, and the decoder would show the picture it
# held from before the loss after them; and in H.264 that refreshes its
# picture gradually, whose random-access points are recovery points.
for refresh in 0 1; do
  ff -f lavfi -i "$(video 10 160x90)" -f lavfi -i "$(tone 10)" -c:v libx264 -threads 1 \
    -pix_fmt yuv420p -g 25 -intra-refresh "$refresh" -c:a aac -b:a 64k unbroken.ts
  packets=$(($(stat -c %s unbroken.ts) / 188))
  lost=$((packets * 4 / 10))
  back=$((packets * 68 / 100))
  {
    head -c $((lost * 188)) unbroken.ts
    tail -c +$((back * 188 + 1)) unbroken.ts
  } > "dropout_refresh$refresh.ts"
done
mv dropout_refresh0.ts dropout_back.ts
mv dropout_refresh1.ts dropout_refresh.ts
rm unbroken.ts

ff -f lavfi -i "$(video 3)" -f lavfi -i "$(tone 3 440 48000)" "${h264[@]}" -c:a aac -b:a 64k \
  headless_aac.ts
python3 "$here/behead_ts_audio.py" headless_aac.ts

ff -f lavfi -i "$(video 3 640x360)" -f lavfi -i "$(tone 3 440 48000)" "${h264[@]}" \
  -c:a aac -b:a 64k uncut.ts
python3 "$here/cut_ts.py" uncut.ts ts_cut.ts $(($(stat -c %s uncut.ts) / 2))
python3 "$here/cut_ts.py" uncut.ts ts_cut_first.ts 4800
rm uncut.ts

ff -f lavfi -i "$(video 1)" -c:v mpeg4 mpeg4.avi
python3 "$here/retag_avi.py" mpeg4.avi indeo4_tagged.avi IV41
rm mpeg4.avi
