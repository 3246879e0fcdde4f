#!/usr/bin/env python3
# Writes the seed corpus from a build's sample database:
#   fuzz/tools/configdb-image/dump/make_seeds.py build/examples/configdb-sample
import pathlib
import struct
import sys

sample = pathlib.Path(sys.argv[1])
corpus = pathlib.Path(__file__).parent / "corpus"
files = {name: (sample / f"{name}.bin").read_bytes() for name in ("dxe", "pei", "pei-patches")}
for name, data in files.items():
    (corpus / f"sample-{name}").write_bytes(b"\x00" + data)
pei = files["pei"]
for name in ("dxe", "pei-patches"):
    (corpus / f"sample-pei-then-{name}").write_bytes(b"\x04" + struct.pack("<H", len(pei)) + pei + files[name])
