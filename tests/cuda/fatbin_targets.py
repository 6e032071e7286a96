#!/usr/bin/env python3
"""Checks the fat binary embedded in a CUDA executable.

Reads the .nv_fatbin section of the ELF file itself and requires that the machine code
(ELF entries) covers exactly the --sm architectures, that the PTX covers exactly the
--ptx architectures, and that every entry is a zstd frame (nvcc --compress-mode=size).
When --cuobjdump is given, the toolkit's own listing must name the same architectures,
which also cross-checks this reader.

Registration, read from the host code without a GPU: the executable holds exactly one fat
binary (one wrapper in .nvFatBinSegment, one fat binary in .nv_fatbin) and one call site of
__cudaRegisterFatBinary; with --objdump, the host shadows passed to __cudaRegisterVar
begin with the --tables names in that order.
"""
import argparse
import re
import struct
import subprocess
import sys

FATBIN_MAGIC = 0xBA55ED50
WRAPPER_MAGIC = 0x466243B1
WRAPPER_SIZE = 24
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
KIND_PTX, KIND_ELF = 1, 2


def section(data, wanted, required=True):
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
    if not required:
        return b""
    sys.exit(f"no {wanted} section: the executable holds no device code")


def fatbin_offsets(fatbins):
    """Offsets of the fat binaries in the .nv_fatbin section, in order."""
    pos = 0
    while pos < len(fatbins):
        if fatbins[pos:].strip(b"\0") == b"":
            return
        magic, _version, header_size, body_size = struct.unpack_from("<IHHQ", fatbins, pos)
        if magic != FATBIN_MAGIC:
            sys.exit(f"bad fat binary header at offset {pos:#x}")
        yield pos
        pos = (pos + header_size + body_size + 7) & ~7


def wrapper_count(segment):
    """Number of fat-binary wrappers (one per registered fat binary) in .nvFatBinSegment."""
    count = 0
    for pos in range(0, len(segment) - WRAPPER_SIZE + 1, WRAPPER_SIZE):
        magic, = struct.unpack_from("<I", segment, pos)
        if magic != WRAPPER_MAGIC:
            sys.exit(f"bad fat binary wrapper at offset {pos:#x} of .nvFatBinSegment")
        count += 1
    return count


def registrations(tool, exe):
    """(call sites of __cudaRegisterFatBinary, host shadows passed to __cudaRegisterVar in
    call order) from the disassembly. The shadow is the second argument: the last symbol
    loaded into %rsi before the call (None when %rsi was last written otherwise)."""
    out = subprocess.run([tool, "-d", "-C", "--no-show-raw-insn", exe], check=True,
                         capture_output=True, text=True).stdout
    fatbin_calls, shadows, rsi = 0, [], None
    for line in out.splitlines():
        code = line.split("#")[0]
        if re.search(r"\bcall\w*\s.*<__cudaRegisterFatBinary>", line):
            fatbin_calls += 1
        elif re.search(r"\bcall\w*\s.*<__cudaRegisterVar>", line):
            shadows.append(rsi)
            rsi = None
        elif re.search(r",%rsi$", code.rstrip()):
            lea = re.search(r"\blea\s+\S+\(%rip\),%rsi\s+#\s+\w+\s+<([^>+]+)>", line)
            rsi = lea.group(1) if lea else None
    return fatbin_calls, shadows


def entries(fatbins):
    """Yields (kind, arch, payload) for every entry of every fat binary in the section."""
    for pos in fatbin_offsets(fatbins):
        _magic, _version, header_size, body_size = struct.unpack_from("<IHHQ", fatbins, pos)
        entry, end = pos + header_size, pos + header_size + body_size
        while entry < end:
            kind, _, entry_size, payload_size = struct.unpack_from("<HHIQ", fatbins, entry)
            arch, = struct.unpack_from("<I", fatbins, entry + 0x1C)
            payload = fatbins[entry + entry_size:entry + entry_size + payload_size]
            yield kind, arch, payload
            entry += entry_size + payload_size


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
    parser.add_argument("--objdump", help="binutils objdump, for the registration order")
    parser.add_argument("--tables", default="", help="comma-separated device tables, in order")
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
    fatbins = len(list(fatbin_offsets(section(data, ".nv_fatbin"))))
    if fatbins != 1:
        failures.append(f"{fatbins} fat binaries in .nv_fatbin, expected 1")
    wrappers = wrapper_count(section(data, ".nvFatBinSegment", required=False))
    if wrappers != 1:
        failures.append(f"{wrappers} fat binary wrappers in .nvFatBinSegment, expected 1")
    if args.objdump:
        fatbin_calls, shadows = registrations(args.objdump, args.exe)
        if fatbin_calls != 1:
            failures.append(f"{fatbin_calls} calls of __cudaRegisterFatBinary, expected 1")
        want_tables = [t for t in args.tables.split(",") if t]
        if shadows[:len(want_tables)] != want_tables:
            failures.append(f"device variables registered in the order {shadows[:len(want_tables)]}, "
                            f"expected {want_tables}")
    if args.cuobjdump:
        sm, ptx = cuobjdump_archs(args.cuobjdump, args.exe)
        if (sm, ptx) != (want_sm, want_ptx):
            failures.append(f"cuobjdump lists machine code {sorted(sm)} and PTX {sorted(ptx)}")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"one fat binary, {count} zstd-compressed entries: sm {sorted(want_sm)}, ptx {sorted(want_ptx)}"
          + (", confirmed by cuobjdump" if args.cuobjdump else "")
          + (", device tables registered in order" if args.objdump else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
