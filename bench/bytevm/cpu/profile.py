#!/usr/bin/env python3
"""Where efihost's host instructions go while bytevm.efi runs an EBC program: reads a
callgrind profile made with --dump-instr=yes and names each instruction address inside
the loaded bytevm.efi after its function in the image's link map (build/efi/bytevm.efi.map).

  profile.py PROFILE MAP BASE [--top N] [--per EBC_INSTRUCTIONS]

BASE is the address at which efihost mapped the image (hexadecimal). Prints the
instructions by function of the image, then the rest of the process by callgrind's own
function names; with --per, also each one's instructions per EBC instruction run."""
import re
import sys
from collections import defaultdict


def read_map(path):
    """(RVA, name) of every public of the link map, sorted by RVA."""
    symbols = []
    for line in open(path, encoding="latin-1"):
        m = re.match(r"\s*0001:[0-9a-fA-F]+\s+(\S+)\s+([0-9a-fA-F]{16})\s", line)
        if m:
            symbols.append((int(m.group(2), 16), demangle(m.group(1))))
    symbols.sort()
    return symbols


def demangle(name):
    """The plain function name of a decorated one (?Name@@... or ??$Name@...)."""
    m = re.match(r"\?\?\$(\w+)@(\$\w+@)?", name)
    if m:
        return m.group(1) + ("<" + m.group(2)[:-1] + ">" if m.group(2) else "")
    m = re.match(r"\?(\w+)@", name)
    return m.group(1) if m else name


def read_profile(path):
    """Ir by instruction address, and Ir by callgrind function name for the rest."""
    by_address = defaultdict(int)
    by_function = defaultdict(int)
    names = {}
    function = "?"
    address = 0
    skip_next = False
    for line in open(path, encoding="latin-1"):
        line = line.rstrip("\n")
        if not line:
            continue
        m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3)
            if m.group(1) == "fn":
                function = names.get(m.group(2), "?")
            continue
        if line.startswith("calls="):
            skip_next = True
            continue
        # "instr line cost": the address, absolute or relative to the last one, then
        # the source line (not used) and the cost.
        m = re.match(r"(0x[0-9a-fA-F]+|[+-]\d+|\*)\s+\S+\s+(\d+)", line)
        if not m:
            continue
        position = m.group(1)
        if position.startswith("0x"):
            address = int(position, 16)
        elif position != "*":
            address += int(position)
        if skip_next:
            skip_next = False
            continue
        cost = int(m.group(2))
        by_address[address] += cost
        by_function[function] += cost
    return by_address, by_function


def main():
    args = sys.argv[1:]
    options = {"--top": 25, "--per": 0}
    for option in options:
        if option in args:
            i = args.index(option)
            options[option] = int(args[i + 1])
            del args[i : i + 2]
    top, per = options["--top"], options["--per"]
    if len(args) != 3:
        sys.exit(__doc__)
    profile, map_path, base = args[0], args[1], int(args[2], 16)
    symbols = read_map(map_path)
    end = symbols[-1][0] + 0x10000
    by_address, by_function = read_profile(profile)
    total = sum(by_address.values())
    image = defaultdict(int)
    for address, cost in by_address.items():
        rva = address - base
        if 0 <= rva < end:
            name = "?"
            for start, symbol in symbols:
                if start > rva:
                    break
                name = symbol
            image[name] += cost
    inside = sum(image.values())
    def row(cost, name):
        each = f" {cost / per:8.2f}" if per else ""
        print(f"{cost:14,d} {100.0 * cost / total:6.2f}%{each}  {name}")

    heading = f"{'Ir':>14} {'share':>7}" + (f" {'per ebc':>8}" if per else "")
    print(f"{heading}  bytevm.efi function")
    for name, cost in sorted(image.items(), key=lambda item: -item[1])[:top]:
        row(cost, name)
    row(inside, "all of bytevm.efi")
    print(f"\n{heading}  outside bytevm.efi (callgrind's names)")
    rest = [(f, c) for f, c in by_function.items() if not f.startswith("0x") and not f.startswith("?")]
    for name, cost in sorted(rest, key=lambda item: -item[1])[:top]:
        row(cost, name)
    row(total - inside, "all outside bytevm.efi")
    row(total, "process total")


if __name__ == "__main__":
    main()
