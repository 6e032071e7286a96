// The owner stage of a fastpath run: merge the split frontier into weighted owners, run
// owner bands within the memory budget, and choose the solve or the prefix route.
#pragma once

#include "core/chess.h"
#include "pipeline/run_record.h"
#include "solver/solver_types.h"

struct OwnerStageResult {
    HexaBitBoardPosition* positions = nullptr;  // owner frontier, owned by the caller from here on
    HashKey128b* hashes = nullptr;
    uint64* weights = nullptr;
    uint64 count = 0;
    uint32 remaining_depth = 0;  // R
    bool prefix_route = false;   // false: solve the owner frontier
    int32 prefix_bits = 0;       // with the prefix route
    uint64 scratch_bytes = 0;    // set aside for one prefix-bucket pass when the TT is sized
};

// Consumes and frees the split frontier (positions and keys). Reads gpu_root_split and
// suffix_depth and writes owner_positions, owner_s, owner_bands, owner_max_raw_children and
// solve_suffix_depth of `metrics`. Fails after a CPU split, which has no keys, even an
// empty one.
OwnerStageResult RunOwnerStage(HexaBitBoardPosition* split_positions, HashKey128b* split_hashes, uint64 split_count,
                               int32 threads, int32 band_suffix, bool band_suffix_auto, int32 prefix_bits,
                               bool greedy, FastpathMetrics& metrics);

// Solves an owner frontier bucket by bucket by hash prefix, with continuation levels while
// the remaining depth exceeds terminal_suffix_cap; every bucket adds into d_total.
void RunOwnerPrefixBands(const HexaBitBoardPosition* positions, const HashKey128b* hashes, const uint64* weights,
                         uint64 count, uint32 prefix_bits, int32 blocks, int32 threads, uint32 depth,
                         FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                         bool tt_lockless, uint64* d_total, uint64* next_index, FastDeviceMetrics* d_metrics,
                         bool release_early, uint64* raw_children, uint64* owners, uint64* max_bucket,
                         double* seconds, uint32 terminal_suffix_cap, int32 continuation_prefix_bits, uint32 level,
                         uint64* continuation_raw_children, uint64* continuation_unique,
                         uint64* continuation_max_bucket, double* continuation_seconds);
