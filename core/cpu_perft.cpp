// CPU reference perft: children straight from the parent's words, the last ply counted
// without making moves.
#include "core/cpu_perft.h"

#include "core/MoveGeneratorBitboard.h"

namespace {

// Host code only: every read goes straight to the host arrays.
using HostGenerator = MoveGeneratorCore<HostTables>;

// Perft of a position with `side` to move, depth >= 1; the children's side is known.
template <uint8 side>
uint64 PerftSide(const HexaBitBoardPosition* position, uint32 depth) {
    if (depth == 1) return HostGenerator::countMoves<side>(position);
    HexaBitBoardPosition children[kMaxMoves];
    const uint32 n = HostGenerator::generateChildPositions<side>(position, children);
    uint64 total = 0;
    if (depth == 2) {
        for (uint32 i = 0; i < n; ++i) total += HostGenerator::countMoves<1 - side>(&children[i]);
    } else {
        for (uint32 i = 0; i < n; ++i) total += PerftSide<1 - side>(&children[i], depth - 1);
    }
    return total;
}

}  // namespace

uint64 CpuPerft(HexaBitBoardPosition* position, uint32 depth) {
    if (depth == 0) return 1;
    const uint8 side = static_cast<uint8>(position->pawns >> 63);
    return side ? PerftSide<1>(position, depth) : PerftSide<0>(position, depth);
}
