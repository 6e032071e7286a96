// Host launchers of the persistent solve kernels: depth 0 to 10 takes the family's
// depth-templated kernel, any larger depth its runtime-depth kernel. They neither check
// errors nor wait; the caller checks cudaGetLastError and synchronises.
#pragma once

#include "core/chess.h"
#include "solver/metrics.cuh"
#include "solver/tt.cuh"

// This is the dispatch boundary. Depth 10 still takes the depth-templated kernel, while depth 11
// goes to the runtime-depth kernel. Raising the bound means providing template instances up to the
// new value.
constexpr uint32 kMaxStaticSolveDepth = 10;

// `blocks` and `threads` become the grid and block size, and `count` is the number of entries in
// `positions`. `tt_mask`, `tt_min_depth`, `tt_bank_mod` and `tt_lockless` configure probing of
// `d_tt`. `d_total`, `d_next` and `d_metrics` are device pointers the kernels write into.
void LaunchSolveStatic(uint32 depth, int32 blocks, int32 threads, const HexaBitBoardPosition* positions, uint64 count,
                       FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                       uint64* d_total, uint64* d_next, FastDeviceMetrics* d_metrics);

// Same as `LaunchSolveStatic`, but `hashes` runs parallel to `positions` and holds `count`
// entries, so each position arrives with its key.
void LaunchSolveStaticHashed(uint32 depth, int32 blocks, int32 threads, const HexaBitBoardPosition* positions,
                             const HashKey128b* hashes, uint64 count, FastTtEntry* d_tt, uint64 tt_mask,
                             uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless, uint64* d_total,
                             uint64* d_next, FastDeviceMetrics* d_metrics);

// Adds `weights`, a third array of `count` entries parallel to `positions` and `hashes`.
void LaunchSolveStaticWeightedHashed(uint32 depth, int32 blocks, int32 threads, const HexaBitBoardPosition* positions,
                                     const HashKey128b* hashes, const uint64* weights, uint64 count,
                                     FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                                     bool tt_lockless, uint64* d_total, uint64* d_next,
                                     FastDeviceMetrics* d_metrics);

// The runtime-depth kernels, launched directly under --dynamic-depth.
__global__ void FastSolveKernel(const HexaBitBoardPosition* positions, uint64 count, uint32 depth, FastTtEntry* d_tt,
                                uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                                uint64* d_total, uint64* d_next, FastDeviceMetrics* d_metrics);
// The hashed runtime-depth kernel takes the depth as an argument rather than as a template
// parameter.
__global__ void FastSolveKernelHashed(const HexaBitBoardPosition* positions, const HashKey128b* hashes, uint64 count,
                                      uint32 depth, FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth,
                                      uint32 tt_bank_mod, bool tt_lockless, uint64* d_total, uint64* d_next,
                                      FastDeviceMetrics* d_metrics);
// The weighted hashed runtime-depth kernel has the same array contract as
// `LaunchSolveStaticWeightedHashed`.
__global__ void FastSolveKernelWeightedHashed(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                              const uint64* weights, uint64 count, uint32 depth, FastTtEntry* d_tt,
                                              uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                                              bool tt_lockless, uint64* d_total, uint64* d_next,
                                              FastDeviceMetrics* d_metrics);

