#!/usr/bin/env python3
"""Writes a Matroska header that declares COUNT empty tracks.

many_tracks_mkv.py OUT COUNT

OUT is an EBML header, a Segment of unknown size and a Tracks element
holding COUNT TrackEntry elements without children: two bytes a track, so
a million tracks take 2 MB, and the reader builds its whole track list
before it can refuse any of them.
"""
import sys


def size(n):
    """An EBML size of eight bytes (a one-byte length marker, then 7 bytes)."""
    return bytes([0x01]) + n.to_bytes(7, "big")


def element(ident, payload):
    return ident + size(len(payload)) + payload


def main():
    target, count = sys.argv[1], int(sys.argv[2])
    header = element(b"\x1a\x45\xdf\xa3",
                     element(b"\x42\x82", b"matroska")        # DocType
                     + element(b"\x42\x87", b"\x04")          # DocTypeVersion
                     + element(b"\x42\x85", b"\x02"))         # DocTypeReadVersion
    tracks = element(b"\x16\x54\xae\x6b", b"\xae\x80" * count)  # TrackEntry, size 0
    segment = b"\x18\x53\x80\x67" + b"\x01\xff\xff\xff\xff\xff\xff\xff" + tracks
    with open(target, "wb") as out:
        out.write(header + segment)


if __name__ == "__main__":
    main()
