// Positions for the tests and the oracle-check drivers: from FEN, and the frontier a
// number of plies below a position.
#pragma once

#include "core/MoveGeneratorBitboard.h"
#include "core/chess.h"

#include <string>
#include <vector>

namespace brixtest {

// The position of a FEN, read by the program's own reader.
inline HexaBitBoardPosition FromFen(const std::string& fen) {
    BoardArray0x88 board;
    FenToBoardArray(fen.c_str(), board);
    HexaBitBoardPosition pos;
    BoardArrayToHexaBitBoard(pos, board);
    return pos;
}

// Every position `ply` moves from `pos`, in the generator's depth-first order, made with
// MakeMoveRt as the device makes them (en passant set only where a capture is possible).
inline void Collect(const HexaBitBoardPosition& pos, uint32 ply, std::vector<HexaBitBoardPosition>& out) {
    if (ply == 0) {
        out.push_back(pos);
        return;
    }
    CMove moves[kMaxMoves];
    const uint32 n = GenerateMovesRt(&pos, moves);
    for (uint32 i = 0; i < n; ++i) {
        HexaBitBoardPosition child = pos;
        HashKey128b key{0, 0};
        MakeMoveRt(&child, key, moves[i]);
        Collect(child, ply - 1, out);
    }
}

inline std::vector<HexaBitBoardPosition> Frontier(const char* fen, uint32 ply) {
    std::vector<HexaBitBoardPosition> out;
    Collect(FromFen(fen), ply, out);
    return out;
}

}  // namespace brixtest
