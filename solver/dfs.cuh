// Depth-first perft of one position inside one device thread, with the transposition
// table; runtime-depth and depth-templated forms.
#pragma once

#include "core/MoveGeneratorBitboard.h"
#include "solver/metrics.cuh"
#include "solver/tt.cuh"

template <uint32 N>
DEVICE_NOINLINE uint64 FastPerftDfsStatic(HexaBitBoardPosition position, HashKey128b hash, FastTtEntry* d_tt,
                                          uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                                          FastDeviceMetrics* d_metrics);

// One node of the search. N > 0 fixes the remaining depth at compile time (the table's
// depth products and bank fold into constants); N == 0 takes it from `depth` and recurses
// into itself. Depth 1 is counted without a move list; the table serves depth >= 2.
template <uint32 N>
__device__ inline uint64 FastPerftNode(HexaBitBoardPosition position, HashKey128b hash, uint32 depth,
                                       FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                                       bool tt_lockless, FastDeviceMetrics* d_metrics) {
    const uint32 d = N ? N : depth;
    if (N == 0 && d == 0) return 1;
    if (d == 1) {
        if (d_metrics) FastMetricAdd(&d_metrics->count_moves_calls, 1);
        return CountMovesRt(&position);
    }
    if constexpr (N == 1) {
        return 0;  // not reached: N == 1 is the count-only leaf above
    } else {
        const bool useTt = d_tt != nullptr && d >= tt_min_depth;
        if (useTt) {
            if (d_metrics) FastMetricAdd(&d_metrics->tt_probes, 1);
            uint64 found = 0;
            const bool hit = tt_lockless ? FastTtProbeGuarded(d_tt, tt_mask, hash, d, tt_bank_mod, &found)
                                         : FastTtProbeLocked(d_tt, tt_mask, hash, d, tt_bank_mod, &found);
            if (hit) {
                if (d_metrics) FastMetricAdd(&d_metrics->tt_hits, 1);
                return found;
            }
            if (d_metrics) FastMetricAdd(&d_metrics->tt_misses, 1);
        }

        CMove moves[kMaxMoves];
        for (uint32 i = 0; i < kMaxMoves; ++i) moves[i] = CMove();
        if (d_metrics) FastMetricAdd(&d_metrics->movegen_calls, 1);
        const uint32 n = GenerateMovesRt(&position, moves);

        uint64 total = 0;
        for (uint32 i = 0; i < n; ++i) {
            HexaBitBoardPosition child = position;
            HashKey128b childHash = hash;
            MakeMoveRt(&child, childHash, moves[i]);
            if constexpr (N == 0) {
                total += FastPerftNode<0>(child, childHash, d - 1, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                                          tt_lockless, d_metrics);
            } else if constexpr (N == 2) {
                total += FastPerftNode<1>(child, childHash, 1, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                                          tt_lockless, d_metrics);
            } else {
                total += FastPerftDfsStatic<N - 1>(child, childHash, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                                                   tt_lockless, d_metrics);
            }
        }

        if (useTt) {
            if (tt_lockless) {
                FastTtStoreGuarded(d_tt, tt_mask, hash, d, tt_bank_mod, total, d_metrics);
            } else {
                FastTtStoreLocked(d_tt, tt_mask, hash, d, tt_bank_mod, total, d_metrics);
            }
        }
        return total;
    }
}

// Perft count of position to depth.
__device__ inline uint64 FastPerftDfs(HexaBitBoardPosition position, HashKey128b hash, uint32 depth,
                                      FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                                      bool tt_lockless, FastDeviceMetrics* d_metrics) {
    return FastPerftNode<0>(position, hash, depth, d_tt, tt_mask, tt_min_depth, tt_bank_mod, tt_lockless,
                            d_metrics);
}

// The same count for the compile-time depth N, 1 to 10. Each depth is called out of line
// rather than inlined into the depth above, but not shared: the machine code of every
// kernel holds its own copy of the chain from its depth down (nvcc places a device
// function's code in each kernel that calls it). The count-only leaf of depth 1 is inlined
// into the depth-2 node.
template <uint32 N>
DEVICE_NOINLINE uint64 FastPerftDfsStatic(HexaBitBoardPosition position, HashKey128b hash, FastTtEntry* d_tt,
                                     uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                                     FastDeviceMetrics* d_metrics) {
    static_assert(N >= 1 && N <= 10, "depth-templated search covers depths 1 to 10");
    return FastPerftNode<N>(position, hash, N, d_tt, tt_mask, tt_min_depth, tt_bank_mod, tt_lockless, d_metrics);
}
