#!/usr/bin/env python3
# Writes the seed corpus from databases that configdb-image built:
#   fuzz/configdb/services/make_seeds.py NAME=DIR...    (DIR holds dxe.bin, pei.bin, pei-patches.bin)
# Each seed is the database and a short call sequence that touches every member group.
import pathlib
import struct
import sys

corpus = pathlib.Path(__file__).parent / "corpus"


def calls():
    out = b""
    for token in range(1, 12):
        out += bytes([0]) + struct.pack("<H", token)                     # reads by number
    out += bytes([9, 0, 0]) + bytes([9, 1]) + bytes([9, 1])               # space walk
    out += bytes([8, 1, 0]) + bytes([1, 1]) + struct.pack("<I", 1)         # token walk, Ex read
    out += bytes([6, 0]) + struct.pack("<H", 1) + bytes([0])               # callback on token 1
    out += bytes([2]) + struct.pack("<H", 1) + struct.pack("<Q", 7) + bytes([1])  # Set16
    out += bytes([4]) + struct.pack("<H", 5) + struct.pack("<H", 4) + b"abc\0" + bytes([0])  # SetPtr
    out += bytes([7, 0]) + struct.pack("<H", 1) + bytes([0])               # cancel
    out += bytes([10, 0]) + struct.pack("<H", 2) + struct.pack("<H", 3)    # info
    out += bytes([11, 0, 2])                                              # SKU 2
    return out


for arg in sys.argv[1:]:
    name, folder = arg.split("=", 1)
    folder = pathlib.Path(folder)
    parts = [(folder / f).read_bytes() for f in ("dxe.bin", "pei.bin", "pei-patches.bin")]
    head = bytes([2]) + b"".join(struct.pack("<H", len(p)) for p in parts)
    (corpus / name).write_bytes(head + b"".join(parts) + calls())
