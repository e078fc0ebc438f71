#!/usr/bin/env python3
"""Leaves a stream's data out of an AVI file.

drop_avi_chunks.py IN OUT FOURCC

Writes IN to OUT without the movi chunks of FOURCC (01wb: the second
stream's audio) and their index entries: the stream stays declared in the
header, with its format, but holds no packet, as in files whose writer
declared a sound track it never filled.
"""
import sys

from avi_riff import Avi


def main():
    source, target, fourcc = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    with open(source, "rb") as f:
        avi = Avi(f.read())
    avi.write(target, fourcc, None)


main()
