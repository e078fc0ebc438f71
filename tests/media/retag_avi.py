#!/usr/bin/env python3
"""Gives the video stream of an AVI file another FourCC.

retag_avi.py IN OUT FOURCC

Writes IN to OUT with the first video stream's handler and compression set
to FOURCC: the demuxer then reads the stream as that codec, though its data
is not. For codecs that no encoder writes, where only their storage is
tested.
"""
import sys


def main():
    source, target, fourcc = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    data = bytearray(open(source, "rb").read())
    header = data.index(b"strh")
    if data[header + 8:header + 12] != b"vids":
        sys.exit(f"{source}: the first stream is not video")
    data[header + 12:header + 16] = fourcc
    # The format chunk that follows: a BITMAPINFOHEADER, compression at 16.
    bitmap = data.index(b"strf", header) + 8
    data[bitmap + 16:bitmap + 20] = fourcc
    open(target, "wb").write(data)


main()
