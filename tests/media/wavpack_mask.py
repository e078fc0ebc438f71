#!/usr/bin/env python3
"""Rewrites the channel mask of every WavPack block's channel information.

wavpack_mask.py FILE MASK

The count of channels stays; the mask (the speakers assigned) becomes MASK,
as in files whose encoder named fewer speakers than it wrote channels.
"""
import sys


def main():
    path, mask = sys.argv[1], int(sys.argv[2], 0)
    data = bytearray(open(path, "rb").read())
    at = 0
    patched = 0
    while at + 32 <= len(data) and data[at:at + 4] == b"wvpk":
        end = at + 8 + int.from_bytes(data[at + 4:at + 8], "little")
        sub = at + 32
        while sub + 2 <= end:
            ident = data[sub]
            large = ident & 0x80
            header = 4 if large else 2
            size = 2 * (int.from_bytes(data[sub + 1:sub + 4], "little") if large else data[sub + 1])
            length = size - 1 if ident & 0x40 else size
            if ident & 0x3F == 0x0D and 2 <= length <= 5:
                field = data[sub + header + 1:sub + header + length]
                data[sub + header + 1:sub + header + length] = mask.to_bytes(len(field), "little")
                patched += 1
            sub += header + size
        at = end
    if not patched:
        sys.exit(f"{path}: no channel information to patch")
    open(path, "wb").write(data)


main()
