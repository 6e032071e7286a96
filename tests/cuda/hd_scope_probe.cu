// Compiled by hd_scope.py. The move generator over both table sets must compile without a
// warning; with BRIX_PROBE_HOST_CALL, a host-device function of this file that calls a host
// function must still draw nvcc's warning, so the header's suppression does not reach it.
#include "core/tables.cu"

#include "core/MoveGeneratorBitboard.h"

__global__ void ProbeDeviceTablesKernel(const HexaBitBoardPosition* positions, unsigned* counts) {
    CMove moves[kMaxMoves] = {};
    HexaBitBoardPosition child = positions[0];
    HashKey128b key = MoveGeneratorBitboard::computeZobristKey128b(&child);
    if (GenerateMovesRt(&child, moves) > 0) MakeMoveRt(&child, key, moves[0]);
    counts[0] = CountMovesRt(&child);
}

unsigned ProbeHostTables(const HexaBitBoardPosition* position, HexaBitBoardPosition* children) {
    return MoveGeneratorBitboard::generateChildPositions<0>(position, children) +
           MoveGeneratorBitboard::generateChildPositions<1>(position, children) +
           MoveGeneratorBitboard::countMoves<0>(position);
}

#if defined(BRIX_PROBE_HOST_CALL)
int ProbeHostOnly(int x);
__host__ __device__ inline int ProbeHostCallFromHostDevice(int x) { return ProbeHostOnly(x); }
int ProbeUseHostCall() { return ProbeHostCallFromHostDevice(1); }
#endif
