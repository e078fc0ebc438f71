#!/usr/bin/env python3
"""Rewrites the audio stream header of an AVI with VBR MP3, as the command
line writes it (one tick per frame), into the old CBR form that many older
tools wrote for VBR too: a byte clock at the stream's average byte rate,
one byte per sample, a block of one byte. The chunks stay as they are.

cbr_header_avi.py FILE
"""
import struct
import sys


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    strh = data.find(b"strh")
    while strh >= 0 and data[strh + 8:strh + 12] != b"auds":
        strh = data.find(b"strh", strh + 4)
    assert strh >= 0, "no audio stream header"
    strf = data.find(b"strf", strh)
    # The stream's bytes: every audio chunk of the movi list (01wb).
    movi = data.find(b"movi")
    total = 0
    pos = movi + 4
    while pos + 8 <= len(data):
        fourcc, size = struct.unpack_from("<4sI", data, pos)
        if fourcc == b"idx1":
            break
        if fourcc[2:] == b"wb":
            total += size
        pos += 8 + size + (size & 1)
    length = struct.unpack_from("<I", data, strh + 8 + 32)[0]  # frames
    sample_rate = struct.unpack_from("<I", data, strf + 8 + 4)[0]
    seconds = length * 1152 / sample_rate
    byte_rate = round(total / seconds)
    base = strh + 8  # fccType
    struct.pack_into("<II", data, base + 20, 1, byte_rate)  # dwScale, dwRate
    struct.pack_into("<I", data, base + 32, total)  # dwLength, in bytes
    struct.pack_into("<I", data, base + 44, 1)  # dwSampleSize
    struct.pack_into("<IH", data, strf + 8 + 8, byte_rate, 1)  # nAvgBytesPerSec, nBlockAlign
    open(path, "wb").write(data)


if __name__ == "__main__":
    main()
