#!/usr/bin/env python3
"""Inserts a video tag holding only an SEI before every Nth frame of an FLV
(frame N, 2N, ...: the first frame stays the first packet).

insert_sei_blocks.py IN.flv OUT.flv EVERY

The FLV must carry H.264 with 4-byte NAL lengths, as the library's writer
stores it. Each inserted tag has the time of the frame after it and one
user-data SEI, so that a stream copy into another container gives a packet
without a picture at that frame's time, as some broadcast encoders write.
"""
import struct
import sys

# SEI payload type 5 (user data unregistered): a 16-byte UUID and text.
PAYLOAD = bytes(range(16)) + b"timing test"
SEI = bytes([0x06, 0x05, len(PAYLOAD)]) + PAYLOAD + b"\x80"


def tags(data):
    at = struct.unpack(">I", data[5:9])[0] + 4  # header, then PreviousTagSize0
    while at + 11 <= len(data):
        size = int.from_bytes(data[at + 1:at + 4], "big")
        yield data[at:at + 11 + size + 4]
        at += 11 + size + 4


def main():
    src, dst, every = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(src, "rb").read()
    header = data[:struct.unpack(">I", data[5:9])[0] + 4]
    out = bytearray(header)
    frames = 0
    inserted = 0
    for tag in tags(data):
        # Video tag (type 9) with an AVC NALU (AVCPacketType 1).
        if tag[0] == 9 and tag[11] & 0x0F == 7 and tag[12] == 1:
            if frames > 0 and frames % every == 0:
                body = bytes([0x27, 1, 0, 0, 0]) + struct.pack(">I", len(SEI)) + SEI
                # Same timestamp (bytes 4-7 of the tag header) and stream id.
                new = bytes([9]) + len(body).to_bytes(3, "big") + tag[4:11] + body
                out += new + struct.pack(">I", len(new))
                inserted += 1
            frames += 1
        out += tag
    if inserted == 0:
        sys.exit(f"{src}: no H.264 frames found")
    open(dst, "wb").write(out)


main()
