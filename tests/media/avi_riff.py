"""Reads and rewrites the chunks of an AVI file, for the fixture scripts
that change how a stream is laid out in its chunks (pack_bframes.py,
cut_audio_chunks.py). Only the payloads of the movi chunks change; the
other top-level chunks are copied and the index is rebuilt with the old
flags."""

import struct


def chunks(data, start, end):
    """Yields (fourcc, position, size) of each chunk between the offsets."""
    pos = start
    while pos + 8 <= end:
        fourcc, size = struct.unpack_from("<4sI", data, pos)
        yield fourcc, pos, size
        pos += 8 + size + (size & 1)


def list_of(data, chunk, kind):
    """Returns True when the chunk is a LIST of that kind."""
    fourcc, pos, _ = chunk
    return fourcc == b"LIST" and data[pos + 8:pos + 12] == kind


class Avi:
    """The top-level chunks, the movi chunks and the index's flags."""

    def __init__(self, data):
        assert data[:4] == b"RIFF" and data[8:12] == b"AVI "
        self.data = data
        self.top = list(chunks(data, 12, len(data)))
        self.movi = next(c for c in self.top if list_of(data, c, b"movi"))
        idx1 = next(c for c in self.top if c[0] == b"idx1")
        self.movi_chunks = list(chunks(data, self.movi[1] + 12, self.movi[1] + 8 + self.movi[2]))
        self.flags = [struct.unpack_from("<4sIII", data, idx1[1] + 8 + 16 * n)[1]
                      for n in range(idx1[2] // 16)]

    def payloads(self, fourcc):
        """Returns the payloads of the movi chunks of that fourcc, in order."""
        return [bytes(self.data[pos + 8:pos + 8 + size])
                for kind, pos, size in self.movi_chunks if kind == fourcc]

    def write(self, dst, fourcc, replacements):
        """Writes the file to dst with the payloads of the movi chunks of
        that fourcc taken in order from `replacements`; with None for
        `replacements`, without those chunks."""
        data = self.data
        replacement = iter(replacements or [])
        body, index = bytearray(b"movi"), bytearray()
        for n, (kind, pos, size) in enumerate(self.movi_chunks):
            if kind == fourcc and replacements is None:
                continue
            payload = next(replacement) if kind == fourcc else data[pos + 8:pos + 8 + size]
            index += struct.pack("<4sIII", kind, self.flags[n], len(body), len(payload))
            body += struct.pack("<4sI", kind, len(payload)) + payload + b"\0" * (len(payload) & 1)
        out = bytearray(b"AVI ")
        for kind, pos, size in self.top:
            if pos == self.movi[1]:
                out += struct.pack("<4sI", b"LIST", len(body)) + body
            elif kind == b"idx1":
                out += struct.pack("<4sI", b"idx1", len(index)) + index
            else:
                out += data[pos:pos + 8 + size + (size & 1)]
        with open(dst, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(out)) + out)
