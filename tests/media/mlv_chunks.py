#!/usr/bin/env python3
"""Writes an MLV recording whose pictures are all in its second file.

mlv_chunks.py HEADER CHUNK FRAMES

HEADER is an MLV file header (MLVI) for FRAMES frames of 16x16 raw Bayer
video at 25 fps and the picture's description (RAWI), and no picture;
CHUNK is the recording's next file: the same header, then the FRAMES
pictures (VIDF). A reader finds the pictures only by opening CHUNK, which
it looks for beside HEADER under HEADER's name with its last two
characters made 00.
"""
import struct
import sys

WIDTH, HEIGHT, BITS = 16, 16, 14
GUID = 0x6d7566657272792a


def block(kind, payload, timestamp=0):
    return kind + struct.pack("<IQ", 16 + len(payload), timestamp) + payload


def file_header(frames, number):
    # version, GUID, file number, file count, flags, video class (raw), audio
    # class (none), video and audio frame counts, frame rate.
    return b"MLVI" + struct.pack("<I8sQHHIHHIIII", 52, b"v2.0\0\0\0\0", GUID, number, 2, 0,
                                 1, 0, frames, 0, 25, 1)


def raw_info():
    return block(b"RAWI", struct.pack("<HHI20sI48sI80s", WIDTH, HEIGHT, 1, b"", BITS, b"",
                                      0x2010100, b""))


def picture(number):
    data = bytes((number * 7 + i) % 256 for i in range(WIDTH * HEIGHT * BITS // 8))
    # frame number, crop and pan positions, no space before the picture.
    return block(b"VIDF", struct.pack("<I8sI", number, b"", 0) + data, number * 40000)


def main():
    header, chunk, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(header, "wb") as out:
        out.write(file_header(frames, 0) + raw_info())
    with open(chunk, "wb") as out:
        out.write(file_header(frames, 1) + b"".join(picture(n) for n in range(frames)))


if __name__ == "__main__":
    main()
