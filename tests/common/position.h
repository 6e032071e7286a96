// Positions from FEN for the tests and the oracle-check drivers.
#pragma once

#include "core/chess.h"

#include <string>

namespace brixtest {

// The position of a FEN, read by the program's own reader.
inline HexaBitBoardPosition FromFen(const std::string& fen) {
    BoardArray0x88 board;
    FenToBoardArray(fen.c_str(), board);
    HexaBitBoardPosition pos;
    BoardArrayToHexaBitBoard(pos, board);
    return pos;
}

}  // namespace brixtest
