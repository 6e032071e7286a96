// FEN text check: whether a text is a FEN, before the FEN reader makes a board of it.
//
// The reader takes any text and places what it recognises, so a text that is not a FEN
// becomes some other position than the one written. This check accepts only a FEN: the piece
// placement, then each of these optional, in this order, separated by runs of blanks or
// tabs (blanks or tabs may also stand before and after the text):
//   - placement: 8 ranks separated by '/' or '\', each of 8 squares written with the twelve
//     piece letters and the digits 1-8, no two digits in a row;
//   - side to move: w or b (or W, B);
//   - castling: '-', or K, Q, k, q each at most once, white's letters before black's;
//   - en passant: '-', or a square on rank 6 with white to move, rank 3 with black to move;
//   - half-move clock and full-move number: digits 0-9 only, as many as given (the values
//     are not read);
//   - nothing after the full-move number.
// The FEN reader separates fields by blanks only: an accepted text with its tabs made blanks
// (TabsToBlanks) is read as written. Whether the position itself can be counted is the
// position check's (core/position_check.h).
#pragma once

#include <string>

// The verdict on one text: ok, or a message of one printable line that says what is wrong
// and where, e.g. "rank 6 has 9 squares" (ranks named as on the board: the first listed is
// rank 8). Characters (bytes) are numbered from 1; a byte outside printable ASCII shows as
// \xNN, a backslash as \\, and a field longer than 12 characters by its first 12 and "...".
struct FenTextVerdict {
    bool ok = true;
    char message[192] = {};
};

// The verdict on the text up to its terminating zero; a null text is an empty one.
FenTextVerdict CheckFenText(const char* fen);

// Each tab of the text made a blank, for the FEN reader.
void TabsToBlanks(std::string& fen);
