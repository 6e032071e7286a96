// Device-memory accounting of a fastpath run: free memory, reserve, peak estimates of owner
// bands and prefix buckets, prefix-bit choice, transposition-table sizing, byte formatting.
#pragma once

#include "app/options.h"
#include "core/chess.h"
#include "solver/solver_types.h"

#include <string>

constexpr uint64 kGiB = 1ull << 30;
constexpr uint64 kMiB = 1ull << 20;

// Device memory free now (after a synchronisation and a trim of the default pool).
uint64 QueryFreeVram();

// 4 GiB on a device of 48 GiB or more, else 2 GiB.
uint64 VramReserveBytes();

// Peak bytes of one prefix-bucket pass over `owners` owners yielding `bucket_raw` raw
// children; saturates at 2^64 - 1.
uint64 EstimateOwnerBucketPeak(uint64 owners, uint64 bucket_raw);

// Peak bytes of one whole owner band over `owners` owners yielding `raw` raw children.
uint64 EstimateFlatBandPeak(uint64 owners, uint64 raw);

// Hash-prefix bits (requested or 5, up to 16) with which every bucket fits; 0 when none.
int32 ChooseOwnerPrefixBits(uint64 owners, uint64 raw, int32 requested_bits, uint64 free_bytes);

struct TtAllocation {
    FastTtEntry* d_tt = nullptr;
    uint64 tt_entries = 0;
    uint64 tt_bytes = 0;
    uint64 tt_mask = 0;
};

// Sizes and allocates the transposition table, halving on allocation failure down to
// 2^20 entries, then going without.
TtAllocation SizeAndAllocateTt(const RunOptions& options, uint64 scratch_bytes);

// "%.2f %s" with B, KiB, MiB, GiB, TiB.
std::string FormatBytes(uint64 bytes);

// The options that make the device memory of the running stage smaller, named by a stage
// allocation that does not fit (CUDA_MALLOC, the merge's temporary storage): a smaller
// --launch-depth while the arrays grow with the split frontier (the split, its upload, the
// owner split, expand-once), a smaller --tt-gib (or --no-tt) once the table holds memory.
// The owner bands have neither: they reach the same plies whatever the split ply, before
// the table exists. A run holds one from its plan to its end; outside a run no hint is given.
class RunMemoryLevers {
  public:
    explicit RunMemoryLevers(uint32 split_ply);
    ~RunMemoryLevers();
    RunMemoryLevers(const RunMemoryLevers&) = delete;
    RunMemoryLevers& operator=(const RunMemoryLevers&) = delete;
};
// Whether the split ply sizes the stages that follow (true from the start of a run).
void SetSplitPlySizesStage(bool sizes);
// The table's bytes once it is allocated (0: none).
void SetTableBytesForHint(uint64 bytes);

// "Device memory: asked <asked>, free <free now>; <levers> needs less.", or "" when no
// lever helps.
std::string MemoryHint(const std::string& asked);
