#!/usr/bin/env bash
# Builds the byte readers' harness with clang into build-fuzz/ (or
# $FUZZ_BUILD) and fuzzes it for SECONDS (default 60). It needs no media:
# seeds are a few TS packets, MP4 boxes and a WavPack block it writes
# itself. Further arguments go to libFuzzer. Fails when a reader reports
# what lies outside its bytes, when the TS watch makes another thing of the
# same bytes in other blocks, or when a sanitizer reports; the input that
# did it is saved in build-fuzz/bitstream-artifacts/.
#   bash fuzz/run-bitstream.sh [SECONDS] [LIBFUZZER FLAGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib.sh
source fuzz/lib.sh

seconds=${1:-60}
shift || true
build_harness muxferry_bitstream_fuzzer

mkdir -p "$build/bitstream-corpus" "$build/bitstream-artifacts"
# A seed: a block size byte, then a PAT, a PMT and a video PES start.
python3 - "$build/bitstream-corpus/seed-ts" <<'PY'
import sys
def packet(pid, cc, start, payload):
    p = bytes([0x47, (0x40 if start else 0) | (pid >> 8), pid & 0xFF, 0x10 | cc]) + payload
    return p + b"\xff" * (188 - len(p))
data = bytes([7])
data += packet(0, 0, True, bytes.fromhex("0000b00d0001c100000001f0002ab104b2"))
data += packet(0x1000, 0, True, bytes.fromhex("0002b0120001c10000e100f0001be100f000"))
data += packet(0x100, 0, True, bytes.fromhex("000001e0000080c00a310001000711000100"))
open(sys.argv[1], "wb").write(data)
PY
# Seeds for the other readers: the boxes down to a sample description, and
# the first WavPack block of four channels (a block size byte first).
python3 - "$build/bitstream-corpus" <<'PY'
import os, struct, sys
def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body
stsd = box(b"stsd", bytes(7) + b"\x01" + box(b"IV32", bytes(8)))
tree = box(b"stbl", stsd)
for kind in (b"minf", b"mdia", b"trak", b"moov"):
    tree = box(kind, tree)
open(os.path.join(sys.argv[1], "seed-boxes"), "wb").write(bytes([7]) + box(b"ftyp", b"qt  ") + tree)
sub = bytes([0x0D, 0x01, 0x04, 0x04])
block = b"wvpk" + struct.pack("<I", 24 + len(sub)) + bytes(16) + struct.pack("<I", 0x800) + bytes(4)
open(os.path.join(sys.argv[1], "seed-wavpack"), "wb").write(bytes([7]) + block + sub)
PY
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
cd "$build"
exec fuzz/muxferry_bitstream_fuzzer -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=bitstream-artifacts/ "$@" bitstream-corpus
