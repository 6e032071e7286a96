#!/usr/bin/env python3
"""The FEN text check and the position check against python-chess, and the accepted
positions' counts against Stockfish.

    position_check_oracle.py POSITION_PROBE STOCKFISH EPD_FILE...

A fixed-seed corpus of texts (random placements, mutations of the EPD files' positions,
positions beside an en-passant square with capturing pawns and sliders on the lines through
its squares, malformed texts made from every EPD text, hand cases, and texts the FEN reader
takes without complaint: garbage, an empty text, a very long text) goes through position_probe,
which prints the text check's message, the position check's verdict on the board the
reader made of the text, that board as FEN, and CpuPerft counts where both accept.

- Text: python-chess's Board(fen) must take exactly the texts we take, but for the kept
  differences of DIFFERENCES: a text showing a form we refuse must be refused, and the
  forms we keep are rewritten to python-chess's before it reads the text. Where both take
  the text, python-chess's board must be the reader's.
- Position: on the reader's board python-chess's Board.status() must carry the flag of the
  refusal's class for every refusal and none of the classes for every acceptance, but for
  the refused positions of DIFFERENCES, which the oracle tells itself: every refusal of
  such a flaw shows the form, and no accepted position does. Beside an en-passant square an
  accepted position must have a past: python-chess calls the position before the double push
  valid and the push legal there.
- Counts: Stockfish must count what we count.
"""
import re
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


# Our fields of a text: runs of blanks and tabs separate them.
def fields_of(text):
    return re.split(r"[ \t]+", text.strip(" \t"))


def field(fields, n):
    return fields[n] if len(fields) > n else None


def side_is_black(fields):
    return field(fields, 1) in ("b", "B")


# The position before the double push that the en-passant square names (the pushed pawn back
# on its start square, the pusher to move) and the push, or None without such a square.
def before_push(board):
    ep = board.ep_square
    if ep is None:
        return None
    pusher = not board.turn
    to, start = (ep - 8, ep + 8) if board.turn == chess.WHITE else (ep + 8, ep - 8)
    if (chess.square_rank(ep) != (5 if board.turn == chess.WHITE else 2) or
            board.piece_at(to) != chess.Piece(chess.PAWN, pusher) or board.piece_at(ep) or board.piece_at(start)):
        return None
    before = board.copy(stack=False)
    before.remove_piece_at(to)
    before.set_piece_at(start, chess.Piece(chess.PAWN, pusher))
    before.turn, before.ep_square = pusher, None
    return before, chess.Move(start, to)


# The side to move in check before the double push, where its opponent moved instead.
def in_check_before_push(board):
    before = before_push(board)
    king = board.king(board.turn)
    return before is not None and king is not None and bool(before[0].attackers(not board.turn, king))


# Where the text check differs from python-chess's Board(fen) on purpose. A "kept" row's
# function rewrites our fields into the form python-chess reads the same way; a "refused"
# row's function tells a text showing a form that we refuse and python-chess takes. A
# "refused position" row's function tells, on python-chess's board of the reader's
# position, a position we refuse that python-chess's status() may call valid; FLAW_FORM
# names the flaw that refuses it.
KEPT, REFUSED, REFUSED_POSITION = "kept", "refused", "refused position"
DIFFERENCES = [
    (KEPT, "backslash between ranks", "users and stored files write it; the FEN reader has always read it",
     lambda f: [f[0].replace("\\", "/")] + f[1:]),
    (KEPT, "side to move W or B", "users and stored files write it; the FEN reader has always read it",
     lambda f: f[:1] + [f[1].lower() if f[1] in ("W", "B") else f[1]] + f[2:] if len(f) > 1 else f),
    (REFUSED, "separators other than blanks and tabs", "python's split() also splits on line feeds, "
     "carriage returns, vertical tabs, form feeds and non-ASCII spaces; a FEN is one line",
     lambda f, text: any(c.isspace() and c not in " \t" for c in text)),
    (REFUSED, "non-ASCII characters in the placement", "a FEN is ASCII; python-chess takes the Kelvin sign "
     "U+212A, which lower-cases to k, for a king",
     lambda f, text: any(ord(c) > 127 for c in f[0])),
    (REFUSED, "'~' after a piece", "a promoted-piece mark of other variants; it means nothing here",
     lambda f, text: "~" in f[0]),
    (REFUSED, "Chess960 file letters in the castling field", "this program has no Chess960",
     lambda f, text: any(c in "ABCDEFGHabcdefgh" for c in field(f, 2) or "")),
    (REFUSED, "a castling letter given twice", "each right is given once",
     lambda f, text: len(set(field(f, 2) or "")) < len(field(f, 2) or "")),
    (REFUSED, "an en-passant square on the wrong rank", "python-chess reads it and flags it in status(); no "
     "double push of the side that just moved leaves it",
     lambda f, text: field(f, 3) in chess.SQUARE_NAMES and field(f, 3)[1] != ("3" if side_is_black(f) else "6")),
    (REFUSED, "clocks that are not plain decimal digits", "python's int() takes +5, -0, 1_0 and non-ASCII "
     "digits; the clocks' values are not read, so only digits say a count was meant",
     lambda f, text: any(c is not None and not re.fullmatch("[0-9]+", c) for c in (field(f, 4), field(f, 5)))),
    (REFUSED_POSITION, "the side to move in check before the double push", "no game reaches it, and only there "
     "would the move generator let through an en-passant capture that uncovers a check; python-chess's status() "
     "looks before the push only when the side to move is in check now, not by the pushed pawn, and there it "
     "misses a check by the pawn back on its start square",
     in_check_before_push),
]
CHECK_BEFORE_PUSH = 19
FLAW_FORM = {CHECK_BEFORE_PUSH: "the side to move in check before the double push"}
POSITION_ROWS = [row for row in DIFFERENCES if row[0] == REFUSED_POSITION]
# What the positions beside an en-passant square must show among them, so that the generator's
# en-passant paths and the rule's both sides are reached.
EN_PASSANT_KINDS = ["accepted: en passant legal", "accepted: en passant pseudo-legal but illegal",
                    "accepted in check: en passant pseudo-legal", "refused as in check before the push: not in check now",
                    "refused as in check before the push: in check now"]


# Our verdict on the text from python-chess's: (accepted, python-chess's board or None, the
# forms of DIFFERENCES that turned python-chess's verdict into ours: the kept ones rewritten,
# or the first refused one that the text shows).
def python_text_verdict(text):
    fields = fields_of(text)
    used = []
    for kind, form, _, rewrite in DIFFERENCES:
        if kind == KEPT:
            rewritten = rewrite(fields)
            if rewritten != fields:
                used.append(form)
            fields = rewritten
    try:
        board = chess.Board(" ".join(fields))
    except ValueError:
        return False, None, []
    refused = [row[1] for row in DIFFERENCES if row[0] == REFUSED and row[3](fields_of(text), text)]
    return (False, None, refused[:1]) if refused else (True, board, used)


PERFT_DEPTH, PERFT_LIMIT = 4, 20000
MALFORMED_PER_FEN = 8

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
    # Beside an en-passant square, the side to move in check before the push: out of check now
    # (the capture would uncover a check through the captured pawn's square), in check by the
    # pushed pawn, in a check uncovered through its start square. Then reachable ones: the push
    # uncovering a check, with a pawn beside it that cannot answer it; a king beside the pawn.
    "q6k/8/8/3pP3/8/8/8/7K w - d6 0 1", "8/8/8/7B/6Pp/8/4k2K/3r4 b - g3 0 1",
    "8/8/8/5k2/4Pp2/8/2B5/4K3 b - e3 0 1", "8/8/8/8/2P5/3k4/8/KB6 b - c3 0 1",
    "8/8/8/8/2Ppk3/8/8/1B5K b - c3 0 1", "8/8/8/8/1pP1k3/8/8/1B5K b - c3 0 1", "8/8/8/3k4/1pP5/8/8/7K b - c3 0 1",
    # Checks that no single move gives, and double checks that one move gives.
    "4k3/8/8/8/1b6/5n2/8/r3K3 w - - 0 1", "4k3/8/8/8/8/8/8/r3K2q w - - 0 1",
    "4k3/8/8/3p4/4K3/8/6b1/8 w - - 0 1", "4k3/8/8/3p4/4K3/8/3n4/8 w - - 0 1",
    "4k3/8/8/8/4K3/8/3n1n2/8 w - - 0 1", "4k3/4r3/8/8/8/8/8/4K2q w - - 0 1",
    "7k/4r3/8/3p4/4K3/8/8/8 w - - 0 1",
    # Each difference from python-chess's Board(fen) on a text that python-chess takes.
    "rnbqkbnr\\pppppppp\\8\\8\\8\\8\\PPPPPPPP\\RNBQKBNR W KQkq - 0 1", "4k3/8/8/8/8/8/8/4K3 B - - 0 1",
    "4k3/8/8/8/8/8/8/4K3\nw\r-\v-\f0\xa01", "4k3/8/8/8/8/8/8/4K3 w - -\u20030 1", "4\u212a3/8/8/8/8/8/8/4K3 w",
    "4k3/8/8/8/8/8/8/4K~3 w - - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "4k3/8/8/8/8/8/8/R3K3 w QQ - 0 1",
    "4k3/8/8/3Pp3/8/8/8/4K3 w - e3 0 1", "4k3/8/8/8/3pP3/8/8/4K3 b - e6 0 1", "4k3/8/8/8/8/8/8/4K3 w - e4 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - - +5 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 -0", "4k3/8/8/8/8/8/8/4K3 w - - 1_0 1",
    "4k3/8/8/8/8/8/8/4K3 w - - 0 \u0663",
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


# Malformed texts: edits of characters, ranks and fields, with characters and fields that a FEN has
# in other places, that python-chess or the clocks' int() take, or that are whitespace.
CHARS = ("PNBRQKpnbrqk0123456789/\\ \t-wbWBxKQkqAHahce36~+._" +
         "\n\r\v\f\x1c\xa0\x85\u2003\u0663\u212a\xe9\x01\x7f")
FIELDS = ["-", "w", "b", "W", "B", "x", "KQkq", "KQ", "kq", "QK", "Kk", "KK", "kK", "HAha", "Ab", "K-", "e3", "e6",
          "a3", "h6", "d4", "z9", "i6", "E6", "e", "e9", "36", "0", "1", "00", "42", "-1", "+5", "1_0", "-0", "1.5", "abc",
          "\u0663", "123456789012345678901234567890", "garbage", "8/8/8/8/8/8/8/8", "4k3/8/8/8/8/8/8/4K3"]
SEPARATORS = [" ", " ", " ", "  ", "\t", " \t ", "\n", "\r", "\v", "\f", "\xa0", "\u2003", "\x1c"]


def char_edit(rng, text):
    i = rng.randrange(len(text) + 1)
    kind = rng.randrange(6)
    if kind == 0:  # drop
        return text[:i] + text[i + 1:]
    if kind == 1 and i < len(text):  # repeat
        return text[:i] + text[i] * rng.randint(2, 3) + text[i + 1:]
    if kind == 2 and i + 1 < len(text):  # swap with the next
        return text[:i] + text[i + 1] + text[i] + text[i + 2:]
    if kind == 3:  # replace
        return text[:i] + rng.choice(CHARS) + text[i + 1:]
    if kind == 4:  # insert
        return text[:i] + rng.choice(CHARS) + text[i:]
    digits = [j for j, c in enumerate(text) if c.isdigit()]  # change a digit
    if not digits:
        return text
    j = rng.choice(digits)
    return text[:j] + rng.choice("0123456789") + text[j + 1:]


def list_edit(rng, items, kind, pool):
    """Edit kind 0-3 of a list in place: drop, repeat or swap two of its items, or replace one
    with one of pool."""
    i = rng.randrange(len(items))
    if kind == 0 and len(items) > 1:  # drop
        del items[i]
    elif kind == 1:  # repeat
        items.insert(i, items[i])
    elif kind == 2:  # swap two
        j = rng.randrange(len(items))
        items[i], items[j] = items[j], items[i]
    elif kind == 3:  # replace
        items[i] = rng.choice(pool)


def field_edit(rng, text):
    fields = text.split(" ")
    kind = rng.randrange(10)
    if kind < 4:
        list_edit(rng, fields, kind, FIELDS)
    elif kind == 4:  # add one
        fields.insert(rng.randint(1, len(fields)), rng.choice(FIELDS))
    elif kind == 5:  # end after a field
        fields = fields[:rng.randint(1, len(fields))]
    elif kind == 6 and len(fields) > 1:  # the side in capitals
        fields[1] = fields[1].upper()
    elif kind == 7:  # backslashes between some ranks
        fields[0] = "".join(c if c != "/" or rng.random() < 0.5 else "\\" for c in fields[0])
    elif kind == 8 and len(fields) > 3:  # any square, or a near one
        fields[3] = rng.choice([rng.choice(chess.SQUARE_NAMES), "-", rng.choice("abcdefghijzA") + rng.choice("3366012789")])
    elif kind == 9 and len(fields) > 2:  # any castling letters
        fields[2] = "".join(rng.choice("KQkq") for _ in range(rng.randint(1, 4)))
    return " ".join(fields)


RANKS = ["8", "pppppppp", "4k3", "3K4", "", "9", "44", "p7p", "1p1p1p1p1", "r6", "~"]


def rank_edit(rng, text):
    placement, sep, rest = text.partition(" ")
    ranks = placement.split("/")
    list_edit(rng, ranks, rng.randrange(4), RANKS)
    return "/".join(ranks) + sep + rest


# The fields rejoined with blanks, tabs or other whitespace, and some before and after.
def separator_edit(rng, text):
    parts = text.split(" ")
    out = rng.choice(["", "", " ", "\t "])
    for n, part in enumerate(parts):
        out += part + (rng.choice(SEPARATORS) if n + 1 < len(parts) else "")
    return out + rng.choice(["", "", " ", " \t"])


def malform(rng, fen):
    text = fen
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        text = rng.choice([char_edit, char_edit, rank_edit, field_edit, field_edit, separator_edit])(rng, text)
    return text


KING_LINES = [(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (1, -1), (-1, 1), (-1, -1)]


def step(square, direction, steps):
    file = chess.square_file(square) + direction[0] * steps
    rank = chess.square_rank(square) + direction[1] * steps
    return chess.square(file, rank) if 0 <= file < 8 and 0 <= rank < 8 else None


# The direction of one of KING_LINES from a to b, or None when they share no line.
def line_direction(a, b):
    df, dr = chess.square_file(b) - chess.square_file(a), chess.square_rank(b) - chess.square_rank(a)
    if (df, dr) == (0, 0) or (df and dr and abs(df) != abs(dr)):
        return None
    return ((df > 0) - (df < 0), (dr > 0) - (dr < 0))


def en_passant_position(rng):
    """A position just after a double push, as a FEN: the pushed pawn, mostly with capturing
    pawns beside it, the king of the side to move on a line through the pawns' squares or the
    push's start square, and sliders on such lines, mostly beyond those squares from the king:
    pins of a capturer, the pin of both pawns on their rank, checks that the push gave,
    uncovered or left standing, and checks through the captured pawn's square."""
    turn = rng.random() < 0.5
    pusher = not turn
    file = rng.randrange(8)
    rank = 4 if turn == chess.WHITE else 3
    to, ep = chess.square(file, rank), chess.square(file, rank + 1 if turn == chess.WHITE else rank - 1)
    start = chess.square(file, rank + 2 if turn == chess.WHITE else rank - 2)
    board = chess.Board(None)
    board.set_piece_at(to, chess.Piece(chess.PAWN, pusher))
    keep = {ep, start} if rng.random() < 0.97 else set()

    def free(sq):
        return sq is not None and board.piece_at(sq) is None and sq not in keep

    def put(sq, piece):
        if free(sq) and not (piece.piece_type == chess.PAWN and chess.square_rank(sq) in (0, 7)):
            board.set_piece_at(sq, piece)
            return True
        return False

    capturers = [sq for sq in (step(to, (-1, 0), 1), step(to, (1, 0), 1))
                 if rng.random() < 0.7 and put(sq, chess.Piece(chess.PAWN, turn))]
    lines_through = [to, start, ep] + capturers
    for _ in range(30):
        if put(step(rng.choice(lines_through), rng.choice(KING_LINES), rng.randint(1, 7)),
               chess.Piece(chess.KING, turn)):
            break
    king = board.king(turn)
    if king is None:
        return en_passant_position(rng)
    for _ in range(rng.choice([1, 2, 2, 3, 4])):
        through = rng.choice(lines_through)
        direction = line_direction(king, through) if rng.random() < 0.75 else None
        colour = pusher if rng.random() < 0.85 else turn
        put(step(through, direction or rng.choice(KING_LINES), rng.randint(1, 7)),
            chess.Piece(rng.choice([chess.BISHOP, chess.ROOK, chess.QUEEN, chess.QUEEN, chess.KNIGHT]), colour))
    while not put(rng.randrange(64), chess.Piece(chess.KING, pusher)):
        pass
    for _ in range(rng.choice([0, 0, 1, 2, 4])):
        put(rng.randrange(64), chess.Piece(rng.choice([1, 1, 2, 3, 4, 5]), rng.random() < 0.5))
    return "%s %s - %s 0 1" % (board.board_fen(), "w" if turn == chess.WHITE else "b", chess.square_name(ep))


EN_PASSANT_POSITIONS = 6000


def corpus(epd_paths):
    rng = random.Random(20261216)
    real = epd_fens(epd_paths)
    texts = list(HAND) + real
    texts += [random_placement(rng) for _ in range(1500)]
    texts += [mutate(rng, rng.choice(real)) for _ in range(1500)]
    texts += ["".join(chr(rng.randrange(1, 256)) for _ in range(rng.randint(1, 120))) for _ in range(100)]
    texts += [malform(rng, fen) for fen in real for _ in range(MALFORMED_PER_FEN)]
    ep_rng = random.Random(20261217)
    texts += [en_passant_position(ep_rng) for _ in range(EN_PASSANT_POSITIONS)]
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


# Which of EN_PASSANT_KINDS a position with an en-passant square and our flaw for it is, or None.
def en_passant_kind(board, flaw):
    if flaw == CHECK_BEFORE_PUSH:
        return EN_PASSANT_KINDS[4 if board.is_check() else 3]
    if flaw != 0 or not board.has_pseudo_legal_en_passant():
        return None
    if board.is_check():
        return EN_PASSANT_KINDS[2]
    return EN_PASSANT_KINDS[0 if board.has_legal_en_passant() else 1]


def stockfish_counts(stockfish, jobs):
    commands = "".join("position fen %s\ngo perft %d\n" % (fen, depth) for fen, depth in jobs) + "quit\n"
    out = subprocess.run([stockfish], input=commands, capture_output=True, text=True, timeout=600).stdout
    return [int(line.split(":")[1]) for line in out.splitlines() if line.startswith("Nodes searched:")]


# The reader's board (the probe's FEN of it) against python-chess's board of the same text.
def same_board(fen, board, fields):
    placement, side, rights, ep = fen.split()[:4]
    letters = "".join(c for c in "KQkq" if c in (field(fields, 2) or ""))
    return (placement == board.board_fen() and (side == "b") == (board.turn == chess.BLACK) and
            rights == (letters or "-") and ep == (chess.square_name(board.ep_square) if board.ep_square is not None
                                                 else "-"))


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    probe, stockfish, epd_paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    texts, reachable = corpus(epd_paths)
    data = "".join(text.encode("utf-8").hex() + "\n" for text in texts).encode()
    out = subprocess.run([probe, str(PERFT_DEPTH), str(PERFT_LIMIT)], input=data, capture_output=True,
                         timeout=600, check=True).stdout.decode()
    rows = [line.split("\t") for line in out.split("\n")[:-1]]
    failures = []
    if len(rows) != len(texts):
        failures.append("probe answered %d of %d texts" % (len(rows), len(texts)))

    jobs, counted, seen = [], [], set()
    used = {row[1]: 0 for row in DIFFERENCES}
    text_accepted = 0
    en_passant = {0: 0, CHECK_BEFORE_PUSH: 0, "other": 0}
    en_passant_kinds = {kind: 0 for kind in EN_PASSANT_KINDS + [None]}
    for i, (flaw, fen, counts, message) in enumerate(rows):
        flaw = int(flaw)
        seen.add(flaw)
        label = "text %d %r -> %s" % (i, texts[i][:60], fen)

        # The text against python-chess's Board(fen), with the kept differences.
        py_ok, py_board, forms = python_text_verdict(texts[i])
        for form in forms:
            used[form] += 1
        if (message == "") != py_ok:
            failures.append("%s: text %s, python-chess %s%s" % (
                label, "accepted" if message == "" else "refused (%s)" % message,
                "accepts" if py_ok else "refuses", " (%s)" % ", ".join(forms) if forms else ""))
        elif py_ok and not same_board(fen, py_board, fields_of(texts[i])):
            failures.append("%s: python-chess reads %s" % (label, py_board.fen(en_passant="fen")))
        text_accepted += message == ""

        # The position the reader made of the text.
        board = oracle_board(fen)
        status = board.status()
        shown = [row[1] for row in POSITION_ROWS if row[3](board)]
        before = before_push(board)
        if board.ep_square is not None and message == "":
            en_passant[flaw if flaw in (0, CHECK_BEFORE_PUSH) else "other"] += 1
            en_passant_kinds[en_passant_kind(board, flaw)] += 1
        if flaw == 0:
            if status & CLASSES or shown:
                failures.append("%s: accepted, python-chess %r%s" % (label, status, "".join(", " + s for s in shown)))
            # A game reaches it: python-chess calls the position before the push valid and the push legal there.
            elif before is not None and (before[0].status() & CLASSES or not before[0].is_legal(before[1])):
                failures.append("%s: accepted, python-chess %r before %s" % (label, before[0].status(), before[1]))
            for depth, count in enumerate(counts.split(), start=1):
                jobs.append((fen, depth))
                counted.append((label, depth, int(count)))
        elif flaw in FLAW_FORM:
            # Refused for that form alone: python-chess's status() may flag the flaw's class, no other.
            if FLAW_FORM[flaw] not in shown or status & CLASSES & ~FLAW_CLASS[flaw]:
                failures.append("%s: refused as %d, python-chess %r%s" % (label, flaw, status, "".join(
                    ", " + s for s in shown)))
            elif not status & FLAW_CLASS[flaw]:
                used[FLAW_FORM[flaw]] += 1
        elif not status & FLAW_CLASS[flaw]:
            failures.append("%s: refused as %d, python-chess %r" % (label, flaw, status))
        if i < reachable and i >= len(HAND) and (flaw != 0 or message != ""):
            failures.append("%s: a position of the EPD files refused as %d %r" % (label, flaw, message))

    want = stockfish_counts(stockfish, jobs)
    if len(want) != len(jobs):
        failures.append("Stockfish answered %d of %d counts" % (len(want), len(jobs)))
    for (label, depth, got), sf in zip(counted, want):
        if got != sf:
            failures.append("%s: depth %d counts %d, Stockfish %d" % (label, depth, got, sf))

    # The corpus reaches every flaw, and every difference on a text python-chess takes.
    missing = sorted(set(range(len(FLAW_CLASS) + 1)) - seen)
    if missing:
        failures.append("no text of the corpus gave the flaws %s" % missing)
    for form, n in used.items():
        if n == 0:
            failures.append("no text of the corpus shows the difference %r" % form)
    for kind in EN_PASSANT_KINDS:
        if en_passant_kinds[kind] == 0:
            failures.append("no position of the corpus beside an en-passant square is %s" % kind)

    for failure in failures[:40]:
        print(failure)
    accepted = sum(1 for r in rows if r[0] == "0" and r[3] == "")
    print("%d texts: %d read as FEN, %d positions accepted; %d counts compared with Stockfish"
          % (len(rows), text_accepted, accepted, len(jobs)))
    print("%d positions with an en-passant square: %d accepted and counted, %d refused as in check before the "
          "double push, %d for another flaw" % (sum(en_passant.values()), en_passant[0],
                                                en_passant[CHECK_BEFORE_PUSH], en_passant["other"]))
    print("  " + "; ".join("%s %d" % (kind, en_passant_kinds[kind]) for kind in EN_PASSANT_KINDS))
    print("differences used: " + ", ".join("%s %d" % item for item in used.items()))
    failed = len(set(f.split(":")[0] for f in failures))
    print("%d passed, %d failed" % (len(texts) - min(failed, len(texts)), failed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
