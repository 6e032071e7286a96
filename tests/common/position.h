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

// GenerateMovesRt, MakeMoveRt and CountMovesRt of the kernels over the host arrays: the same
// generator code for host-side models of what a kernel does, callable from host code under
// nvcc too (where the Rt entry points are device functions).
inline uint32 HostGenerateMoves(const HexaBitBoardPosition* pos, CMove* moves) {
    using Generator = MoveGeneratorCore<HostTables>;
    return static_cast<int64>(pos->pawns) < 0 ? Generator::generateMoves<1>(pos, moves)
                                              : Generator::generateMoves<0>(pos, moves);
}

inline void HostMakeMove(HexaBitBoardPosition* pos, HashKey128b& key, CMove move) {
    using Generator = MoveGeneratorCore<HostTables>;
    if (static_cast<int64>(pos->pawns) < 0) {
        Generator::makeMove<1, true>(pos, key, move);
    } else {
        Generator::makeMove<0, true>(pos, key, move);
    }
}

inline uint32 HostCountMoves(const HexaBitBoardPosition* pos) {
    using Generator = MoveGeneratorCore<HostTables>;
    return static_cast<int64>(pos->pawns) < 0 ? Generator::countMoves<1>(pos) : Generator::countMoves<0>(pos);
}

// Every position `ply` moves from `pos`, in the generator's depth-first order, made with
// the kernels' steps (HostGenerateMoves, HostMakeMove): en passant set only where a
// capture is possible.
inline void Collect(const HexaBitBoardPosition& pos, uint32 ply, std::vector<HexaBitBoardPosition>& out) {
    if (ply == 0) {
        out.push_back(pos);
        return;
    }
    CMove moves[kMaxMoves];
    const uint32 n = HostGenerateMoves(&pos, moves);
    for (uint32 i = 0; i < n; ++i) {
        HexaBitBoardPosition child = pos;
        HashKey128b key{0, 0};
        HostMakeMove(&child, key, moves[i]);
        Collect(child, ply - 1, out);
    }
}

inline std::vector<HexaBitBoardPosition> Frontier(const char* fen, uint32 ply) {
    std::vector<HexaBitBoardPosition> out;
    Collect(FromFen(fen), ply, out);
    return out;
}

}  // namespace brixtest
