#!/usr/bin/env python3
"""pack_bframes.py IN.avi OUT.avi TIME_INCREMENT_BITS

Rewrites the MPEG-4 Part 2 video of an AVI (stream 00, one frame per chunk,
B-frames in decode order) into the packed layout of DivX and Xvid writers:
each P-frame shares its chunk with the B-frame after it, the remaining
B-frames move up one chunk, and a not-coded VOP (a placeholder) fills the
chunk freed after each run of B-frames, so that there are as many chunks as
before. DivX user data ending in 'p' marks the stream as packed. Other
chunks and the headers are copied; the index is rebuilt.

TIME_INCREMENT_BITS is the width of vop_time_increment, which the VOL header
sets (the library's encoder uses log2(frame rate - 1) + 1 bits: 5 at 25 fps).
"""

import sys

from avi_riff import Avi

VOP = b"\x00\x00\x01\xb6"
PACKED_USER_DATA = b"\x00\x00\x01\xb2DivX503b1393p"


def vop_type(frame):
    at = frame.find(VOP)
    return "IPBS"[frame[at + 4] >> 6] if at >= 0 else None


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        value = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3]
            value = (value << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value


def not_coded_vop(p_frame, increment_bits):
    """A VOP header copied from the P-frame's, with vop_coded = 0."""
    header = p_frame[p_frame.find(VOP) + 4:]
    bits = Bits(header)
    bits.read(2)  # vop_coding_type
    while bits.read(1):  # modulo_time_base
        pass
    bits.read(1 + increment_bits + 1)  # marker, vop_time_increment, marker
    kept = bits.pos
    out = []
    reread = Bits(header)
    out = [reread.read(1) for _ in range(kept)]
    out.append(0)  # vop_coded
    out.append(0)  # stuffing: a zero, then ones up to the byte boundary
    while len(out) % 8:
        out.append(1)
    body = bytes(int("".join(map(str, out[i:i + 8])), 2) for i in range(0, len(out), 8))
    return VOP + body


def pack(frames, increment_bits):
    packed, i = [], 0
    while i < len(frames):
        frame = frames[i]
        bs = 0
        while i + 1 + bs < len(frames) and vop_type(frames[i + 1 + bs]) == "B":
            bs += 1
        if vop_type(frame) == "P" and bs > 0:
            packed.append(frame + frames[i + 1])
            packed.extend(frames[i + 2:i + 1 + bs])
            packed.append(not_coded_vop(frame, increment_bits))
            i += 1 + bs
        else:
            packed.append(frame)
            i += 1
    assert len(packed) == len(frames)
    first = packed[0]
    at = first.find(VOP)
    packed[0] = first[:at] + PACKED_USER_DATA + first[at:]
    return packed


def main():
    src, dst, increment_bits = sys.argv[1], sys.argv[2], int(sys.argv[3])
    avi = Avi(open(src, "rb").read())
    avi.write(dst, b"00dc", pack(avi.payloads(b"00dc"), increment_bits))


if __name__ == "__main__":
    main()
