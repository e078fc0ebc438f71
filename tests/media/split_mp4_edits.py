#!/usr/bin/env python3
"""Gives every track of an MP4 two edits: FIRST seconds from its start, then
LENGTH seconds from AT on, leaving the samples as they are.

split_mp4_edits.py IN.mp4 OUT.mp4 FIRST AT LENGTH

Each track keeps the media time its own edit list started at (an encoder's
priming, a decoding delay), and both edits count from there. The movie box
must come after the media data, as the library's writer leaves it without
faststart, so that no chunk offset moves. The movie's and the tracks'
durations become the edits' total.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"edts"}
# Where version 0 movie and track headers keep their duration.
DURATIONS = {b"mvhd": 24, b"tkhd": 28}


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, at, size
        at += size


def find(data, start, end, kind):
    return next((at, size) for k, at, size in boxes(data, start, end) if k == kind)


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def rewrite(data, start, end, edit, duration):
    """Returns the boxes between start and end with each elst replaced."""
    out = b""
    for kind, at, size in boxes(data, start, end):
        if kind in CONTAINERS:
            out += box(kind, rewrite(data, at + 8, at + size, edit, duration))
        elif kind == b"elst":
            out += edit(data[at:at + size])
        elif kind in DURATIONS:
            out += duration(data[at:at + size], DURATIONS[kind])
        else:
            out += data[at:at + size]
    return out


def main():
    src, dst = sys.argv[1], sys.argv[2]
    first, at_seconds, length = map(float, sys.argv[3:6])
    data = open(src, "rb").read()
    moov, moov_size = find(data, 0, len(data), b"moov")
    mvhd, _ = find(data, moov + 8, moov + moov_size, b"mvhd")
    if data[mvhd + 8] != 0:
        sys.exit("only version 0 headers are handled")
    movie_scale = struct.unpack(">I", data[mvhd + 20:mvhd + 24])[0]
    scales = []
    for kind, trak, size in boxes(data, moov + 8, moov + moov_size):
        if kind == b"trak":
            mdia, mdia_size = find(data, trak + 8, trak + size, b"mdia")
            mdhd, _ = find(data, mdia + 8, mdia + mdia_size, b"mdhd")
            scales.append(struct.unpack(">I", data[mdhd + 20:mdhd + 24])[0])
    tracks = iter(scales)

    def edit(old):
        version, count = old[8], struct.unpack(">I", old[12:16])[0]
        if version != 0 or count < 1:
            sys.exit("only version 0 edit lists are handled")
        media_start = struct.unpack(">i", old[20:24])[0]
        scale = next(tracks)
        entries = [(first, media_start), (length, media_start + round(at_seconds * scale))]
        payload = struct.pack(">BxxxI", 0, len(entries))
        for seconds, media in entries:
            payload += struct.pack(">Iihh", round(seconds * movie_scale), media, 1, 0)
        return box(b"elst", payload)

    def duration(old, at):
        if old[8] != 0:
            sys.exit("only version 0 headers are handled")
        total = struct.pack(">I", round((first + length) * movie_scale))
        return old[:at] + total + old[at + 4:]

    new_moov = box(b"moov", rewrite(data, moov + 8, moov + moov_size, edit, duration))
    open(dst, "wb").write(data[:moov] + new_moov + data[moov + moov_size:])


main()
