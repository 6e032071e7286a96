// Position check: whether a board read from FEN lies in the move generator's domain and
// shows a check that a game can give.
//
// The generator, the make-move and the CPU perft expect one king per side, the side not to
// move out of check, pawns off the first and last ranks, castling rights only while king
// and rook stand on their starting squares, an en-passant file only behind a pawn that has
// just double-pushed, with the side to move out of check before that push, and no more
// material than promotions can give. A game reaches only such positions, and every legal
// move keeps them so, so a checked root stays in the domain down the whole tree. Beyond that
// the check refuses what the generator would count but no game reaches: the side to move in
// check by more than two pieces, by more than one pawn or knight, or by two pieces on one
// line through its king, since no single move gives such a check. The check reads the FEN
// reader's board (the 64 squares that BoardArrayToHexaBitBoard converts), where a pawn on
// the first or last rank still shows.
#pragma once

#include "core/chess.h"

enum class PositionFlaw : uint8 {
    None = 0,
    WhiteNoKing,
    BlackNoKing,
    WhiteKings,  // more than one white king
    BlackKings,
    PawnOnBackRank,
    WhitePieces,  // more than 16
    BlackPieces,
    WhitePawns,  // more than 8
    BlackPawns,
    WhiteMaterial,  // more pieces beyond the starting set than missing pawns
    BlackMaterial,
    WhiteKingSideCastle,  // right without king e1 and rook h1
    WhiteQueenSideCastle,
    BlackKingSideCastle,
    BlackQueenSideCastle,
    EnPassant,
    WhiteInCheck,  // with black to move
    BlackInCheck,
    CheckBeforePush,  // beside an en-passant square, the side to move in check with the pawn put back
    TooManyCheckers,  // the side to move in check by more than two pieces
    CheckersInLine,   // by two pieces on one line through its king
    StepperCheckers,  // by more than one pawn or knight
};

// The first flaw of the board in the order of the enum, or None.
PositionFlaw CheckPosition(const BoardArray0x88& board);

// One lower-case phrase naming the flaw, e.g. "black has no king"; "" for None.
const char* PositionFlawText(PositionFlaw flaw);
