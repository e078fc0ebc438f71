#!/usr/bin/env python3
"""Joins two FLV files into one stream, as an encoder that restarts does.

join_flv.py FIRST SECOND OUT

OUT holds FIRST whole, then the audio and video tags of SECOND (its
sequence headers included, so a new AVC or AAC configuration arrives in the
middle of the stream), their times moved on to follow FIRST's last tag by
one frame of 40 ms. SECOND's file header and metadata are left out.
"""
import struct
import sys


def tags(data):
    """Yields (offset, type, timestamp, length) of each tag after the header."""
    at = struct.unpack(">I", data[5:9])[0] + 4  # header, PreviousTagSize0
    while at + 11 <= len(data):
        kind = data[at] & 0x1F
        size = int.from_bytes(data[at + 1:at + 4], "big")
        stamp = int.from_bytes(data[at + 4:at + 7], "big") | data[at + 7] << 24
        yield at, kind, stamp, 11 + size + 4
        at += 11 + size + 4


def main():
    first = open(sys.argv[1], "rb").read()
    second = open(sys.argv[2], "rb").read()
    last = max(stamp for _, kind, stamp, _ in tags(first) if kind in (8, 9))
    shift = last + 40
    out = bytearray(first)
    for at, kind, stamp, length in tags(second):
        if kind not in (8, 9):  # audio and video only
            continue
        tag = bytearray(second[at:at + length])
        moved = stamp + shift
        tag[4:7] = (moved & 0xFFFFFF).to_bytes(3, "big")
        tag[7] = moved >> 24
        out += tag
    open(sys.argv[3], "wb").write(out)


main()
