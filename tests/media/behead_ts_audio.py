#!/usr/bin/env python3
"""Blanks the ADTS header of the first audio frame of an MPEG-TS file in place.

behead_ts_audio.py FILE

The first PES packet of the first audio stream then begins with the body of
a frame and no header, as a recording that starts inside a frame does.
"""
import sys


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    for at in range(0, len(data) - 187, 188):
        packet = data[at:at + 188]
        if not packet[1] & 0x40:  # no PES starts here
            continue
        payload = 4
        if packet[3] & 0x20:  # adaptation field
            payload += 1 + packet[4]
        if packet[payload:payload + 3] != b"\x00\x00\x01" or not 0xC0 <= packet[payload + 3] < 0xE0:
            continue
        frame = payload + 9 + packet[payload + 8]
        if packet[frame] != 0xFF or packet[frame + 1] & 0xF0 != 0xF0:
            sys.exit(f"{path}: the first audio PES does not begin with an ADTS header")
        data[at + frame:at + frame + 7] = bytes(7)
        open(path, "wb").write(data)
        return
    sys.exit(f"{path}: no audio PES")


main()
