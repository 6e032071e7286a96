// The children of one position, made on the device move by move with their keys.
#pragma once

#include "core/MoveGeneratorBitboard.h"

// Calls visit(j, child, key) for every legal child j of parent in GenerateMovesRt's order,
// each made by MakeMoveRt from parent and parentKey; returns the number of children.
template <typename Visit>
__device__ __forceinline__ uint32 ForEachChild(const HexaBitBoardPosition& parent, const HashKey128b& parentKey,
                                               Visit&& visit) {
    CMove moves[kMaxMoves];
    for (uint32 m = 0; m < kMaxMoves; ++m) moves[m] = CMove();
    const uint32 n = GenerateMovesRt(&parent, moves);
    for (uint32 j = 0; j < n; ++j) {
        HexaBitBoardPosition child = parent;
        HashKey128b key = parentKey;
        MakeMoveRt(&child, key, moves[j]);
        visit(j, child, key);
    }
    return n;
}
