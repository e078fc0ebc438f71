#!/usr/bin/env python3
"""Puts two video access units in each PES packet of an MPEG-TS file.

pair_video_pes.py IN OUT

OUT is IN with every second PES packet of each video PID (stream id
0xE0-0xEF) joined to the one before: its first TS packet loses the
unit-start flag and its PES header, whose bytes become stuffing in the
packet's adaptation field, so every TS packet keeps its size, PID and
continuity counter. The video PES packets must be of unbounded length
(0), as the ffmpeg command line writes them. The elementary stream's
bytes are as in IN; the joined access units have no times of their own.
"""
import sys

SIZE = 188


def strip_pes_header(packet):
    control = (packet[3] >> 4) & 3
    at = 4
    field = b""
    if control & 2:
        length = packet[4]
        field = packet[5:5 + length]
        at = 5 + length
    payload = packet[at:]
    header = 9 + payload[8]
    es = payload[header:]
    # The adaptation field grows by the header's size: flags, then stuffing.
    if not field:
        field = b"\x00" if header >= 2 else b""
    room = SIZE - 4 - 1 - len(es)
    field = field + b"\xff" * (room - len(field))
    out = bytearray(packet[:4])
    out[1] &= ~0x40 & 0xFF
    out[3] = (out[3] & 0xCF) | 0x30
    return bytes(out) + bytes([len(field)]) + field + es


def main(source, target):
    data = open(source, "rb").read()
    starts = {}
    out = bytearray()
    for at in range(0, len(data) - SIZE + 1, SIZE):
        packet = data[at:at + SIZE]
        pid = (packet[1] & 0x1F) << 8 | packet[2]
        control = (packet[3] >> 4) & 3
        payload_at = 5 + packet[4] if control & 2 else 4
        payload = packet[payload_at:]
        if (packet[1] & 0x40 and control & 1 and payload[:3] == b"\x00\x00\x01"
                and 0xE0 <= payload[3] <= 0xEF):
            if payload[4:6] != b"\x00\x00":
                sys.exit(f"pid {pid:#x}: a PES packet of stated length")
            count = starts.get(pid, 0)
            starts[pid] = count + 1
            if count % 2 == 1:
                packet = strip_pes_header(packet)
        out += packet
    open(target, "wb").write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
