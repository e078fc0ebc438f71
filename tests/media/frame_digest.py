#!/usr/bin/env python3
"""Lists the video frames of a file, one line each, as "SIZE MD5".

frame_digest.py pes FILE.ts
    The video PES packets of an MPEG-TS file (stream ids 0xE0 to 0xEF), in
    the order they begin in the file, whatever PID carries them, read from
    its bytes with no library of media. A PES packet ends where the next
    one on its PID begins, at the length it states, or at the end of the
    file; its frame is the payload after the PES header.
frame_digest.py packets FILE
    The packets of FILE's first video stream as ffprobe reads them, in
    their order in the file.

A frame's line tells its H.264 or HEVC NAL units, each behind a length of
4 bytes: the same whether the frame holds them after start codes (MPEG-TS)
or after lengths of 4 bytes (Matroska, MP4). SIZE is the length of that
form and MD5 its digest, so that a remux that carries every frame once,
byte for byte, lists the same lines as its input.
"""
import hashlib
import json
import re
import subprocess
import sys


def nal_units_after_start_codes(frame):
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", frame)]
    units = []
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(frame)
        # Zeros before a start code belong to it, not to the unit before.
        units.append(frame[start:end].rstrip(b"\x00") if i + 1 < len(starts) else frame[start:end])
    return units


def nal_units_after_lengths(frame):
    units = []
    at = 0
    while at + 4 <= len(frame):
        length = int.from_bytes(frame[at:at + 4], "big")
        units.append(frame[at + 4:at + 4 + length])
        at += 4 + length
    return units


def line_of(frame):
    if frame.startswith(b"\x00\x00\x01") or frame.startswith(b"\x00\x00\x00\x01"):
        units = nal_units_after_start_codes(frame)
    else:
        units = nal_units_after_lengths(frame)
    form = b"".join(len(unit).to_bytes(4, "big") + unit for unit in units)
    return f"{len(form)} {hashlib.md5(form).hexdigest()}"


def pes_frames(path):
    data = open(path, "rb").read()
    open_pes = {}  # PID -> index into frames of its unfinished PES packet
    frames = []
    for at in range(0, len(data) - 187, 188):
        packet = data[at:at + 188]
        if packet[0] != 0x47 or not packet[3] & 0x10:
            continue
        pid = (packet[1] & 0x1F) << 8 | packet[2]
        start = 4 + (1 + packet[4] if packet[3] & 0x20 else 0)
        payload = packet[start:]
        if packet[1] & 0x40:
            open_pes.pop(pid, None)
            if payload[:3] == b"\x00\x00\x01" and 0xE0 <= payload[3] <= 0xEF:
                open_pes[pid] = len(frames)
                frames.append(bytearray())
        if pid in open_pes:
            frames[open_pes[pid]] += payload
    for i, whole in enumerate(frames):
        length = whole[4] << 8 | whole[5]
        if length:
            whole = whole[:6 + length]
        frames[i] = bytes(whole[9 + whole[8]:])
    return frames


def probed_frames(path):
    listing = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=data",
         "-show_data", "-of", "json", path],
        check=True, capture_output=True, text=True).stdout
    frames = []
    for packet in json.loads(listing).get("packets", []):
        # Rows of "OFFSET: " and 16 bytes in groups of two, then the text.
        rows = packet.get("data", "").splitlines()
        frames.append(bytes.fromhex("".join(row[10:49].replace(" ", "") for row in rows if row)))
    return frames


def main():
    mode, path = sys.argv[1], sys.argv[2]
    frames = pes_frames(path) if mode == "pes" else probed_frames(path)
    for frame in frames:
        print(line_of(frame))


if __name__ == "__main__":
    main()
