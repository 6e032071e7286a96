#!/usr/bin/env python3
"""CPU perft speed: our CpuPerft against Stockfish's `go perft`, measured in the same run.

    cmake --build build/host --target cpu_perft_bench
    python3 bench/cpu_perft_vs_stockfish.py [--repeats 5] [--stockfish PATH] [--bench PATH]

Both run on one thread (Stockfish with `setoption name Threads value 1`; CpuPerft is
single-threaded), the repetitions of the two interleaved. Prints the median nodes per
second of each and the ratio ours / Stockfish per position.

The two count the last ply differently: Stockfish generates the legal move list of each
node one ply above the leaves and takes its length; CpuPerft counts those moves with
countMoves without generating them. Neither makes the last ply's moves. Our time is taken
inside the bench binary around CpuPerft alone; Stockfish's is the wall time from sending
`go perft` to reading "Nodes searched", on a process that is already up.
"""

import argparse
import os
import statistics
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from stockfish_uci import Stockfish, find_stockfish  # noqa: E402

POSITIONS = [
    ("start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6),
    ("cpw2", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 5),
]


def ours(bench, fen, depth):
    """(nodes, seconds) of one CpuPerft run in a fresh bench process."""
    out = subprocess.run([bench, fen, str(depth)], check=True, capture_output=True, text=True).stdout
    words = out.split()
    if len(words) != 4 or words[0] != "nodes" or words[2] != "seconds":
        raise RuntimeError("unexpected bench output: " + out)
    return int(words[1]), float(words[3])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--stockfish")
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "host", "bench", "cpu_perft_bench"))
    args = ap.parse_args()
    if not os.access(args.bench, os.X_OK):
        sys.exit("%s not built: cmake --build build/host --target cpu_perft_bench" % args.bench)

    sf = Stockfish(find_stockfish(args.stockfish))
    print("Stockfish: %s, one thread; repetitions: %d; medians of nodes per second" % (sf.version, args.repeats))
    print("%-6s %5s %12s %14s %14s %8s" % ("pos", "depth", "nodes", "ours Mn/s", "stockfish Mn/s", "ratio"))
    failed = False
    for name, fen, depth in POSITIONS:
        our_rates, sf_rates = [], []
        for _ in range(args.repeats):
            our_nodes, our_s = ours(args.bench, fen, depth)
            sf_nodes, sf_s = sf.timed_perft(fen, depth)
            if our_nodes != sf_nodes:
                print("%s depth %d: node counts differ: ours %d, stockfish %d" % (name, depth, our_nodes, sf_nodes))
                failed = True
            our_rates.append(our_nodes / our_s)
            sf_rates.append(sf_nodes / sf_s)
        ours_med = statistics.median(our_rates)
        sf_med = statistics.median(sf_rates)
        print("%-6s %5d %12d %14.1f %14.1f %8.2f"
              % (name, depth, sf_nodes, ours_med / 1e6, sf_med / 1e6, ours_med / sf_med))
    sf.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
