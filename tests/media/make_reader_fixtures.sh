#!/usr/bin/env bash
# Makes the small media files that readers other than the FFmpeg libraries
# are checked on: non-square pixels, more codecs (HEVC, AC-3, 5.1 AAC, PCM,
# Opus) and audio in AVI and WAV files. Writes into the directory given,
# next to the files of make_fixtures.sh.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

into "${1:?usage: make_reader_fixtures.sh DIR}"

# 176x144 with 16:11 pixels displays at 16:9; square pixels would give 11:9.
anamorphic() { printf '%s,setsar=16/11' "$(video "$1" 176x144)"; }

# Non-square pixels: in the stream only (ProRes, VP9), and also in the
# bitstream (H.264). The ProRes file carries PCM audio.
ff -f lavfi -i "$(anamorphic 1)" -f lavfi -i "$(tone 1 440 48000)" -c:v prores_ks -profile:v 0 \
  -c:a pcm_s16le prores_sar.mov
ff -f lavfi -i "$(anamorphic 2)" -f lavfi -i "$(tone 2 440 48000)" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k -c:a libopus -b:a 32k vp9_sar.webm
ff -f lavfi -i "$(anamorphic 2)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" -c:a aac \
  -b:a 64k h264_sar.mp4

# More codecs: HEVC with 5.1 AAC, H.264 with AC-3, PCM in MOV, Opus alone.
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" \
  -c:v libx265 -preset ultrafast -x265-params "${x265_params}" -pix_fmt yuv420p \
  -c:a aac -b:a 128k -af "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0" hevc_aac51.mp4
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" -c:a ac3 \
  -b:a 96k h264_ac3.mkv
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" \
  -c:a pcm_s16le h264_pcm.mov
ff -f lavfi -i "$(tone 2 440 48000)" -c:a libopus -b:a 32k opus.webm

# Audio whose frames vary in size, in files that state a block size: AC-3
# in AVI, MP3 and AC-3 in WAV (mpeg4_mp3.avi holds the MP3-in-AVI case).
ff -f lavfi -i "$(video 2)" -f lavfi -i "$(tone 2 440 48000)" -c:v mpeg4 -q:v 5 -c:a ac3 \
  -b:a 96k mpeg4_ac3.avi
ff -f lavfi -i "$(tone 2)" -c:a libmp3lame -b:a 64k mp3.wav
ff -f lavfi -i "$(tone 2 440 48000)" -c:a ac3 -b:a 96k ac3.wav

# Interlaced H.264 (top field first) and AC-3 in MP4: streams whose packets
# the library's parsers still read (its field order, AC-3's frames).
ff -f lavfi -i "$(video 2 176x144)" -f lavfi -i "$(tone 2 440 48000)" "${h264[@]}" \
  -flags +ildct+ilme -x264-params tff=1 -c:a ac3 -b:a 96k interlaced_ac3.mp4
