#!/usr/bin/env python3
"""The position check against python-chess, and the accepted positions' counts against Stockfish.

    position_check_oracle.py POSITION_PROBE STOCKFISH EPD_FILE...

A fixed-seed corpus of texts (random placements, mutations of the EPD files' positions,
hand cases, and texts the FEN reader takes without complaint: garbage, an empty text, a
very long text) goes through position_probe, which prints our verdict, the position the
reader made of the text (as FEN) and CpuPerft counts for the accepted ones. On that
position python-chess's Board.status() must carry the flag of the refusal's class for every
refusal and none of the classes for every acceptance; Stockfish must count what we count.
"""
import random
import subprocess
import sys

import chess

# Our flaw numbers (core/position_check.h) and the status flag of their class.
FLAW_CLASS = {
    1: chess.STATUS_MISSING_KING, 2: chess.STATUS_MISSING_KING,
    3: chess.STATUS_TOO_MANY_KINGS, 4: chess.STATUS_TOO_MANY_KINGS,
    5: chess.STATUS_PAWNS_ON_BACKRANK,
    6: chess.STATUS_TOO_MUCH_MATERIAL, 7: chess.STATUS_TOO_MUCH_MATERIAL,
    8: chess.STATUS_TOO_MUCH_MATERIAL, 9: chess.STATUS_TOO_MUCH_MATERIAL,
    10: chess.STATUS_TOO_MUCH_MATERIAL, 11: chess.STATUS_TOO_MUCH_MATERIAL,
    12: chess.STATUS_INVALID_CASTLING_RIGHTS, 13: chess.STATUS_INVALID_CASTLING_RIGHTS,
    14: chess.STATUS_INVALID_CASTLING_RIGHTS, 15: chess.STATUS_INVALID_CASTLING_RIGHTS,
    16: chess.STATUS_INVALID_EP_SQUARE,
    17: chess.STATUS_OPPOSITE_CHECK, 18: chess.STATUS_OPPOSITE_CHECK,
    19: chess.STATUS_IMPOSSIBLE_CHECK, 20: chess.STATUS_IMPOSSIBLE_CHECK, 21: chess.STATUS_IMPOSSIBLE_CHECK,
    22: chess.STATUS_IMPOSSIBLE_CHECK,
}
CLASSES = 0
for flag in FLAW_CLASS.values():
    CLASSES |= flag
CLASSES |= chess.STATUS_EMPTY_BOARD
CORNER_RIGHTS = {"K": chess.BB_H1, "Q": chess.BB_A1, "k": chess.BB_H8, "q": chess.BB_A8}
PERFT_DEPTH, PERFT_LIMIT = 4, 20000

HAND = [
    "", " ", "hello world", "w KQkq - 0 1", "////////", "9/9/9/9/9/9/9/9 w - - 0 1",
    "kkkkkkkkKKKKKKKK", "\xff\xfe\x80 garbage \x01", "K" * 100000, "k/" * 50000 + " b KQkq e3",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 trailing words",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR\\w",  # backslash as a separator
    "4k3/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/4K3 b KQkq - 0 1",
    "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3 0 1",
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1", "4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1",
    "k7/8/8/4r3/8/3n4/8/4K3 w - - 0 1", "3R2k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
    "1k6/8/8/8/8/8/PPPPPPP1/B1B1K3 w - - 0 1", "1k6/8/8/8/8/8/PPPPPPPP/B1B1K3 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - h6 0 1", "4k3/8/8/8/8/8/8/4K3 b - a3 0 1",
    # A castling right over a corner that holds no rook of the side's own.
    "4k3/8/8/8/8/8/8/Q3K3 w Q - 0 1", "4k3/8/8/8/8/8/8/4K2r b K - 0 1", "r3k2q/8/8/8/8/8/8/4K3 w kq - 0 1",
    "rn2k3/8/8/8/8/8/8/4K3 w q - 0 1", "4k3/8/8/8/8/8/8/4K2B w K - 0 1",
    # A check beside an en-passant square: given by the push (pawn, discovered) or not.
    "1b5k/8/8/2PpK3/8/8/8/8 w - d6 0 1", "8/8/8/7k/4Pp2/8/8/4K2R b - e3 0 1",
    "4k3/8/8/3p4/4K3/8/8/8 w - d6 0 1", "4b2k/8/8/3p4/K7/8/8/8 w - d6 0 1",
    "4k3/8/8/2Pp4/3K4/8/8/8 w - d6 0 1", "8/8/8/8/2pP4/8/2K5/k6R b - d3 0 1",
    # Checks that no single move gives, and double checks that one move gives.
    "4k3/8/8/8/1b6/5n2/8/r3K3 w - - 0 1", "4k3/8/8/8/8/8/8/r3K2q w - - 0 1",
    "4k3/8/8/3p4/4K3/8/6b1/8 w - - 0 1", "4k3/8/8/3p4/4K3/8/3n4/8 w - - 0 1",
    "4k3/8/8/8/4K3/8/3n1n2/8 w - - 0 1", "4k3/4r3/8/8/8/8/8/4K2q w - - 0 1",
    "7k/4r3/8/3p4/4K3/8/8/8 w - - 0 1",
]


def epd_fens(paths):
    fens = []
    for path in paths:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    fens.append(line.split(";")[0].strip())
    return fens


def random_placement(rng):
    board = [["" for _ in range(8)] for _ in range(8)]
    letters = "PNBRQK"
    for colour in (str.upper, str.lower):
        kings = rng.choice([1, 1, 1, 1, 1, 1, 0, 2])
        pieces = ["K"] * kings + [rng.choice("PPPPNBRQ") for _ in range(rng.randint(0, rng.choice([6, 15, 20])))]
        for piece in pieces:
            rank, file = rng.randrange(8), rng.randrange(8)
            # Pawns mostly off the back ranks, so that other flaws get their turn.
            if piece == "P" and rank in (0, 7) and rng.random() < 0.8:
                rank = rng.randint(1, 6)
            board[rank][file] = colour(piece if piece in letters else "P")
    rows = []
    for rank in range(7, -1, -1):
        row, empty = "", 0
        for file in range(8):
            if board[rank][file]:
                row += (str(empty) if empty else "") + board[rank][file]
                empty = 0
            else:
                empty += 1
        rows.append(row + (str(empty) if empty else ""))
    rights = "".join(c for c in "KQkq" if rng.random() < 0.2) or "-"
    ep = rng.choice("abcdefgh") + rng.choice("36") if rng.random() < 0.15 else "-"
    return "%s %s %s %s 0 1" % ("/".join(rows), rng.choice("wb"), rights, ep)


def mutate(rng, fen):
    board = chess.Board(fen)
    kind = rng.randrange(7)
    squares = list(chess.SquareSet(board.occupied))
    if kind == 0 and squares:  # take a piece away
        board.remove_piece_at(rng.choice(squares))
    elif kind == 1:  # add a piece anywhere
        board.set_piece_at(rng.randrange(64), chess.Piece(rng.randint(1, 6), rng.random() < 0.5))
    elif kind == 2 and squares:  # move a piece anywhere
        src = rng.choice(squares)
        piece = board.remove_piece_at(src)
        board.set_piece_at(rng.randrange(64), piece)
    elif kind == 3:  # the other side to move
        board.turn = not board.turn
    text = board.fen(en_passant="fen")
    placement, side, rights, ep = text.split()[:4]
    if kind == 4:  # a castling right more
        rights = "".join(sorted(set(rights.replace("-", "") + rng.choice("KQkq")), key="KQkq".index))
    elif kind == 5:  # an en-passant square
        ep = rng.choice("abcdefgh") + ("6" if side == "w" else "3")
    elif kind == 6:  # a queen on an empty square
        empty = [s for s in range(64) if not board.piece_at(s)]
        board.set_piece_at(rng.choice(empty), chess.Piece(chess.QUEEN, rng.random() < 0.5))
        placement = board.board_fen()
    return "%s %s %s %s 0 1" % (placement, side, rights, ep)


def corpus(epd_paths):
    rng = random.Random(20261216)
    real = epd_fens(epd_paths)
    texts = list(HAND) + real
    texts += [random_placement(rng) for _ in range(1500)]
    texts += [mutate(rng, rng.choice(real)) for _ in range(1500)]
    texts += ["".join(chr(rng.randrange(1, 256)) for _ in range(rng.randint(1, 120))).replace("\n", " ")
              for _ in range(100)]
    return texts, len(HAND) + len(real)


# python-chess's board for the position our reader produced: placement and side from the
# FEN, rights and en-passant square set as they are (python-chess's FEN reader would move
# a right to another rook or drop it).
def oracle_board(fen):
    placement, side, rights, ep = fen.split()[:4]
    board = chess.Board(None)
    board.set_board_fen(placement)
    board.turn = side == "w"
    board.castling_rights = 0
    for c in rights.replace("-", ""):
        board.castling_rights |= CORNER_RIGHTS[c]
    board.ep_square = None if ep == "-" else chess.parse_square(ep)
    return board


def stockfish_counts(stockfish, jobs):
    commands = "".join("position fen %s\ngo perft %d\n" % (fen, depth) for fen, depth in jobs) + "quit\n"
    out = subprocess.run([stockfish], input=commands, capture_output=True, text=True, timeout=600).stdout
    return [int(line.split(":")[1]) for line in out.splitlines() if line.startswith("Nodes searched:")]


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    probe, stockfish, epd_paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    texts, reachable = corpus(epd_paths)
    data = "\n".join(texts).encode("latin-1") + b"\n"
    out = subprocess.run([probe, str(PERFT_DEPTH), str(PERFT_LIMIT)], input=data, capture_output=True,
                         timeout=600, check=True).stdout.decode()
    rows = [line.split("\t") for line in out.splitlines()]
    failures = []
    if len(rows) != len(texts):
        failures.append("probe answered %d of %d texts" % (len(rows), len(texts)))

    jobs, counted, seen = [], [], set()
    for i, (flaw, fen, counts) in enumerate(rows):
        flaw = int(flaw)
        seen.add(flaw)
        board = oracle_board(fen)
        status = board.status()
        label = "text %d %r -> %s" % (i, texts[i][:60], fen)
        if flaw == 0:
            if status & CLASSES:
                failures.append("%s: accepted, python-chess %r" % (label, status))
            for depth, count in enumerate(counts.split(), start=1):
                jobs.append((fen, depth))
                counted.append((label, depth, int(count)))
        elif not status & FLAW_CLASS[flaw]:
            failures.append("%s: refused as %d, python-chess %r" % (label, flaw, status))
        if i < reachable and i >= len(HAND) and flaw != 0:
            failures.append("%s: a position of the EPD files refused as %d" % (label, flaw))

    want = stockfish_counts(stockfish, jobs)
    if len(want) != len(jobs):
        failures.append("Stockfish answered %d of %d counts" % (len(want), len(jobs)))
    for (label, depth, got), sf in zip(counted, want):
        if got != sf:
            failures.append("%s: depth %d counts %d, Stockfish %d" % (label, depth, got, sf))

    # The corpus reaches every flaw, so each comparison above has cases.
    missing = sorted(set(range(len(FLAW_CLASS) + 1)) - seen)
    if missing:
        failures.append("no text of the corpus gave the flaws %s" % missing)

    for failure in failures[:40]:
        print(failure)
    accepted = sum(1 for r in rows if r[0] == "0")
    print("%d texts: %d accepted, %d refused; %d counts compared with Stockfish"
          % (len(rows), accepted, len(rows) - accepted, len(jobs)))
    failed = len(set(f.split(":")[0] for f in failures))
    print("%d passed, %d failed" % (len(texts) - min(failed, len(texts)), failed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
