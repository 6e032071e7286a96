#!/usr/bin/env python3
"""End to end on the GPU: the CUDA executable counts positions of tests/data/*.epd (totals
from Stockfish and the published suites) and passes its own verification.

    gpu_run_test.py EXECUTABLE [--max-nodes N]

Each position runs at the deepest depth whose total is at most --max-nodes; the run must
exit 0 and print "Final result: <total>". So must CPW position 3 at depth 7 searched by the
runtime-depth kernels below a split at ply 1. Then `--verify --max-depth 5` must exit 0."""

import argparse
import os
import subprocess
import sys

DATA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
FILES = ["suites.epd", "tricky.epd"]
POSITIONS_PER_FILE = 12
# (fen, depth, published total, options)
CPW3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"
DEEP_RUNTIME_RUNS = [
    (CPW3, 7, 178633661, ["--dynamic-depth", "--launch-depth", "1"]),
    (CPW3, 7, 178633661, ["--dynamic-depth", "--launch-depth", "1", "--no-tt"]),
]


def read_epd(path):
    """[(fen, {depth: total})] of an EPD file: `<fen> ;D1 n ;D2 n ...`, # comments."""
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split(";")]
            totals = {}
            for field in fields[1:]:
                name, value = field.split()
                totals[int(name[1:])] = int(value)
            rows.append((fields[0], totals))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--max-nodes", type=int, default=200_000_000)
    args = ap.parse_args()
    failures = []
    passed = 0
    for name in FILES:
        for fen, totals in read_epd(os.path.join(DATA, name))[:POSITIONS_PER_FILE]:
            depth = max(d for d, n in totals.items() if n <= args.max_nodes)
            run = subprocess.run([args.exe, fen, str(depth)], capture_output=True, text=True, timeout=600)
            want = "Final result: %d" % totals[depth]
            if run.returncode != 0 or want not in run.stdout.splitlines():
                failures.append("%s depth %d: exit %d, expected '%s'\n%s%s"
                                % (fen, depth, run.returncode, want, run.stdout[-2000:], run.stderr))
            else:
                passed += 1
    # The runtime-depth kernels searching 6 plies below a split at ply 1: their frame a level
    # times the depth, not the largest fixed frame, sizes the stack limit of these runs.
    for fen, depth, total, options in DEEP_RUNTIME_RUNS:
        run = subprocess.run([args.exe, fen, str(depth)] + options, capture_output=True, text=True, timeout=600)
        want = "Final result: %d" % total
        if run.returncode != 0 or want not in run.stdout.splitlines():
            failures.append("%s depth %d %s: exit %d, expected '%s'\n%s%s"
                            % (fen, depth, " ".join(options), run.returncode, want, run.stdout[-2000:], run.stderr))
        else:
            passed += 1
    verify = subprocess.run([args.exe, "--verify", "--max-depth", "5"], capture_output=True, text=True,
                            timeout=1800)
    if verify.returncode != 0:
        failures.append("--verify --max-depth 5: exit %d\n%s%s"
                        % (verify.returncode, verify.stdout[-4000:], verify.stderr))
    else:
        passed += 1
    for f in failures:
        print("FAIL:", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
