// Device-memory accounting of a fastpath run. Part of the device translation unit: the
// headers it needs carry device code that only the CUDA compiler takes.
#include "pipeline/memory_budget.h"

#include "app/device_info.h"
#include "pipeline/cuda_check.h"

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace {

constexpr uint64 kSaturated = std::numeric_limits<uint64>::max();
constexpr uint64 kLargeDeviceBytes = 0xC00000000ull;  // 48 GiB
constexpr uint64 kEstimateSlack = 512 * kMiB;
constexpr uint64 kTtMargin = kGiB;
constexpr uint64 kTtCapBytes = 0x300000000ull;  // 12 GiB
constexpr uint64 kTtEntryBytes = 24;
constexpr uint64 kMinTtEntries = 1ull << 20;
constexpr int32 kDefaultPrefixBits = 5;
constexpr int32 kMaxPrefixBits = 16;

static_assert(sizeof(FastTtEntry) == kTtEntryBytes, "a table entry is 24 bytes");

uint64 SatAdd(uint64 a, uint64 b) { return a > kSaturated - b ? kSaturated : a + b; }

uint64 SatMul(uint64 a, uint64 b) { return (b != 0 && a > kSaturated / b) ? kSaturated : a * b; }

// Free memory minus the reserve, or 0 when nothing is left above the reserve.
uint64 BudgetOf(uint64 free_bytes) {
    const uint64 reserve = VramReserveBytes();
    return free_bytes > reserve ? free_bytes - reserve : 0;
}

// Largest power of two not above t, at least 2^20.
uint64 TtEntriesFor(uint64 target_bytes) {
    const uint64 t = target_bytes / kTtEntryBytes;
    uint64 entries = kMinTtEntries;
    while (entries <= t / 2) entries *= 2;
    return entries;
}

}  // namespace

uint64 QueryFreeVram() {
    CUDA_CHECK(cudaDeviceSynchronize());
    cudaMemPool_t pool = nullptr;
    if (cudaDeviceGetDefaultMemPool(&pool, 0) == cudaSuccess && pool != nullptr) {
        cudaMemPoolTrimTo(pool, 0);
    }
    cudaGetLastError();
    size_t free_bytes = 0;
    size_t total_bytes = 0;
    if (cudaMemGetInfo(&free_bytes, &total_bytes) != cudaSuccess) return gGpuMemoryFreeAtStartBytes;
    return free_bytes;
}

uint64 VramReserveBytes() { return gGpuMemoryTotalBytes >= kLargeDeviceBytes ? 4 * kGiB : 2 * kGiB; }

uint64 EstimateOwnerBucketPeak(uint64 owners, uint64 bucket_raw) {
    const uint64 per_array = SatMul(8, SatAdd(owners, 1));
    const uint64 counts_and_offsets = SatAdd(per_array, per_array);
    // Generate and merge: one position and four 16-byte records per raw child.
    uint64 generate = counts_and_offsets;
    for (uint64 width : {48ull, 16ull, 16ull, 16ull, 16ull}) generate = SatAdd(generate, SatMul(width, bucket_raw));
    // Gather: merged keys, the children and the owner weights.
    uint64 gather = counts_and_offsets;
    for (uint64 width : {16ull, 48ull, 8ull}) gather = SatAdd(gather, SatMul(width, bucket_raw));
    return SatAdd(generate > gather ? generate : gather, kEstimateSlack);
}

uint64 EstimateFlatBandPeak(uint64 owners, uint64 raw) {
    uint64 peak = SatMul(16, SatAdd(owners, 1));
    for (uint64 width : {48ull, 16ull, 16ull, 16ull, 16ull, 48ull, 8ull}) peak = SatAdd(peak, SatMul(width, raw));
    return SatAdd(peak, kEstimateSlack);
}

int32 ChooseOwnerPrefixBits(uint64 owners, uint64 raw, int32 requested_bits, uint64 free_bytes) {
    const int32 start = requested_bits > 0 ? requested_bits : kDefaultPrefixBits;
    if (start > kMaxPrefixBits) return 0;
    const uint64 budget = BudgetOf(free_bytes);
    for (int32 bits = start; bits <= kMaxPrefixBits; ++bits) {
        // ceil(raw / 2^bits), exact for every raw.
        const uint64 bucket_raw = (raw >> bits) + ((raw & ((1ull << bits) - 1)) != 0 ? 1 : 0);
        const uint64 peak = EstimateOwnerBucketPeak(owners, bucket_raw);
        if (peak > budget) continue;
        if (bits > start) {
            std::printf("Owner prefix bits auto-raised from %d to %d to fit estimated peak %s with reserve %s\n",
                        start, bits, FormatBytes(peak).c_str(), FormatBytes(VramReserveBytes()).c_str());
            std::fflush(stdout);
        }
        return bits;
    }
    return 0;
}

TtAllocation SizeAndAllocateTt(const RunOptions& options, uint64 scratch_bytes) {
    TtAllocation tt;
    if (options.no_tt) return tt;

    uint64 target = 0;
    if (options.tt_gib >= 1) {
        target = static_cast<uint64>(options.tt_gib) * kGiB;
    } else if (options.greedy) {
        const uint64 start = gGpuMemoryFreeAtStartBytes;
        const uint64 keep = SatAdd(scratch_bytes, kTtMargin);
        const uint64 x = start > keep ? start - keep : start / 2;
        target = x / 100 * 70 + x % 100 * 70 / 100;  // x * 70 / 100 without overflow
        if (target > kTtCapBytes) target = kTtCapBytes;
    } else {
        const uint64 s = BudgetOf(QueryFreeVram());
        if (s > SatAdd(scratch_bytes, kTtMargin)) {
            target = s - scratch_bytes - kTtMargin;
        } else if (s > scratch_bytes) {
            target = s - scratch_bytes;
        }
        if (target > kTtCapBytes) target = kTtCapBytes;
    }

    tt.tt_entries = TtEntriesFor(target);
    tt.tt_bytes = tt.tt_entries * kTtEntryBytes;
    while (cudaMalloc(&tt.d_tt, tt.tt_bytes) != cudaSuccess) {
        cudaGetLastError();
        tt.d_tt = nullptr;
        tt.tt_entries /= 2;
        if (tt.tt_entries < kMinTtEntries) {
            tt.tt_entries = 0;
            tt.tt_bytes = 0;
            return tt;
        }
        tt.tt_bytes = tt.tt_entries * kTtEntryBytes;
        std::printf("TT allocation failed; retrying with %s to preserve scratch/reserve\n",
                    FormatBytes(tt.tt_bytes).c_str());
        std::fflush(stdout);
    }
    tt.tt_mask = tt.tt_entries - 1;
    return tt;
}

namespace {

struct MemoryLeverState {
    bool in_run = false;
    uint32 split_ply = 0;
    bool split_sizes_stage = false;
    uint64 table_bytes = 0;
};
MemoryLeverState gMemoryLevers;

}  // namespace

RunMemoryLevers::RunMemoryLevers(uint32 split_ply) { gMemoryLevers = MemoryLeverState{true, split_ply, true, 0}; }

RunMemoryLevers::~RunMemoryLevers() { gMemoryLevers = MemoryLeverState{}; }

void SetSplitPlySizesStage(bool sizes) { gMemoryLevers.split_sizes_stage = sizes; }

void SetTableBytesForHint(uint64 bytes) { gMemoryLevers.table_bytes = bytes; }

std::string MemoryHint(const std::string& asked) {
    const MemoryLeverState& levers = gMemoryLevers;
    if (!levers.in_run) return std::string();
    std::string options;
    if (levers.split_sizes_stage) {
        options = "a smaller --launch-depth (split ply " + std::to_string(levers.split_ply) + " now)";
    }
    if (levers.table_bytes != 0) {
        if (!options.empty()) options += " or ";
        // --tt-gib 1 is the smallest table an option asks for; below it only --no-tt is less.
        const bool smaller_gib = levers.table_bytes > TtEntriesFor(kGiB) * kTtEntryBytes;
        options += std::string(smaller_gib ? "a smaller --tt-gib" : "--no-tt") + " (table " +
                   FormatBytes(levers.table_bytes) + " now)";
    }
    if (options.empty()) return std::string();
    // Read at the failure; the failed call left no sticky error.
    size_t free_bytes = 0;
    size_t total_bytes = 0;
    const bool known = cudaMemGetInfo(&free_bytes, &total_bytes) == cudaSuccess;
    cudaGetLastError();
    return "Device memory: asked " + asked + ", free " + (known ? FormatBytes(free_bytes) : std::string("unknown")) +
           "; " + options + " needs less.";
}

void RaiseWithMemoryHint(const std::string& what, const std::string& asked) {
    std::string hint = MemoryHint(asked);
    if (!hint.empty()) throw DeviceMemoryError(what, std::move(hint));
}

void ThrowAllocationFailure(const char* call, cudaError_t status, size_t bytes) {
    if (status == cudaErrorMemoryAllocation) {
        RaiseWithMemoryHint(std::string(call) + " failed: " + cudaGetErrorString(status), FormatBytes(bytes));
    }
    ThrowCudaFailure(call, status);
}

std::string FormatBytes(uint64 bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double x = static_cast<double>(bytes);
    int i = 0;
    while (x >= 1024.0 && i < 4) {
        x *= 1.0 / 1024.0;
        ++i;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", x, kUnits[i]);
    return text;
}
