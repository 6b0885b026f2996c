#!/usr/bin/env python3
"""Writes the sample firmware files in samples/ (TI-TXT, as the EC's bootloader takes them).

Each image starts with its version record at 0x8000 (two little-endian 16-bit words, then a
32-byte ASCII version text padded with zero bytes) and ends with the interrupt vectors at
0xFF80-0xFFFF, whose last word, the reset vector, points at the code after the record.
Run it again after a change here; the output is deterministic.
"""
import os
import random
import struct
import sys

VERSION_RECORD = 0x8000
CODE_START = 0x8040  # the reset vector's target, just after the version record
VECTORS = 0xFF80


def version_record(major, minor, text):
    raw = text.encode("ascii")
    assert len(raw) < 32
    return struct.pack("<HH", major, minor) + raw.ljust(32, b"\0")


def code_bytes(seed, length):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(length))


def vectors(seed):
    # Unused vectors stay erased (FF FF); a few point into the code; the reset vector last.
    rng = random.Random(seed)
    table = bytearray(b"\xff" * 0x80)
    for slot in (0x60, 0x6A, 0x74):
        struct.pack_into("<H", table, slot, 0x8100 + 2 * rng.randrange(0x100))
    struct.pack_into("<H", table, 0x7E, CODE_START)
    return bytes(table)


def ti_txt(sections, eol):
    lines = []
    for address, data in sections:
        lines.append("@%04X" % address)
        for i in range(0, len(data), 16):
            lines.append(" ".join("%02X" % b for b in data[i:i + 16]))
    lines.append("q")
    return eol.join(lines) + eol


def main_section(major, minor, text, code_length, seed):
    record = version_record(major, minor, text)
    padding = b"\xff" * (CODE_START - VERSION_RECORD - len(record))
    return record + padding + code_bytes(seed, code_length)


SAMPLES = {
    # Main flash, information segment D and the vectors; CR LF line ends.
    "ulpmc_fw_2_5.txt": (
        [
            (VERSION_RECORD, main_section(2, 5, "ULPMC FW 2.5", 300, 25)),
            (0x1800, code_bytes(1800, 64)),
            (VECTORS, vectors(25)),
        ],
        "\r\n",
    ),
    # Several main flash sections, one of them 480 bytes long (a multiple of 240); LF line ends.
    "ulpmc_fw_3_1_multi.txt": (
        [
            (VERSION_RECORD, main_section(3, 1, "ULPMC FW 3.1 multi", 120, 31)),
            (0x9000, code_bytes(9000, 480)),
            (0xC000, code_bytes(0xC000, 100)),
            (VECTORS, vectors(31)),
        ],
        "\n",
    ),
}


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "samples")
    os.makedirs(out_dir, exist_ok=True)
    for name, (sections, eol) in SAMPLES.items():
        with open(os.path.join(out_dir, name), "w", newline="") as f:
            f.write(ti_txt(sections, eol))


if __name__ == "__main__":
    main()
