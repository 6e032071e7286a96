#!/usr/bin/env python3
"""Checks the fat binary embedded in a CUDA executable.

Reads the .nv_fatbin section of the ELF file itself and requires that the machine code
(ELF entries) covers exactly the --sm architectures, that the PTX covers exactly the
--ptx architectures, and that every entry is a zstd frame (nvcc --compress-mode=size).
When --cuobjdump is given, the toolkit's own listing must name the same architectures,
which also cross-checks this reader.
"""
import argparse
import re
import struct
import subprocess
import sys

FATBIN_MAGIC = 0xBA55ED50
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
KIND_PTX, KIND_ELF = 1, 2


def section(data, wanted):
    if data[:4] != b"\x7fELF" or data[4] != 2:
        sys.exit("not a 64-bit ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]
    for name_off, _type, _flags, _addr, offset, size in headers:
        end = data.index(b"\0", names_at + name_off)
        if data[names_at + name_off:end].decode() == wanted:
            return data[offset:offset + size]
    sys.exit(f"no {wanted} section: the executable holds no device code")


def entries(fatbins):
    """Yields (kind, arch, payload) for every entry of every fat binary in the section."""
    pos = 0
    while pos < len(fatbins):
        if fatbins[pos:].strip(b"\0") == b"":
            return
        magic, _version, header_size, body_size = struct.unpack_from("<IHHQ", fatbins, pos)
        if magic != FATBIN_MAGIC:
            sys.exit(f"bad fat binary header at offset {pos:#x}")
        entry, end = pos + header_size, pos + header_size + body_size
        while entry < end:
            kind, _, entry_size, payload_size = struct.unpack_from("<HHIQ", fatbins, entry)
            arch, = struct.unpack_from("<I", fatbins, entry + 0x1C)
            payload = fatbins[entry + entry_size:entry + entry_size + payload_size]
            yield kind, arch, payload
            entry += entry_size + payload_size
        pos = (end + 7) & ~7


def cuobjdump_archs(tool, exe):
    out = subprocess.run([tool, "--list-elf", "--list-ptx", exe], check=True,
                         capture_output=True, text=True).stdout
    sm = {int(a) for a in re.findall(r"^ELF file\s+\d+: .*\.sm_(\d+)\.cubin$", out, re.M)}
    ptx = {int(a) for a in re.findall(r"^PTX file\s+\d+: .*\.sm_(\d+)\.ptx$", out, re.M)}
    return sm, ptx


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--sm", required=True, help="comma-separated, e.g. 75,80")
    parser.add_argument("--ptx", required=True, help="comma-separated, e.g. 121")
    parser.add_argument("--cuobjdump")
    args = parser.parse_args()
    want_sm = {int(a) for a in args.sm.split(",")}
    want_ptx = {int(a) for a in args.ptx.split(",")}

    with open(args.exe, "rb") as f:
        data = f.read()
    found = {KIND_ELF: set(), KIND_PTX: set()}
    failures = []
    count = 0
    for kind, arch, payload in entries(section(data, ".nv_fatbin")):
        count += 1
        if kind not in found:
            failures.append(f"entry of unknown kind {kind} for arch {arch}")
            continue
        found[kind].add(arch)
        if not payload.startswith(ZSTD_MAGIC):
            what = "sm" if kind == KIND_ELF else "ptx"
            failures.append(f"{what}_{arch} entry is not zstd-compressed")
    if count == 0:
        failures.append("fat binary has no entries")
    if found[KIND_ELF] != want_sm:
        failures.append(f"machine code for {sorted(found[KIND_ELF])}, expected {sorted(want_sm)}")
    if found[KIND_PTX] != want_ptx:
        failures.append(f"PTX for {sorted(found[KIND_PTX])}, expected {sorted(want_ptx)}")
    if args.cuobjdump:
        sm, ptx = cuobjdump_archs(args.cuobjdump, args.exe)
        if (sm, ptx) != (want_sm, want_ptx):
            failures.append(f"cuobjdump lists machine code {sorted(sm)} and PTX {sorted(ptx)}")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{count} zstd-compressed entries: sm {sorted(want_sm)}, ptx {sorted(want_ptx)}"
          + (", confirmed by cuobjdump" if args.cuobjdump else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
