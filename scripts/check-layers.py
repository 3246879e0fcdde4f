#!/usr/bin/env python3
"""Checks that every #include "..." of the source tree runs down the layer order:

  base <- platform <- {configdb/database <- configdb/services,
                       bytevm/engine <- bytevm/driver}
       <- {hostfw, tools | apps} <- {tests, bench, fuzz, examples}

A folder may include its own layer and every layer below it; the two drivers
(configdb/*, bytevm/*) never include each other. Layers of one rank in braces that
are not ordered by an arrow may include each other (tests and bench share fixtures),
but for the bar: the firmware applications (apps) are freestanding images and include
no host code (hostfw, tools), and host code includes no application code.

usage: check-layers.py [--graph] [ROOT]
  ROOT     repository root (default: the parent of this script's folder)
  --graph  print the include graph instead: one line "FROM -> TO COUNT" per pair of
           layers, sorted, and no check
Exit status: 0 when every include keeps the order (or with --graph), 1 otherwise, with
one line "FILE:LINE: includes PATH: LAYER must not include TARGET" per offence. A quoted
include found neither in the tree nor on the build's extra include folders is a system
or library header and is not checked.
"""
import os
import re
import sys

# Layer -> the layers it may include besides itself. Lower layers come first.
ALLOWED = {
    "base": set(),
    "platform": {"base"},
    "configdb/database": {"base", "platform"},
    "configdb/services": {"base", "platform", "configdb/database"},
    "bytevm/engine": {"base", "platform"},
    "bytevm/driver": {"base", "platform", "bytevm/engine"},
}
DRIVER_LAYERS = set(ALLOWED)
HOST_LAYERS = {"hostfw", "tools"}
APP_LAYERS = {"apps"}
TOP_LAYERS = {"tests", "bench", "fuzz", "examples"}
for layer in HOST_LAYERS:
    ALLOWED[layer] = DRIVER_LAYERS | HOST_LAYERS
for layer in APP_LAYERS:
    ALLOWED[layer] = DRIVER_LAYERS | APP_LAYERS
for layer in TOP_LAYERS:
    ALLOWED[layer] = DRIVER_LAYERS | HOST_LAYERS | APP_LAYERS | TOP_LAYERS


SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".inc", ".S", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer of a path relative to the root, or None outside the layers."""
    parts = path.split("/")
    if len(parts) >= 2 and "/".join(parts[:2]) in ALLOWED:
        return "/".join(parts[:2])
    if parts[0] in ALLOWED and parts[0] not in ("configdb", "bytevm"):
        return parts[0]
    return None


def sources(root):
    tops = sorted({key.split("/")[0] for key in ALLOWED})
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


# Include folders that the build adds beside the repository root, for bare names.
EXTRA_INCLUDE_DIRS = ["bytevm/engine/access/direct", "bytevm/engine/access/linked"]


def resolve(root, source, included):
    """The included file relative to the root, or None when it is not in the tree:
    rooted paths stand as written; a bare name is next to the includer or in one of
    the build's extra include folders."""
    if layer_of(included) is not None:
        return included
    for folder in [os.path.dirname(source)] + EXTRA_INCLUDE_DIRS:
        candidate = os.path.normpath(os.path.join(folder, included))
        if os.path.exists(os.path.join(root, candidate)):
            return candidate
    return None


def includes(root):
    for source in sources(root):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as file:
            for number, line in enumerate(file, 1):
                match = INCLUDE.match(line)
                if match:
                    target = resolve(root, source, match.group(1))
                    yield source, number, match.group(1), layer_of(source), target and layer_of(target)


def main(argv):
    graph = "--graph" in argv
    if "--help" in argv or "-h" in argv:
        print(__doc__.strip())
        return 0
    rest = [arg for arg in argv if not arg.startswith("-")]
    root = rest[0] if rest else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    edges = {}
    offences = []
    for source, number, written, origin, target in includes(root):
        if target is None:  # not in the tree: a header of the system or a library
            continue
        if origin != target:
            edges[(origin, target)] = edges.get((origin, target), 0) + 1
        if origin == target or target in ALLOWED[origin]:
            continue
        offences.append(f"{source}:{number}: includes {written}: {origin} must not include {target}")
    if graph:
        for (origin, target), count in sorted(edges.items()):
            print(f"{origin} -> {target} {count}")
        return 0
    for offence in offences:
        print(offence)
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
