#!/usr/bin/env python3
"""Regenerates the perft test data in tests/data/*.epd.

Every stored total is Stockfish's `go perft` count (the suite rows keep their
published totals, each confirmed here against Stockfish). python-chess only
builds and checks positions: random play from openings, FEN output, validity.

    python3 -m venv /tmp/brix-epd && /tmp/brix-epd/bin/pip install chess
    apt-get install -y stockfish
    /tmp/brix-epd/bin/python scripts/make_epd.py [--out tests/data] [--only suites,tricky,...]

Line format: `<fen> ;D1 n ;D2 n ...`, depths ascending from 1. A `#` line is a
comment; in tricky.epd the comment above a position says what it targets.

Depths are chosen per position from a node budget: the deepest depth whose
total stays within it. The quick files keep the default test run short; the
*.deep.epd files hold the deeper totals for the "deep" CTest label.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stockfish_uci import Stockfish, find_stockfish  # noqa: E402

try:
    import chess
except ImportError:
    sys.exit("python-chess is missing: python3 -m venv /tmp/brix-epd && "
             "/tmp/brix-epd/bin/pip install chess, then run this script with /tmp/brix-epd/bin/python")

# Node budgets per position (largest stored total).
QUICK_BUDGET_TRICKY = 10_000_000
QUICK_BUDGET_RANDOM = 3_000_000
DEEP_BUDGET_TRICKY = 300_000_000
DEEP_BUDGET_RANDOM = 100_000_000
MAX_DEPTH = 10


# ---------------------------------------------------------------------------
# Positions

def check_domain(fen):
    """Raises unless the FEN is a position the counter is defined for.

    python-chess's validity test (one king each, side not to move not in check,
    sane castling rights and en-passant square, no pawns on the back ranks) plus
    what it does not test: the position before the double push named by the
    en-passant field must itself be legal, and at most 218 legal moves.
    """
    board = chess.Board(fen)
    if not board.is_valid():
        raise ValueError("invalid position %s: %r" % (fen, board.status()))
    if board.legal_moves.count() > 218:
        raise ValueError("more than 218 moves: " + fen)
    if board.ep_square is not None:
        pusher = not board.turn
        step = 8 if pusher == chess.WHITE else -8
        now = board.ep_square + step      # where the pushed pawn stands
        origin = board.ep_square - step
        before = board.copy(stack=False)
        before.remove_piece_at(now)
        before.set_piece_at(origin, chess.Piece(chess.PAWN, pusher))
        before.turn = pusher
        before.ep_square = None
        king = before.king(board.turn)
        if before.is_attacked_by(pusher, king):
            raise ValueError("en-passant field names a push made with the opponent in check: " + fen)
    return board


def fen_of(board):
    # Keep the en-passant square after every double push, capturable or not.
    return board.fen(en_passant="fen")


def mirrored(fen):
    return fen_of(chess.Board(fen).mirror())


# Hand-made positions: (comment, fen). Each also goes in colour-mirrored, so both sides are tried.
TRICKY = [
    # Castling
    ("all four castling rights, rooks in their corners: castling, rook moves and corner captures",
     "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"),
    ("one right left for each side", "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1"),
    ("castling out of check is refused: rook checks along the e-file", "4k3/4r3/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("castling out of check is refused: a knight checks, no block possible",
     "4k3/8/8/8/8/3n4/8/R3K2R w KQ - 0 1"),
    ("king-side castling through check: f1 attacked by a rook", "4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("king-side castling into check: g1 attacked by a rook", "4k1r1/8/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("queen-side castling through check: d1 attacked by a rook", "3rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("queen-side castling into check: c1 attacked by a rook", "2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("queen-side castling is allowed with b1 attacked", "1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("queen-side castling is refused with b1 occupied", "4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1"),
    ("king-side castling is refused with g1 occupied", "4k3/8/8/8/8/8/8/R3K1NR w KQ - 0 1"),
    ("king-side castling is refused with f1 occupied", "4k3/8/8/8/8/8/8/R3KB1R w KQ - 0 1"),
    ("castling squares d1 and f1 attacked by a pawn on e2", "4k3/8/8/8/8/8/4p3/R3K2R w KQ - 0 1"),
    ("castling square f1 attacked by a bishop from a6", "4k3/8/b7/8/8/8/8/R3K2R w KQ - 0 1"),
    ("castling squares d1 and f1 attacked by a knight on e3", "4k3/8/8/8/8/4n3/8/R3K2R w KQ - 0 1"),
    ("bishops attack all four corner rooks: capturing a rook clears that right",
     "r3k2r/1B4B1/8/8/8/8/1b4b1/R3K2R w KQkq - 0 1"),
    ("knights attack all four corner rooks", "r3k2r/8/1N4N1/8/8/1n4n1/8/R3K2R w KQkq - 0 1"),
    ("king and rooks alone: moving the king or a rook away and back loses the right",
     "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"),
    ("king-side castling gives check", "5k2/8/8/8/8/8/8/4K2R w K - 0 1"),
    ("queen-side castling gives check", "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1"),
    ("castling rights with sliders bearing on the rooks", "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1"),
    ("castling prevented by queens on both sides", "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1"),
    # En passant
    ("en passant would uncover a rook check along the rank, capturer next to the king",
     "8/8/8/KPp4r/8/8/8/7k w - c6 0 1"),
    ("en passant would uncover a rook check along the rank, king on the far side",
     "8/8/8/r2pP2K/8/8/8/k7 w - d6 0 1"),
    ("en passant would uncover a queen check along the rank", "8/8/8/K2Pp2q/8/8/8/7k w - e6 0 1"),
    ("en passant along a rank that stays blocked by a third piece", "8/8/8/KPpN3r/8/8/8/7k w - c6 0 1"),
    ("en passant that uncovers the rank, black to move", "8/8/8/8/k2Pp2Q/8/8/3K4 b - d3 0 1"),
    ("black's double push offers an en passant that would expose the white king on the rank",
     "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1"),
    ("white's double push offers an en passant that would expose the black king on the diagonal",
     "8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1"),
    ("en passant capture that gives check", "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1"),
    ("en passant out of check: the double-pushed pawn checks and is taken en passant",
     "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1"),
    ("en passant does not answer the bishop check that the double push uncovered",
     "8/8/8/6k1/3Pp3/8/8/2B1K3 b - d3 0 1"),
    ("en passant by a pawn pinned on a diagonal, off the pin line: illegal",
     "4k2b/8/8/3pP3/8/8/8/K7 w - d6 0 1"),
    ("en passant by a pawn pinned on a diagonal, along the pin line: legal",
     "4k2b/8/8/4Pp2/8/8/8/K7 w - f6 0 1"),
    ("en passant by a pawn pinned on the file: illegal", "k3r3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"),
    ("two pawns can take en passant", "4k3/8/8/2PpP3/8/8/8/4K3 w - d6 0 1"),
    ("en-passant field set with no pawn beside the pushed pawn", "4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1"),
    ("en passant onto the a-file: the h-pawn must not wrap around", "4k3/8/8/pP5P/8/8/8/4K3 w - a6 0 1"),
    ("en passant onto the h-file: the a-pawn must not wrap around", "4k3/8/8/P5Pp/8/8/8/4K3 w - h6 0 1"),
    # Promotions
    ("promotions with and without capture, all four pieces, both sides",
     "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"),
    ("capture-promotion on a8 takes the rook and black's queen-side right",
     "r3k3/1P6/8/8/8/8/8/4K3 w q - 0 1"),
    ("one pawn promotes by push and by capture on both sides: twelve promotions",
     "1r1r4/2P5/8/8/8/8/8/k3K3 w - - 0 1"),
    ("promotion out of check", "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1"),
    ("promotion gives check", "4k3/1P6/8/8/8/8/K7/8 w - - 0 1"),
    ("under-promotion gives check", "8/P1k5/K7/8/8/8/8/8 w - - 0 1"),
    ("pawn pinned on a diagonal promotes only by capturing its pinner",
     "7b/6P1/5K2/8/8/8/8/k7 w - - 0 1"),
    ("promotion blocked: the pawn on a7 faces a rook", "r3k3/P7/8/8/8/8/8/4K3 w - - 0 1"),
    ("eight pawns one step from promotion", "7k/PPPP4/8/8/8/8/4pppp/K7 w - - 0 1"),
    # Pins
    ("pawn pinned on the file pushes and double-pushes along it", "4r2k/8/8/8/8/8/P3P3/4K3 w - - 0 1"),
    ("pawn pinned on the rank has no moves", "8/8/8/8/K3P2r/8/8/7k w - - 0 1"),
    ("two pieces between king and rook: neither is pinned", "4r2k/8/8/8/4N3/8/4P3/4K3 w - - 0 1"),
    # Checks
    ("double check: only king steps, though the queen could take the knight and the rook block",
     "4k3/8/1q1N4/7r/8/8/8/4RK2 b - - 0 1"),
    ("double check by rook and knight with a queen that could take the knight",
     "4r2k/8/8/3Q4/8/5n2/8/4K3 w - - 0 1"),
    ("knight moves that give double check", "8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1"),
    ("discovered checks", "8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1"),
    ("pawn check", "4k3/8/8/8/8/8/3p4/R3K3 w Q - 0 1"),
    ("bishop check answered by a knight block, king steps and castling refused",
     "4k3/8/8/b7/8/8/8/R2NK2R w KQ - 0 1"),
    ("rook check along the rank: blocks by knight, bishop, rook and queen",
     "4k3/8/8/2R5/3Q4/2N2B2/8/r3K3 w - - 0 1"),
    # Mate and stalemate
    ("checkmate: fool's mate", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3"),
    ("checkmate: smothered", "6rk/5Npp/8/8/8/8/8/6K1 b - - 0 1"),
    ("checkmate: back rank", "3R2k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"),
    ("checkmate: king in the corner", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1"),
    ("stalemate: king in the corner", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"),
    ("stalemate: king behind its own pawn", "8/8/8/8/8/5k2/5p2/5K2 w - - 0 1"),
    ("stalemate with a bishop pinned on the file", "k7/b1K5/8/8/8/8/8/R7 b - - 0 1"),
    ("moves that stalemate oneself", "K1k5/8/P7/8/8/8/8/8 w - - 0 1"),
    ("promotions that stalemate or mate", "8/k1P5/8/1K6/8/8/8/8 w - - 0 1"),
    # Many moves
    ("218 legal moves", "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1"),
    ("218 legal moves, another arrangement", "3Q4/1Q4Q1/4Q3/2Q4R/Q4Q2/3Q4/1Q4Rp/1K1BBNNk w - - 0 1"),
    ("six queens a side on the back ranks", "rqqqkqqr/8/8/8/8/8/8/RQQQKQQR w - - 0 1"),
    # Kings in the corners
    ("bare kings in opposite corners", "k7/8/8/8/8/8/8/7K w - - 0 1"),
    ("kings in the corners with rooks along the edges", "K6k/8/8/8/8/8/8/R6r w - - 0 1"),
    ("king in the corner next to a queen", "7k/8/8/8/8/8/8/KQ6 w - - 0 1"),
]

PIECE_NAMES = {chess.PAWN: "pawn", chess.KNIGHT: "knight", chess.BISHOP: "bishop",
               chess.ROOK: "rook", chess.QUEEN: "queen"}
# (file step, rank step, line name, direction name) seen from the king.
PIN_LINES = [
    (0, 1, "file", "north"), (0, -1, "file", "south"),
    (1, 0, "rank", "east"), (-1, 0, "rank", "west"),
    (1, 1, "diagonal", "north-east"), (-1, -1, "diagonal", "south-west"),
    (1, -1, "anti-diagonal", "south-east"), (-1, 1, "anti-diagonal", "north-west"),
]
BLACK_KING_SPOTS = ["h8", "a8", "h1", "a1", "b8", "g8", "h7", "a2", "g1", "b1", "h2", "a7"]


def ray_square(origin, df, dr, k):
    f = chess.square_file(origin) + df * k
    r = chess.square_rank(origin) + dr * k
    return chess.square(f, r) if 0 <= f < 8 and 0 <= r < 8 else None


def place_black_king(board):
    for name in BLACK_KING_SPOTS:
        sq = chess.parse_square(name)
        if board.piece_at(sq):
            continue
        trial = board.copy()
        trial.set_piece_at(sq, chess.Piece(chess.KING, chess.BLACK))
        try:
            check_domain(trial.fen())
            return trial
        except ValueError:
            pass
    return None


def pin_positions():
    """White king on d4, one white piece pinned on each line by each piece kind."""
    king = chess.D4
    out = []
    kinds = [chess.PAWN, chess.KNIGHT, chess.BISHOP, chess.ROOK, chess.QUEEN]
    for i, (df, dr, line, direction) in enumerate(PIN_LINES):
        straight = df == 0 or dr == 0
        for j, kind in enumerate(kinds):
            pinner = (chess.ROOK if straight else chess.BISHOP) if (i + j) % 2 == 0 else chess.QUEEN
            distances = [3]
            if kind == chess.PAWN and dr == 1 and df != 0:
                distances = [3, 2]  # next square forward on the diagonal: the pawn may take its pinner
            for dist in distances:
                board = chess.Board(None)
                board.set_piece_at(king, chess.Piece(chess.KING, chess.WHITE))
                pinned_sq = ray_square(king, df, dr, 1)
                pinner_sq = ray_square(king, df, dr, dist)
                board.set_piece_at(pinned_sq, chess.Piece(kind, chess.WHITE))
                board.set_piece_at(pinner_sq, chess.Piece(pinner, chess.BLACK))
                line_squares = {ray_square(king, df, dr, k) for k in range(1, 8)}
                if kind == chess.PAWN:
                    # Targets off the pin line that a pinned pawn must not take.
                    for cf in (-1, 1):
                        t = ray_square(pinned_sq, cf, 1, 1)
                        if t is None or t in line_squares or board.piece_at(t):
                            continue
                        for target in (chess.KNIGHT, chess.BISHOP, chess.ROOK):
                            board.set_piece_at(t, chess.Piece(target, chess.BLACK))
                            if not board.is_attacked_by(chess.BLACK, king):
                                break
                            board.remove_piece_at(t)
                board = place_black_king(board)
                if board is None:
                    raise ValueError("no spot for the black king")
                comment = "{side} %s pinned along the %s (%s of the king) by a %s%s" % (
                    PIECE_NAMES[kind], line, direction, PIECE_NAMES[pinner],
                    " on the next square" if dist == 2 else "")
                out.append((comment, fen_of(board)))
    # Every line pinned at once, the piece kinds rotated over the lines.
    for shift in range(len(kinds)):
        board = chess.Board(None)
        board.set_piece_at(king, chess.Piece(chess.KING, chess.WHITE))
        for i, (df, dr, line, direction) in enumerate(PIN_LINES):
            kind = kinds[(i + shift) % len(kinds)]
            straight = df == 0 or dr == 0
            pinner = (chess.ROOK if straight else chess.BISHOP) if i % 2 == 0 else chess.QUEEN
            board.set_piece_at(ray_square(king, df, dr, 1), chess.Piece(kind, chess.WHITE))
            board.set_piece_at(ray_square(king, df, dr, 3), chess.Piece(pinner, chess.BLACK))
        board = place_black_king(board)
        if board is None:
            continue
        out.append(("{side} pieces pinned on every line around the king (arrangement %d)" % (shift + 1),
                    fen_of(board)))
    return out


OPENINGS = [
    ("start", []),
    ("ruy lopez", ["e4", "e5", "Nf3", "Nc6", "Bb5"]),
    ("sicilian", ["e4", "c5", "Nf3", "d6", "d4", "cxd4", "Nxd4", "Nf6", "Nc3"]),
    ("queen's gambit declined", ["d4", "d5", "c4", "e6", "Nc3", "Nf6"]),
    ("king's indian", ["d4", "Nf6", "c4", "g6", "Nc3", "Bg7", "e4", "d6"]),
    ("french advance", ["e4", "e6", "d4", "d5", "e5", "c5"]),
    ("english", ["c4", "e5", "Nc3", "Nf6", "g3"]),
]
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"


def has_ep_capture(board):
    return board.ep_square is not None and board.has_pseudo_legal_en_passant()


def random_positions(count, seed):
    """Positions reached by uniform random legal play, a share of them picked for en passant,
    check, promotion and castling chances."""
    rng = random.Random(seed)
    quotas = {"ep": count // 4, "check": count * 3 // 20, "promotion": count * 3 // 20,
              "castle": count // 10}
    quotas["any"] = count - sum(quotas.values())
    picked = {k: [] for k in quotas}
    seen = set()
    starts = [chess.Board()]
    for _, moves in OPENINGS[1:]:
        b = chess.Board()
        for san in moves:
            b.push_san(san)
        starts.append(b)
    starts.append(chess.Board(KIWIPETE))
    games = 0
    while any(len(picked[k]) < quotas[k] for k in quotas) and games < 20000:
        games += 1
        board = rng.choice(starts).copy(stack=False)
        length = rng.randint(2, 160)
        for ply in range(length):
            moves = list(board.legal_moves)
            if not moves:
                break
            board.push(rng.choice(moves))
            fen = fen_of(board)
            if fen in seen:
                continue
            theme = None
            if has_ep_capture(board):
                theme = "ep"
            elif any(m.promotion for m in board.legal_moves):
                theme = "promotion"
            elif board.is_check():
                theme = "check"
            elif any(board.is_castling(m) for m in board.legal_moves):
                theme = "castle"
            if theme and len(picked[theme]) < quotas[theme] and rng.random() < 0.3:
                picked[theme].append(fen)
                seen.add(fen)
        fen = fen_of(board)
        if fen not in seen and len(picked["any"]) < quotas["any"]:
            picked["any"].append(fen)
            seen.add(fen)
    out = []
    for k in ("any", "ep", "check", "promotion", "castle"):
        out.extend(picked[k])
    rng.shuffle(out)
    return out


# ---------------------------------------------------------------------------
# Totals

def python_chess_perft(board, depth):
    if depth == 1:
        return board.legal_moves.count()
    total = 0
    for move in list(board.legal_moves):
        board.push(move)
        total += python_chess_perft(board, depth - 1)
        board.pop()
    return total


def cross_check(fen, totals):
    """The first two totals once more by python-chess: Stockfish read the FEN as we do."""
    board = chess.Board(fen)
    for depth, n in enumerate(totals[:2], 1):
        if python_chess_perft(board, depth) != n:
            raise RuntimeError("python-chess and Stockfish disagree on %s at depth %d" % (fen, depth))


def totals_within(sf, fen, budget, max_depth=MAX_DEPTH):
    """Stockfish totals for depth 1, 2, ... while they stay within the budget (depth 1 always)."""
    totals = []
    for depth in range(1, max_depth + 1):
        if len(totals) >= 2 and totals[-2] > 0:
            branching = totals[-1] / totals[-2]
            if totals[-1] * branching > budget * 3:
                break  # certainly over budget; skip the long count
        n = sf.perft(fen, depth)
        if depth > 1 and n > budget:
            break
        totals.append(n)
        if n == 0:
            break  # mate or stalemate: every deeper total is 0 too
    cross_check(fen, totals)
    return totals


def epd_line(fen, totals):
    return fen + " " + " ".join(";D%d %d" % (d + 1, n) for d, n in enumerate(totals))


def write_file(path, header, entries):
    """entries: (comment or None, fen, totals)."""
    with open(path, "w") as f:
        for line in header:
            f.write("# " + line + "\n" if line else "#\n")
        for comment, fen, totals in entries:
            if comment:
                f.write("# " + comment + "\n")
            f.write(epd_line(fen, totals) + "\n")
    pairs = sum(len(t) for _, _, t in entries)
    nodes = sum(max(t) for _, _, t in entries)
    print("%s: %d positions, %d (fen, depth) pairs, deepest totals sum %d"
          % (path, len(entries), pairs, nodes))


# The seven verification positions: published totals (as far as the deep set goes), the
# depth of the quick set and of the deep set. Depths past the published list come from
# Stockfish.
SUITES = [
    ("start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     [20, 400, 8902, 197281, 4865609, 119060324, 3195901860], 6, 7),
    ("cpw2", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
     [48, 2039, 97862, 4085603, 193690690, 8031647685], 5, 6),
    ("cpw3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
     [14, 191, 2812, 43238, 674624, 11030083, 178633661, 3009794393], 6, 8),
    ("cpw4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
     [6, 264, 9467, 422333, 15833292, 706045033], 5, 6),
    ("cpw4m", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
     [6, 264, 9467, 422333, 15833292, 706045033], 5, 6),
    ("cpw5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
     [44, 1486, 62379, 2103487, 89941194], 5, 6),
    ("cpw6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
     [46, 2079, 89890, 3894594, 164075551, 6923051137], 5, 6),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--stockfish", help="Stockfish binary (default: PATH, then /usr/games)")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "..", "tests", "data"))
    ap.add_argument("--only", default="suites,tricky,random",
                    help="comma list of suites, tricky, random")
    ap.add_argument("--random-count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=20240611)
    args = ap.parse_args()
    only = set(args.only.split(","))
    out = os.path.normpath(args.out)
    os.makedirs(out, exist_ok=True)

    sf = Stockfish(find_stockfish(args.stockfish))
    source = "totals: Stockfish (%s) `go perft`, one thread" % sf.version
    common = ["Line format: <fen> ;D1 n ;D2 n ... (perft totals for depths 1, 2, ...).",
              "Regenerate with scripts/make_epd.py."]

    if "suites" in only:
        quick, deep = [], []
        for name, fen, published, quick_depth, deep_depth in SUITES:
            check_domain(fen)
            totals = []
            for depth in range(1, deep_depth + 1):
                n = sf.perft(fen, depth)
                if depth <= len(published) and n != published[depth - 1]:
                    raise RuntimeError("Stockfish disagrees with the published total: %s D%d" % (name, depth))
                totals.append(n)
            quick.append((name, fen, totals[:quick_depth]))
            deep.append((name, fen, totals))
        head = ["The seven verification positions with their published perft totals, each confirmed",
                "by Stockfish (%s) `go perft`; totals past the published ones are Stockfish's." % sf.version] + common
        write_file(os.path.join(out, "suites.epd"), head, quick)
        write_file(os.path.join(out, "suites.deep.epd"), head + ["Deep set: run under the deep label."], deep)

    if "tricky" in only:
        hand = []
        for comment, fen in TRICKY:
            hand.append((comment, fen))
            hand.append((comment + " (colours mirrored)", mirrored(fen)))
        pins = []
        for comment, fen in pin_positions():
            pins.append((comment.format(side="white"), fen))
            pins.append((comment.format(side="black") + " (colours mirrored)", mirrored(fen)))
        positions = hand + pins
        seen = set()
        for comment, fen in positions:
            if fen in seen:
                raise ValueError("duplicate position " + fen)
            seen.add(fen)
            check_domain(fen)
        quick, deep = [], []
        for comment, fen in positions:
            quick.append((comment, fen, totals_within(sf, fen, QUICK_BUDGET_TRICKY)))
            t = totals_within(sf, fen, DEEP_BUDGET_TRICKY)
            if len(t) > len(quick[-1][2]):
                deep.append((comment, fen, t))
        head = ["Positions built to break move generators; the comment above each says what it targets.",
                source + "."] + common
        write_file(os.path.join(out, "tricky.epd"), head, quick)
        write_file(os.path.join(out, "tricky.deep.epd"), head + ["Deep set: run under the deep label."], deep)

    if "random" in only:
        fens = random_positions(args.random_count, args.seed)
        quick, deep = [], []
        for fen in fens:
            check_domain(fen)
            quick.append((None, fen, totals_within(sf, fen, QUICK_BUDGET_RANDOM)))
        for fen in fens[: len(fens) // 3]:
            t = totals_within(sf, fen, DEEP_BUDGET_RANDOM)
            if len(t) > len(quick[fens.index(fen)][2]):
                deep.append((None, fen, t))
        head = ["Positions reached by random legal play (python-chess, seed %d) from several openings," % args.seed,
                "a share picked where en passant, check, promotion or castling is possible.",
                source + "."] + common
        write_file(os.path.join(out, "random.epd"), head, quick)
        write_file(os.path.join(out, "random.deep.epd"), head + ["Deep set: run under the deep label."], deep)

    sf.close()


if __name__ == "__main__":
    main()
