#!/usr/bin/env python3
"""Renumbers the continuity counters of an MPEG-TS file's video PID.

set_ts_counter.py IN OUT LAST

OUT is IN with the counters of its video PID (the first PID whose PES
packets carry a video stream id) shifted by one amount, so that its last
packet carries LAST (0 to 15). The counters still follow on from packet to
packet: the file is as whole as before, and only where they stand changes.
"""
import sys


def main():
    source, target, last = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = bytearray(open(source, "rb").read())
    packets = range(0, len(data) - 187, 188)
    video = None
    for at in packets:
        pid = (data[at + 1] & 0x1F) << 8 | data[at + 2]
        payload = at + 4 + (1 + data[at + 4] if data[at + 3] & 0x20 else 0)
        if data[at + 1] & 0x40 and data[payload:payload + 3] == b"\x00\x00\x01" \
                and 0xE0 <= data[payload + 3] < 0xF0:
            video = pid
            break
    if video is None:
        sys.exit(f"{source}: no video PID")
    ours = [at for at in packets if ((data[at + 1] & 0x1F) << 8 | data[at + 2]) == video]
    shift = (last - (data[ours[-1] + 3] & 0x0F)) % 16
    for at in ours:
        data[at + 3] = (data[at + 3] & 0xF0) | ((data[at + 3] & 0x0F) + shift) % 16
    open(target, "wb").write(data)


if __name__ == "__main__":
    main()
