#!/usr/bin/env python3
"""Checks the host stand-in's model of the kernels' local memory against the CUDA build.

platform/hostcuda/kernel_models.h gives every kernel of the program the localSizeBytes that
the stand-in's cudaFuncGetAttributes reports, taken from the CUDA build's sm_86 code. This
runs `cuobjdump -res-usage` on the CUDA executable and requires, for the --arch target:
every kernel of the table is in the listing, with STACK + LOCAL within TOLERANCE bytes of the
table's figure; and every kernel of the program in the listing (all but CCCL's, which the
program never asks about) is in the table. --print writes the table's rows from the listing.
"""
import argparse
import re
import subprocess
import sys

# Two stack granules (16 bytes each): room for a toolkit that lays a frame out a little
# differently, far below the 0.9 KB a level of the search.
TOLERANCE = 32
CCCL_PREFIXES = ("_ZN3cub", "_ZN6thrust")


def listing(tool, exe, arch):
    text = subprocess.run([tool, "-res-usage", exe], capture_output=True, text=True, check=True).stdout
    kernels = {}
    current_arch = function = None
    for line in text.splitlines():
        m = re.match(r"arch = (sm_\d+)", line)
        if m:
            current_arch = m.group(1)
            continue
        m = re.match(r"\s*Function (\S+):$", line)
        if m:
            function = m.group(1)
            continue
        m = re.match(r"\s*REG:(\d+) STACK:(\d+) SHARED:\d+ LOCAL:(\d+)", line)
        if m and function and current_arch == arch:
            kernels[function] = int(m.group(2)) + int(m.group(3))
        function = None
    return kernels


def table(path):
    rows = re.findall(r'^\s*\{"(_Z\w+)", (\d+)\},\s*$', open(path).read(), re.M)
    return {name: int(size) for name, size in rows}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--cuobjdump", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--arch", default="sm_86")
    parser.add_argument("--print", action="store_true")
    args = parser.parse_args()

    measured = listing(args.cuobjdump, args.exe, args.arch)
    program = {name: size for name, size in measured.items() if not name.startswith(CCCL_PREFIXES)}
    if args.print:
        for name in sorted(program):
            print('    {"%s", %d},' % (name, program[name]))
        return 0
    modelled = table(args.table)
    failures = []
    if not program:
        failures.append(f"cuobjdump lists no kernel of the program for {args.arch}")
    if not modelled:
        failures.append(f"no row in {args.table}")
    for name, size in sorted(modelled.items()):
        if name not in measured:
            failures.append(f"{name}: in the table, not in the {args.arch} code")
        elif abs(measured[name] - size) > TOLERANCE:
            failures.append(f"{name}: table {size} bytes, {args.arch} code {measured[name]}")
    for name in sorted(set(program) - set(modelled)):
        failures.append(f"{name}: a kernel of the {args.arch} code that the table lacks ({program[name]} bytes)")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(modelled)} kernels of the table against {len(program)} of the {args.arch} code: "
          f"{len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
