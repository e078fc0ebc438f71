#!/usr/bin/env python3
"""Moves the PTS and DTS of some PES packets of an MPEG-TS file in place.

patch_ts_timestamps.py FILE video|audio FIRST COUNT DELTA

Shifts PES number FIRST (0-based) to FIRST+COUNT-1 of the first video or
audio elementary stream by DELTA ticks of the 90 kHz clock, modulo 2^33.
"""
import sys


def read_timestamp(b, at):
    return (((b[at] >> 1) & 0x07) << 30 | b[at + 1] << 22 | (b[at + 2] >> 1) << 15
            | b[at + 3] << 7 | b[at + 4] >> 1)


def write_timestamp(b, at, value):
    prefix = b[at] & 0xF0
    b[at] = prefix | ((value >> 29) & 0x0E) | 1
    b[at + 1] = (value >> 22) & 0xFF
    b[at + 2] = ((value >> 14) & 0xFE) | 1
    b[at + 3] = (value >> 7) & 0xFF
    b[at + 4] = ((value << 1) & 0xFE) | 1


def main():
    path, kind, first, count, delta = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
    data = bytearray(open(path, "rb").read())
    wanted = range(0xE0, 0xF0) if kind == "video" else range(0xC0, 0xE0)
    pid = None
    seen = 0
    patched = 0
    for at in range(0, len(data) - 187, 188):
        if data[at] != 0x47 or not data[at + 1] & 0x40:
            continue
        packet_pid = (data[at + 1] & 0x1F) << 8 | data[at + 2]
        payload = at + 4
        if data[at + 3] & 0x20:
            payload += 1 + data[at + 4]
        pes = data[payload:payload + 19]
        if len(pes) < 19 or pes[0:3] != b"\x00\x00\x01" or pes[3] not in wanted:
            continue
        if pid is None:
            pid = packet_pid
        if packet_pid != pid:
            continue
        if first <= seen < first + count:
            flags = pes[7] >> 6
            if flags & 2:
                value = read_timestamp(data, payload + 9)
                write_timestamp(data, payload + 9, (value + delta) % (1 << 33))
            if flags == 3:
                value = read_timestamp(data, payload + 14)
                write_timestamp(data, payload + 14, (value + delta) % (1 << 33))
            patched += 1
        seen += 1
    if patched != count:
        sys.exit(f"{path}: patched {patched} of {count} PES packets ({seen} in the stream)")
    open(path, "wb").write(bytearray(data))


main()
