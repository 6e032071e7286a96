#!/usr/bin/env python3
"""The whole program against Stockfish's `go perft`, both measured in the same run.

    make host      # or: cmake --build build/host --target Vantiqor_Brix
    python3 bench/program_vs_stockfish.py [--repeats 3] [--deep-repeats 1] [--only start:7,kiwi:5]
                                          [--stockfish-max-depth 8] [--exe PATH] [--stockfish PATH]

Rows: the start position at depths 6 to 9, Kiwipete at 5 and 6. Each run of ours is a fresh
process of the executable (start-up, tables, split, solve, report: what a user waits for),
timed from start to exit, with its peak resident memory from the kernel's rusage of the
child. Stockfish runs in one process that is already up, timed from `go perft` to "Nodes
searched" (its perft is single-threaded). The runs of the two alternate. Printed per row:
medians of wall time, nodes per second and peak RSS of each, the ratio of Stockfish's time to
ours, and each ply's cost (time at depth d over time at depth d - 1) for both.

Stockfish at start depth 9 would take hours: rows deeper than --stockfish-max-depth are not
run by Stockfish; its time there is extrapolated from the row above at that row's nodes per
second (its perft speed stays nearly flat with depth) and marked "~". Every count of ours
must equal Stockfish's, or the published total where Stockfish did not run.

Our runs get the caller's environment as it is.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from stockfish_uci import Stockfish, find_stockfish  # noqa: E402

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWI = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
# (name, fen, depth, published total or None)
ROWS = [
    ("start", START, 6, 119060324),
    ("start", START, 7, 3195901860),
    ("start", START, 8, 84998978956),
    ("start", START, 9, 2439530234167),
    ("kiwi", KIWI, 5, 193690690),
    ("kiwi", KIWI, 6, 8031647685),
]


def timed_child(exe, fen, depth, env):
    """(nodes, seconds, peak RSS bytes) of one run of ours, reaped with wait4 for its rusage."""
    start = time.perf_counter()
    proc = subprocess.Popen([exe, fen, str(depth)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env)
    # Read both pipes to the end without reaping, then reap with wait4 to get the rusage.
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s %d: exit %d\n%s%s" % (fen, depth, proc.returncode, out[-2000:], err))
    nodes = None
    for line in out.splitlines():
        if line.startswith("Final result: "):
            nodes = int(line.split(":")[1])
    if nodes is None:
        raise RuntimeError("no 'Final result' line for %s %d" % (fen, depth))
    return nodes, seconds, usage.ru_maxrss * 1024


def peak_rss(pid):
    """VmHWM of a live process in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def fmt_bytes(n):
    return "%.2f GiB" % (n / 2**30) if n >= 2**30 else "%.0f MiB" % (n / 2**20)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeats", type=int, default=3, help="runs of each side per row up to depth 7 / kiwi 5")
    ap.add_argument("--deep-repeats", type=int, default=1, help="runs per row for start 8-9 and kiwi 6")
    ap.add_argument("--stockfish-max-depth", type=int, default=8, help="deepest start row Stockfish runs")
    ap.add_argument("--only", help="comma list of name:depth rows, e.g. start:7,kiwi:5")
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "host", "Vantiqor_Brix"))
    ap.add_argument("--stockfish")
    args = ap.parse_args()
    if not os.access(args.exe, os.X_OK):
        sys.exit("%s not built: make host" % args.exe)
    rows = ROWS
    if args.only:
        wanted = set(args.only.split(","))
        rows = [r for r in ROWS if "%s:%d" % (r[0], r[2]) in wanted]
    env = dict(os.environ)

    sf = Stockfish(find_stockfish(args.stockfish))
    print("Stockfish: %s (go perft, one thread); ours: %s on %d CPUs; medians" %
          (sf.version, args.exe, os.cpu_count()))
    head = "%-6s %2s %15s | %9s %8s %9s %7s | %10s %8s %8s %7s | %8s" % (
        "pos", "d", "nodes", "ours s", "Gn/s", "RSS", "ply x", "stockfish s", "Mn/s", "RSS", "ply x", "SF/ours")
    print(head)
    print("-" * len(head))
    failed = False
    last = {}  # name -> (depth, our seconds, stockfish seconds, stockfish nodes/s)
    for name, fen, depth, published in rows:
        deep = (name == "start" and depth >= 8) or (name == "kiwi" and depth >= 6)
        repeats = args.deep_repeats if deep else args.repeats
        sf_runs = 0 if name == "start" and depth > args.stockfish_max_depth else repeats
        ours, theirs, rss = [], [], []
        sf_nodes = None
        for i in range(max(repeats, sf_runs)):
            if i < repeats:
                nodes, seconds, peak = timed_child(args.exe, fen, depth, env)
                ours.append(seconds)
                rss.append(peak)
                want = sf_nodes if sf_nodes is not None else published
                if want is not None and nodes != want:
                    print("%s depth %d: ours %d, expected %d" % (name, depth, nodes, want))
                    failed = True
            if i < sf_runs:
                sf_nodes, seconds = sf.timed_perft(fen, depth)
                theirs.append(seconds)
                if sf_nodes != nodes:
                    print("%s depth %d: ours %d, stockfish %d" % (name, depth, nodes, sf_nodes))
                    failed = True
        our_s = statistics.median(ours)
        prev = last.get(name)
        if theirs:
            sf_s = statistics.median(theirs)
            sf_mark = " "
        elif prev and prev[0] == depth - 1:
            sf_s = nodes / prev[3]
            sf_mark = "~"
        else:
            sf_s, sf_mark = float("nan"), "?"
        our_ply = "%7.1f" % (our_s / prev[1]) if prev and prev[0] == depth - 1 else "%7s" % "-"
        sf_ply = "%7.1f" % (sf_s / prev[2]) if theirs and prev and prev[0] == depth - 1 else "%7s" % "-"
        print("%-6s %2d %15d | %9.3f %8.2f %9s %s | %s%10.2f %8.1f %8s %s | %8.1f" % (
            name, depth, nodes, our_s, nodes / our_s / 1e9, fmt_bytes(statistics.median(rss)), our_ply,
            sf_mark, sf_s, nodes / sf_s / 1e6, fmt_bytes(peak_rss(sf.proc.pid)), sf_ply, sf_s / our_s))
        sys.stdout.flush()
        last[name] = (depth, our_s, sf_s, nodes / sf_s)
    sf.close()
    print("ply x: time at this depth over time at the depth above; SF/ours: Stockfish's time over ours;"
          " ~: Stockfish extrapolated at the row above's nodes per second; Stockfish's RSS is its"
          " process peak so far")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
