#!/usr/bin/env python3
"""cut_audio_chunks.py IN.avi OUT.avi

Rewrites the audio of an AVI (stream 01, MPEG audio or AC-3 stored one frame
per chunk) into the layout of older writers, which stored such audio as a
plain byte stream: the stream header counts bytes (sample size 1, rate the
byte rate, block align 1), and the chunks are cut at even sizes that have
nothing to do with the frames. The first half of the first frame and the
second half of the last are left out, so that the stream begins with the
end of a frame and ends with a frame cut short, as a file cut from a longer
recording does. The audio keeps its number of chunks and their places among
the video chunks; other chunks and the headers are copied; the index is
rebuilt.
"""

import struct
import sys

from avi_riff import Avi, chunks, list_of


def audio_headers(data, hdrl):
    """Returns the offsets of the audio stream's strh and strf payloads."""
    for strl in chunks(data, hdrl[1] + 12, hdrl[1] + 8 + hdrl[2]):
        if not list_of(data, strl, b"strl"):
            continue
        inner = {fourcc: pos + 8 for fourcc, pos, _ in chunks(data, strl[1] + 12, strl[1] + 8 + strl[2])}
        if data[inner[b"strh"]:inner[b"strh"] + 4] == b"auds":
            return inner[b"strh"], inner[b"strf"]
    raise SystemExit("cut_audio_chunks.py: no audio stream")


def even_pieces(stream, count):
    """Cuts the bytes into `count` pieces whose sizes differ by one at most."""
    base, extra = divmod(len(stream), count)
    pieces, at = [], 0
    for n in range(count):
        size = base + (n < extra)
        pieces.append(stream[at:at + size])
        at += size
    return pieces


def main():
    src, dst = sys.argv[1], sys.argv[2]
    avi = Avi(bytearray(open(src, "rb").read()))
    data = avi.data
    hdrl = next(c for c in avi.top if list_of(data, c, b"hdrl"))

    frames = avi.payloads(b"01wb")
    assert len(frames) > 2, "too few audio frames to cut"
    stream = b"".join(frames)[len(frames[0]) // 2:-(len(frames[-1]) // 2)]
    pieces = even_pieces(stream, len(frames))

    # The stream header counts bytes: AVISTREAMHEADER's dwScale, dwRate,
    # dwStart, dwLength, dwSuggestedBufferSize, dwQuality, dwSampleSize.
    strh, strf = audio_headers(data, hdrl)
    byte_rate = struct.unpack_from("<I", data, strf + 8)[0]  # nAvgBytesPerSec
    struct.pack_into("<IIIIIiI", data, strh + 20, 1, byte_rate, 0, len(stream),
                     max(map(len, pieces)), -1, 1)
    struct.pack_into("<H", data, strf + 12, 1)  # nBlockAlign
    avi.write(dst, b"01wb", pieces)


if __name__ == "__main__":
    main()
