#!/usr/bin/env python3
"""Cuts an MPEG-TS file inside one of its video TS packets.

cut_ts.py IN OUT FROM

OUT gets IN up to the middle of the first TS packet at or after byte FROM
that carries video without starting a PES packet: the file ends inside a
packet, as a recording or a download broken off does, and its last video
frame is cut short.
"""
import sys


def main():
    source, target, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(source, "rb").read()
    video_pids = set()
    for at in range(0, len(data) - 187, 188):
        packet = data[at:at + 188]
        pid = (packet[1] & 0x1F) << 8 | packet[2]
        payload = 4 + (1 + packet[4] if packet[3] & 0x20 else 0)
        if packet[1] & 0x40 and packet[payload:payload + 3] == b"\x00\x00\x01" \
                and 0xE0 <= packet[payload + 3] < 0xF0:
            video_pids.add(pid)
        elif at >= start and pid in video_pids and not packet[1] & 0x40:
            open(target, "wb").write(data[:at + 94])
            return
    sys.exit(f"{source}: no video TS packet after byte {start}")


main()
