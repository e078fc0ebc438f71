#!/usr/bin/env python3
"""Makes an MPEG-TS file's PMT change before every packet.

flap_pmt.py IN OUT

OUT is IN with its program's PMT (a section that fits one TS packet, as
the ffmpeg command line writes it) sent again before every packet that
follows the first PMT, each time with the version one on from the one
before (modulo 32) and its CRC made anew; IN's own PMT packets after the
first are left out. Each elementary stream moves between two PIDs, its
own and its own + 0x100, at every PES packet it begins, and the PMT sent
before that packet says so (the PCR's PID follows the stream that carries
the PCR). Every PID's continuity counter counts on from its own packet
before. The payloads are as in IN, packet for packet: a hostile input
that the standard allows, whose table changes all the time.
"""
import sys


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1
        crc &= 0xFFFFFFFF
    return crc


def pid_of(packet):
    return (packet[1] & 0x1F) << 8 | packet[2]


def set_pid(packet, pid):
    packet[1] = (packet[1] & 0xE0) | pid >> 8
    packet[2] = pid & 0xFF


def payload_of(packet):
    at = 4
    if packet[3] & 0x20:
        at += 1 + packet[4]
    return at


def main():
    source, target = sys.argv[1], sys.argv[2]
    data = open(source, "rb").read()
    packets = [bytearray(data[at:at + 188]) for at in range(0, len(data) - 187, 188)]
    pmt_pid = None
    for packet in packets:
        if pid_of(packet) == 0 and packet[1] & 0x40:
            section = payload_of(packet) + 1 + packet[payload_of(packet)]
            # The first program's entry after the section's 8-byte header.
            entry = section + 8
            pmt_pid = (packet[entry + 2] & 0x1F) << 8 | packet[entry + 3]
            break
    if pmt_pid is None:
        sys.exit(f"{source}: no PAT")
    first = next((i for i, p in enumerate(packets) if pid_of(p) == pmt_pid and p[1] & 0x40), None)
    if first is None:
        sys.exit(f"{source}: no PMT on PID {pmt_pid:#x}")
    pmt = bytearray(packets[first])
    section = payload_of(pmt) + 1 + pmt[payload_of(pmt)]
    length = (pmt[section + 1] & 0x0F) << 8 | pmt[section + 2]
    crc_at = section + 3 + length - 4
    if crc_at + 4 > 188:
        sys.exit(f"{source}: the PMT takes more than one packet")
    pcr_pid = (pmt[section + 8] & 0x1F) << 8 | pmt[section + 9]
    # Where each elementary stream's PID stands in the section.
    entries = {}
    at = section + 12 + ((pmt[section + 10] & 0x0F) << 8 | pmt[section + 11])
    while at < crc_at:
        entries[(pmt[at + 1] & 0x1F) << 8 | pmt[at + 2]] = at + 1
        at += 5 + ((pmt[at + 3] & 0x0F) << 8 | pmt[at + 4])
    moved = {pid: pid for pid in entries}
    version = (pmt[section + 5] >> 1) & 0x1F
    counters = {}
    out = bytearray()
    for packet in packets[:first + 1]:
        counters[pid_of(packet)] = packet[3] & 0x0F
        out += packet
    for packet in packets[first + 1:]:
        pid = pid_of(packet)
        if pid == pmt_pid:
            continue
        if pid in entries and packet[1] & 0x40:
            moved[pid] = pid + 0x100 if moved[pid] == pid else pid
        version = (version + 1) % 32
        pmt[section + 5] = (pmt[section + 5] & 0xC1) | version << 1
        for original, where in entries.items():
            pmt[where] = (pmt[where] & 0xE0) | moved[original] >> 8
            pmt[where + 1] = moved[original] & 0xFF
        carrier = moved.get(pcr_pid, pcr_pid)
        pmt[section + 8] = (pmt[section + 8] & 0xE0) | carrier >> 8
        pmt[section + 9] = carrier & 0xFF
        pmt[crc_at:crc_at + 4] = crc32_mpeg(pmt[section:crc_at]).to_bytes(4, "big")
        for sent in (pmt, packet):
            sent_pid = moved.get(pid_of(sent), pid_of(sent)) if sent is packet else pmt_pid
            set_pid(sent, sent_pid)
            # A packet without payload repeats its PID's counter.
            if sent[3] & 0x10:
                counters[sent_pid] = (counters.get(sent_pid, -1) + 1) % 16
            sent[3] = (sent[3] & 0xF0) | counters.get(sent_pid, 0)
            out += sent
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
