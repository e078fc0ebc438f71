#!/usr/bin/env bash
# Makes the small media files that readers other than the FFmpeg libraries
# are checked on: non-square pixels, more codecs (HEVC, AC-3, 5.1 AAC, PCM,
# Opus) and audio in AVI and WAV files. Writes into the directory given,
# next to the files of make_fixtures.sh.
set -euo pipefail

out=${1:?usage: make_reader_fixtures.sh DIR}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -v error -y "$@"; }
# 176x144 with 16:11 pixels displays at 16:9; square pixels would give 11:9.
anamorphic() { echo -f lavfi -i "testsrc2=size=176x144:rate=25:duration=$1,setsar=16/11"; }
video() { echo -f lavfi -i "testsrc2=size=96x64:rate=25:duration=$1"; }
tone() { echo -f lavfi -i "sine=frequency=440:sample_rate=${2:-48000}:duration=$1"; }
h264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25)

# Non-square pixels: in the stream only (ProRes, VP9), and also in the
# bitstream (H.264). The ProRes file carries PCM audio.
ff $(anamorphic 1) $(tone 1) -c:v prores_ks -profile:v 0 -c:a pcm_s16le prores_sar.mov
ff $(anamorphic 2) $(tone 2) -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k \
  -c:a libopus -b:a 32k vp9_sar.webm
ff $(anamorphic 2) $(tone 2) "${h264[@]}" -c:a aac -b:a 64k h264_sar.mp4

# More codecs: HEVC with 5.1 AAC, H.264 with AC-3, PCM in MOV, Opus alone.
ff $(video 2) -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p \
  -c:a aac -b:a 128k -af "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0" hevc_aac51.mp4
ff $(video 2) $(tone 2) "${h264[@]}" -c:a ac3 -b:a 96k h264_ac3.mkv
ff $(video 2) $(tone 2) "${h264[@]}" -c:a pcm_s16le h264_pcm.mov
ff $(tone 2) -c:a libopus -b:a 32k opus.webm

# Audio whose frames vary in size, in files that state a block size: AC-3
# in AVI, MP3 and AC-3 in WAV (mpeg4_mp3.avi holds the MP3-in-AVI case).
ff $(video 2) $(tone 2) -c:v mpeg4 -q:v 5 -c:a ac3 -b:a 96k mpeg4_ac3.avi
ff $(tone 2 44100) -c:a libmp3lame -b:a 64k mp3.wav
ff $(tone 2) -c:a ac3 -b:a 96k ac3.wav
