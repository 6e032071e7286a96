#!/usr/bin/env python3
"""Checks that the executable exports NvOptimusEnablementCuda as a 32-bit 1.

Reads the ELF file itself: the dynamic symbol table must hold the symbol as a defined,
global or weak, default-visibility object of 4 bytes whose initial value is 1.
"""
import struct
import sys

SYMBOL = b"NvOptimusEnablementCuda"


def sections(data):
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    result = []
    for i in range(shnum):
        name, kind, flags, addr, offset, size, link, info, align, entsize = struct.unpack_from(
            "<IIQQQQIIQQ", data, shoff + i * shentsize)
        result.append({"type": kind, "addr": addr, "offset": offset, "size": size, "link": link,
                       "entsize": entsize})
    return result


def main():
    if len(sys.argv) != 2:
        print("usage: exports_test.py <executable>", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        print("SKIP: not a 64-bit little-endian ELF file; exports are checked on Linux only")
        return 0
    secs = sections(data)
    dynsym = [s for s in secs if s["type"] == 11]  # SHT_DYNSYM
    if not dynsym:
        print("FAIL: no dynamic symbol table")
        return 1
    table = dynsym[0]
    strings = secs[table["link"]]
    for i in range(table["size"] // table["entsize"]):
        name, info, other, shndx, value, size = struct.unpack_from(
            "<IBBHQQ", data, table["offset"] + i * table["entsize"])
        start = strings["offset"] + name
        if data[start:data.index(b"\0", start)] != SYMBOL:
            continue
        binding, kind, visibility = info >> 4, info & 15, other & 3
        problems = []
        if shndx == 0:
            problems.append("undefined")
        if binding not in (1, 2):
            problems.append("binding %d is neither global nor weak" % binding)
        if kind != 1:
            problems.append("type %d is not an object" % kind)
        if visibility != 0:
            problems.append("visibility %d is not default" % visibility)
        if size != 4:
            problems.append("size %d is not 4" % size)
        if not problems:
            home = secs[shndx]
            offset = home["offset"] + value - home["addr"]
            (initial,) = struct.unpack_from("<i", data, offset)
            if initial != 1:
                problems.append("initial value %d is not 1" % initial)
        if problems:
            print("FAIL: %s: %s" % (SYMBOL.decode(), ", ".join(problems)))
            return 1
        print("%s exported: 4 bytes, value 1" % SYMBOL.decode())
        return 0
    print("FAIL: %s is not in the dynamic symbol table" % SYMBOL.decode())
    return 1


if __name__ == "__main__":
    sys.exit(main())
