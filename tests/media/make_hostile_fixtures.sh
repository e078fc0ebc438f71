#!/usr/bin/env bash
# Makes the inputs of the robustness tests, into the directory given, next
# to make_fixtures.sh's files: streams that change mid-file, timestamps that
# go backwards, noise, a long clip that takes a while to copy, a header that
# declares a million tracks, readers that open files beside their input, and
# a clip whose last packets the copy writes only once the input ends.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

into "${1:?usage: make_hostile_fixtures.sh DIR}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Bytes that are no format at all (deterministic noise).
ff -f lavfi -i "anoisesrc=seed=7:duration=1:sample_rate=32000" -f u8 noise.bin

# MPEG-TS whose second program, with its own audio, starts after 10 s of a
# video-only program: past what probing reads, so the late streams are not
# known when the output is set up.
ff -f lavfi -i "$(video 10 32x32)" -c:v mpeg4 -mpegts_service_id 1 "$scratch/first.ts"
ff -f lavfi -i "$(video 2 32x32)" -f lavfi -i "$(tone 2)" -c:v mpeg4 -c:a mp2 -mpegts_service_id 2 \
  -mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 "$scratch/second.ts"
cat "$scratch/first.ts" "$scratch/second.ts" > late_program.ts

# MPEG-TS whose timestamps jump back by 10 s halfway.
ff -f lavfi -i "$(video 2 32x32)" -c:v mpeg4 -output_ts_offset 10 "$scratch/later.ts"
ff -f lavfi -i "$(video 2 32x32)" -c:v mpeg4 "$scratch/earlier.ts"
cat "$scratch/later.ts" "$scratch/earlier.ts" > backwards.ts

# 60 s of small video and audio (about 4400 packets), for reading slowly
# through a pipe and for write faults past the first buffers.
ff -f lavfi -i "$(video 60 32x32)" -f lavfi -i "$(tone 60)" -c:v mpeg4 -q:v 10 -c:a mp2 \
  -b:a 32k long.ts

# A Matroska header that declares a million empty tracks, in 2 MB.
python3 "$here/many_tracks_mkv.py" million_tracks.mkv 1000000

# Readers that open files beside their input, under its name: an MLV
# recording whose 10 pictures are all in its second file (.m00), and a
# VobSub index whose pictures would be in the MPEG-PS file beside it (.sub).
python3 "$here/mlv_chunks.py" chunked.mlv chunked.m00 10
printf '%s\n' '# VobSub index file, v7 (do not modify this line!)' 'size: 720x480' \
  'id: en, index: 0' 'timestamp: 00:00:00:000, filepos: 000000000' > vobsub.idx
ff -f lavfi -i "$(video 1 32x32)" -c:v mpeg2video -f vob vobsub.sub

# 2 s of MPEG-TS whose last 20 video PES (0.8 s, about 200 kB) are an hour
# ahead of the audio: the timeline holds such a run until the end of the
# input, and the copy writes it only in its final flush.
ff -f lavfi -i "$(video 2 320x240)" -f lavfi -i "$(tone 2)" "${h264[@]}" -threads 1 -b:v 2M \
  -minrate 2M -maxrate 2M -bufsize 500k -c:a aac -b:a 64k held_tail.ts
python3 "$here/patch_ts_timestamps.py" held_tail.ts video 30 20 324000000

# WebM whose one VP9 frame has its frame marker cleared (the reader cannot
# tell its pixel format, and an MP4 writer then stores a header that no
# reader takes), and one whose frame is not to be shown (the writers' own
# filter keeps it for a superframe with the next frame, which never comes).
ff -f lavfi -i "$(video 1 32x32)" -frames:v 1 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 \
  -threads 1 "$scratch/vp9.webm"
python3 - "$scratch/vp9.webm" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"\x49\x83\x42") - 1  # the key frame's first byte, before its sync code
for name, mask in (("vp9_nomarker.webm", 0x3F), ("vp9_hidden.webm", 0xFD)):  # show_frame is bit 1
    changed = bytearray(data)
    changed[at] &= mask
    open(name, "wb").write(changed)
PY

# WebM of five VP9 frames, of which the third and the last are made not to
# be shown: the writers' own filter stores the third with the fourth in one
# superframe and drops the last, so an output holds three of the five.
ff -f lavfi -i "$(video 0.2 32x32)" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -threads 1 \
  -auto-alt-ref 0 -lag-in-frames 0 "$scratch/vp9_five.webm"
python3 - "$scratch/vp9_five.webm" vp9_hidden_some.webm <<'PY'
import sys

def vint(data, at, keep_marker=False):
    length = 8 - data[at].bit_length() + 1
    value = data[at] if keep_marker else data[at] & (0xFF >> length)
    for byte in data[at + 1:at + length]:
        value = value << 8 | byte
    return value, at + length

# The first bytes of every SimpleBlock's frame: Segment and Cluster are
# entered, every other element stepped over.
data = bytearray(open(sys.argv[1], "rb").read())
frames, at = [], 0
while at < len(data):
    element, at = vint(data, at, keep_marker=True)
    size, at = vint(data, at)
    if element in (0x18538067, 0x1F43B675):
        continue
    if element == 0xA3:
        frames.append(at + 4)  # after the track number, the timecode and the flags
    at += size
assert len(frames) == 5, frames
for frame in (frames[2], frames[4]):
    data[frame] &= 0xFD  # show_frame
open(sys.argv[2], "wb").write(data)
PY

# MXF whose one picture has no bytes (bit-exact, for the writer stamps its
# identifiers and the time otherwise): its essence element's length is 0,
# and a fill item takes the picture's place.
ff -f lavfi -i "$(video 0.04 32x32)" -c:v mpeg2video -threads 1 -fflags +bitexact \
  -f mxf "$scratch/one_picture.mxf"
python3 - "$scratch/one_picture.mxf" empty_picture.mxf <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(bytes.fromhex("060e2b34010201010d0103011501"))  # a picture element's key
assert data[at + 16] == 0x83, "a 4-byte BER length"
length = int.from_bytes(data[at + 17:at + 20], "big")
fill_key = bytes.fromhex("060e2b34010101020301021001000000")
rest = length - 20
data[at + 16:at + 20 + length] = (b"\x83\x00\x00\x00" + fill_key + b"\x83" +
                                  rest.to_bytes(3, "big") + bytes(rest))
open(sys.argv[2], "wb").write(data)
PY
