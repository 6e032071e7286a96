"""Stockfish over UCI, shared by scripts/make_epd.py (test data) and bench/ (speed peers).

    from stockfish_uci import Stockfish, find_stockfish
    sf = Stockfish(find_stockfish(None), threads=1)
    total = sf.perft(fen, depth)              # checked total of `go perft depth`
    nodes, seconds = sf.timed_perft(fen, depth)
    sf.close()
"""

import os
import shutil
import subprocess
import sys
import time


class Stockfish:
    def __init__(self, path, threads=1, hash_mib=16):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.version = None
        self.send("uci")
        for line in self.lines_until("uciok"):
            if line.startswith("id name "):
                self.version = line[len("id name "):].strip()
        self.send("setoption name Threads value %d" % threads)
        self.send("setoption name Hash value %d" % hash_mib)
        self.send("isready")
        list(self.lines_until("readyok"))

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def lines_until(self, prefix):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("stockfish exited")
            line = line.rstrip("\n")
            yield line
            if line.startswith(prefix):
                return

    def divide(self, fen, depth):
        """({uci move: count}, total, seconds) of `go perft depth`. The time runs from sending
        `go perft` to reading "Nodes searched", the position already set up."""
        self.send("position fen " + fen)
        self.send("isready")
        list(self.lines_until("readyok"))
        start = time.perf_counter()
        self.send("go perft %d" % depth)
        moves = {}
        total = None
        for line in self.lines_until("Nodes searched:"):
            if line.startswith("Nodes searched:"):
                total = int(line.split(":")[1])
            elif ": " in line:
                move, count = line.split(": ")
                moves[move.strip()] = int(count)
        return moves, total, time.perf_counter() - start

    def perft(self, fen, depth):
        """The total of `go perft depth`; at depth 1 it must equal the number of moves listed."""
        moves, total, _ = self.divide(fen, depth)
        if depth == 1 and total != len(moves):
            raise RuntimeError("inconsistent perft 1 for " + fen)
        return total

    def timed_perft(self, fen, depth):
        """(nodes, seconds) of one `go perft depth`."""
        _, total, seconds = self.divide(fen, depth)
        return total, seconds

    def close(self):
        self.send("quit")
        self.proc.wait(timeout=10)


def find_stockfish(explicit):
    """The Stockfish binary: `explicit`, $STOCKFISH, PATH, then Debian's /usr/games."""
    for candidate in (explicit, os.environ.get("STOCKFISH"), shutil.which("stockfish"),
                      "/usr/games/stockfish"):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("stockfish not found: apt-get install -y stockfish (it lands in /usr/games)")
