// The fastpath run of one position to one depth. Part of the device translation unit (it
// launches the runtime-depth solve kernels under --dynamic-depth).
#include "pipeline/fastpath.h"

#include "app/device_info.h"
#include "pipeline/cuda_check.h"
#include "pipeline/frontier.h"
#include "pipeline/memory_budget.h"
#include "pipeline/owner_stage.h"
#include "solver/solve_kernels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using FastpathClock = std::chrono::steady_clock;

constexpr uint32 kFastpathDefaultSplitPly = 5;
constexpr uint32 kFastpathAutoPrefixBits = 5;

double FastpathSecondsSince(FastpathClock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(FastpathClock::now() - start).count();
    return static_cast<double>(ns) / 1e9;
}

// Frees a device buffer of the run when it holds one; the result is not tested.
void FastpathFreeIfPresent(const void* d_buffer) {
    if (d_buffer != nullptr) cudaFree(const_cast<void*>(d_buffer));
}

// Nodes per second, 0 when no time was measured.
double FastpathNodesPerSecond(uint64 nodes, double seconds) {
    return seconds > 0.0 ? static_cast<double>(nodes) / seconds : 0.0;
}

// Band suffix of the plan: the option when given, else the automatic rule by depth.
int32 FastpathBandSuffix(const RunOptions& options, uint32 depth, uint32 suffix_depth) {
    if (options.owner_band_suffix >= 0) return options.owner_band_suffix;
    const int32 suffix = static_cast<int32>(suffix_depth);
    if (depth >= 10) {
        if (suffix_depth >= 3) return suffix - 2;
        return suffix_depth == 2 ? 1 : 0;
    }
    if (depth == 9) return suffix_depth >= 2 ? suffix - 1 : 0;
    return 0;
}

// Planned prefix bits: the option when given, else 5 for deep runs whose bands leave more
// than one ply above the band suffix.
int32 FastpathPrefixBits(const RunOptions& options, uint32 depth, uint32 suffix_depth, int32 band_suffix) {
    if (options.owner_prefix_bits > 0) return options.owner_prefix_bits;
    const bool automatic = depth >= 10 && band_suffix >= 1 &&
                           static_cast<int64>(suffix_depth) > static_cast<int64>(band_suffix) + 1;
    return automatic ? static_cast<int32>(kFastpathAutoPrefixBits) : 0;
}

}  // namespace

uint32 FastpathRuntimeSolveDepth(const RunOptions& options, uint32 max_depth) {
    const uint32 launch_ply =
        options.launch_depth > 0 ? static_cast<uint32>(options.launch_depth) : kFastpathDefaultSplitPly;
    const uint32 suffix = max_depth > launch_ply ? max_depth - launch_ply : 0;
    if (suffix == 0) return 0;  // the split count is the result
    return !options.static_depth || suffix > kMaxStaticSolveDepth ? suffix : 0;
}

FastpathMetrics RunFastpath(const RunOptions& options, const HexaBitBoardPosition& root, uint32 depth) {
    // 1. Plan.
    FastpathMetrics metrics{};
    metrics.depth = depth;
    const uint32 launch_ply =
        options.launch_depth > 0 ? static_cast<uint32>(options.launch_depth) : kFastpathDefaultSplitPly;
    metrics.split_ply = std::min(depth, launch_ply);
    metrics.suffix_depth = depth - metrics.split_ply;
    metrics.solve_suffix_depth = metrics.suffix_depth;
    metrics.terminal_suffix_cap = static_cast<uint32>(options.terminal_suffix_cap);
    metrics.gpu_root_split = options.gpu_root_split;
    metrics.gpu_expand_once = options.gpu_expand_once && metrics.suffix_depth >= 2;
    metrics.owner_split = options.owner_split && metrics.suffix_depth != 0 && depth >= 8;
    const bool band_suffix_auto = options.owner_band_suffix < 0;
    const int32 band_suffix = FastpathBandSuffix(options, depth, metrics.suffix_depth);
    const int32 planned_prefix_bits = FastpathPrefixBits(options, depth, metrics.suffix_depth, band_suffix);
    const FastpathClock::time_point wall_start = FastpathClock::now();
    const int32 threads = options.kernel_threads;
    const RunMemoryLevers memory_levers(metrics.split_ply);
    // The product wraps as a signed 32-bit value would; anything below 1 gives one block.
    const int32 blocks =
        std::max<int32>(1, static_cast<int32>(static_cast<int64>(options.blocks_per_sm) * gGpuSmCount));

    // 2. Split.
    HexaBitBoardPosition* d_positions = nullptr;
    HashKey128b* d_split_hashes = nullptr;
    std::vector<HexaBitBoardPosition> split_positions;
    if (metrics.gpu_root_split) {
        GpuRootSplit(root, metrics.split_ply, threads, &d_positions, &d_split_hashes, &metrics.split_positions,
                     &metrics.split_s);
    } else {
        const FastpathClock::time_point split_start = FastpathClock::now();
        split_positions.reserve(CpuSplitReserve(root, metrics.split_ply));
        CpuSplitFrontier(root, metrics.split_ply, split_positions);
        metrics.split_s = FastpathSecondsSince(split_start);
        metrics.split_positions = split_positions.size();
    }

    // 3. Depth at the split ply: the split count is the result.
    if (metrics.suffix_depth == 0) {
        metrics.result = metrics.split_positions;
        metrics.wall_s = FastpathSecondsSince(wall_start);
        metrics.wall_nps = FastpathNodesPerSecond(metrics.result, metrics.wall_s);
        metrics.gpu_s = metrics.gpu_root_split ? metrics.split_s : 0.0;
        metrics.gpu_nps = FastpathNodesPerSecond(metrics.result, metrics.gpu_s);
        FastpathFreeIfPresent(d_positions);
        FastpathFreeIfPresent(d_split_hashes);
        return metrics;
    }

    // 4. Upload of the CPU split.
    if (!metrics.gpu_root_split) {
        const size_t split_positions_bytes = split_positions.size() * sizeof(HexaBitBoardPosition);
        CUDA_MALLOC(&d_positions, split_positions_bytes);
        CUDA_CHECK(cudaMemcpy(d_positions, split_positions.data(), split_positions_bytes, cudaMemcpyHostToDevice));
    }

    // The frontier in use and what it carries.
    const HexaBitBoardPosition* frontier_positions = d_positions;
    const HashKey128b* frontier_hashes = d_split_hashes;
    const uint64* frontier_weights = nullptr;
    uint64 frontier_count = metrics.split_positions;
    bool frontier_has_keys = metrics.gpu_root_split;
    bool frontier_has_weights = false;
    uint32 remaining_depth = metrics.suffix_depth;

    // 5. Owner stage: consumes and frees the split frontier.
    OwnerStageResult owner;
    if (metrics.owner_split) {
        owner = RunOwnerStage(d_positions, d_split_hashes, metrics.split_positions, threads, band_suffix,
                              band_suffix_auto, planned_prefix_bits, options.greedy, metrics);
        d_positions = nullptr;
        d_split_hashes = nullptr;
        frontier_positions = owner.positions;
        frontier_hashes = owner.hashes;
        frontier_weights = owner.weights;
        frontier_count = owner.count;
        frontier_has_keys = true;
        frontier_has_weights = true;
        remaining_depth = owner.remaining_depth;
    }

    // 6. Transposition table.
    const TtAllocation tt = SizeAndAllocateTt(options, owner.scratch_bytes);
    FastTtEntry* const d_tt = tt.d_tt;
    const uint64 tt_bytes = tt.tt_bytes;
    const uint64 tt_mask = tt.tt_mask;
    metrics.tt_entries = tt.tt_entries;
    metrics.tt_bytes = tt.tt_bytes;
    SetTableBytesForHint(tt.tt_bytes);

    // 7. Total, work counter and counters.
    uint64* d_total = nullptr;
    uint64* d_next = nullptr;
    FastDeviceMetrics* d_metrics = nullptr;
    CUDA_CHECK(cudaMalloc(&d_total, sizeof(uint64)));
    CUDA_CHECK(cudaMalloc(&d_next, sizeof(uint64)));
    if (options.metrics) CUDA_CHECK(cudaMalloc(&d_metrics, sizeof(FastDeviceMetrics)));
    if (d_tt != nullptr) CUDA_CHECK(cudaMemset(d_tt, 0, tt_bytes));
    CUDA_CHECK(cudaMemset(d_total, 0, sizeof(uint64)));
    CUDA_CHECK(cudaMemset(d_next, 0, sizeof(uint64)));
    if (d_metrics != nullptr) CUDA_CHECK(cudaMemset(d_metrics, 0, sizeof(FastDeviceMetrics)));

    // 8. Lines.
    std::printf("Fastpath split: ply %u -> %llu positions in %.3fs, suffix depth %u\n", metrics.split_ply,
                metrics.split_positions, metrics.split_s, metrics.suffix_depth);
    const std::string tt_text = options.no_tt ? std::string("disabled") : FormatBytes(tt_bytes);
    std::printf(
        "Fastpath GPU launch: %d blocks x %d threads, TT %s (%llu entries, bank mod %d, %s), gpu-expand-once %s\n",
        blocks, threads, tt_text.c_str(), metrics.tt_entries, options.tt_bank_mod,
        options.tt_lockless ? "guarded lockless" : "locked", metrics.gpu_expand_once ? "on" : "off");

    // 9. Timer of the route.
    GpuEventTimer timer;
    timer.Start();

    const uint32 tt_min_depth = static_cast<uint32>(options.tt_min_depth);
    const uint32 tt_bank_mod = static_cast<uint32>(options.tt_bank_mod);
    HexaBitBoardPosition* d_expand_positions = nullptr;
    HashKey128b* d_expand_hashes = nullptr;

    // 10. Route.
    if (owner.prefix_route) {
        // a. Prefix buckets: every bucket is solved inside.
        if (metrics.gpu_expand_once) {
            throw std::runtime_error("owner-prefix band and gpu-expand-once cannot be combined");
        }
        if (!frontier_has_weights || !frontier_has_keys || remaining_depth == 0) {
            throw std::runtime_error(
                "owner-prefix band requires weighted hashed owner frontier with positive suffix depth");
        }
        const uint32 bucket_depth = remaining_depth - 1;
        const uint32 cap = metrics.terminal_suffix_cap;
        const uint32 levels = bucket_depth > cap ? bucket_depth - cap : 0;
        const uint32 prefix_bits = static_cast<uint32>(owner.prefix_bits);
        uint64 raw_children = 0;
        uint64 owners = 0;
        uint64 max_bucket = 0;
        RunOwnerPrefixBands(frontier_positions, frontier_hashes, frontier_weights, frontier_count, prefix_bits, blocks,
                            threads, bucket_depth, d_tt, tt_mask, tt_min_depth, tt_bank_mod, options.tt_lockless,
                            d_total, d_next, d_metrics, !options.greedy, &raw_children, &owners, &max_bucket,
                            &metrics.owner_prefix_s, metrics.terminal_suffix_cap, options.continuation_prefix_bits, 0,
                            &metrics.owner_continuation_raw_children, &metrics.owner_continuation_unique,
                            &metrics.owner_continuation_max_bucket, &metrics.owner_continuation_s);
        metrics.solve_suffix_depth = remaining_depth - levels - 1;
        metrics.owner_bands += 1 + levels;
        metrics.owner_positions = owners;
        metrics.owner_prefix_bits = prefix_bits;
        metrics.owner_prefix_raw_children = raw_children;
        metrics.owner_prefix_max_bucket = max_bucket;
        metrics.owner_continuation_levels = levels;
        metrics.owner_max_raw_children = std::max(metrics.owner_max_raw_children, max_bucket);
        std::printf("Owner prefix band complete: %u buckets, raw children %llu -> %llu owners in %.6fs, suffix depth "
                    "now %u\n",
                    1u << prefix_bits, raw_children, owners, metrics.owner_prefix_s, metrics.solve_suffix_depth);
        if (levels != 0) {
            std::printf("Owner continuation complete: %u levels, raw children %llu -> %llu owners, max bucket %llu, "
                        "time %.6fs, terminal suffix cap %u\n",
                        levels, metrics.owner_continuation_raw_children, metrics.owner_continuation_unique,
                        metrics.owner_continuation_max_bucket, metrics.owner_continuation_s,
                        metrics.terminal_suffix_cap);
        }
    } else {
        uint32 solve_depth = remaining_depth;
        if (metrics.gpu_expand_once) {
            // b. One more ply on the GPU; the children always carry keys.
            if (frontier_has_weights) {
                throw std::runtime_error("gpu-expand-once after owner-split is not supported yet");
            }
            ExpandFrontierOnce(frontier_positions, frontier_hashes, frontier_count, threads, &d_expand_positions,
                               &d_expand_hashes, &metrics.expanded_positions, &metrics.expand_s);
            FastpathFreeIfPresent(d_positions);
            FastpathFreeIfPresent(d_split_hashes);
            d_positions = nullptr;
            d_split_hashes = nullptr;
            frontier_positions = d_expand_positions;
            frontier_hashes = d_expand_hashes;
            frontier_count = metrics.expanded_positions;
            frontier_has_keys = true;
            solve_depth = remaining_depth - 1;
            metrics.solve_suffix_depth = solve_depth;
            std::printf("GPU expand-once: %llu -> %llu positions in %.6fs, suffix depth now %u\n",
                        metrics.split_positions, metrics.expanded_positions, metrics.expand_s, solve_depth);
        }
        // c. Solve, by the frontier's kind.
        if (frontier_count != 0) {
            const dim3 grid(static_cast<uint32>(blocks));
            const dim3 block(static_cast<uint32>(threads));
            if (frontier_has_weights) {
                if (options.static_depth) {
                    LaunchSolveStaticWeightedHashed(solve_depth, blocks, threads, frontier_positions, frontier_hashes,
                                                    frontier_weights, frontier_count, d_tt, tt_mask, tt_min_depth,
                                                    tt_bank_mod, options.tt_lockless, d_total, d_next, d_metrics);
                } else {
                    LaunchKernel(FastSolveKernelWeightedHashed, grid, block, frontier_positions, frontier_hashes,
                                 frontier_weights, frontier_count, solve_depth, d_tt, tt_mask, tt_min_depth,
                                 tt_bank_mod, options.tt_lockless, d_total, d_next, d_metrics);
                }
            } else if (frontier_has_keys) {
                if (options.static_depth) {
                    LaunchSolveStaticHashed(solve_depth, blocks, threads, frontier_positions, frontier_hashes,
                                            frontier_count, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                                            options.tt_lockless, d_total, d_next, d_metrics);
                } else {
                    LaunchKernel(FastSolveKernelHashed, grid, block, frontier_positions, frontier_hashes,
                                 frontier_count, solve_depth, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                                 options.tt_lockless, d_total, d_next, d_metrics);
                }
            } else {
                if (options.static_depth) {
                    LaunchSolveStatic(solve_depth, blocks, threads, frontier_positions, frontier_count, d_tt, tt_mask,
                                      tt_min_depth, tt_bank_mod, options.tt_lockless, d_total, d_next, d_metrics);
                } else {
                    LaunchKernel(FastSolveKernel, grid, block, frontier_positions, frontier_count, solve_depth, d_tt,
                                 tt_mask, tt_min_depth, tt_bank_mod, options.tt_lockless, d_total, d_next, d_metrics);
                }
            }
        }
    }

    // 11. Completion.
    CUDA_CHECK(cudaGetLastError());
    CUDA_CHECK(cudaDeviceSynchronize());
    const double route_s = timer.ElapsedSeconds();

    // 12. GPU time.
    metrics.gpu_s = route_s;
    if (metrics.gpu_root_split) metrics.gpu_s += metrics.split_s;
    if (metrics.owner_split) metrics.gpu_s += metrics.owner_s;

    // 13. Read-back.
    CUDA_CHECK(cudaMemcpy(&metrics.result, d_total, sizeof(uint64), cudaMemcpyDeviceToHost));
    if (d_metrics != nullptr) {
        CUDA_CHECK(cudaMemcpy(&metrics.device, d_metrics, sizeof(FastDeviceMetrics), cudaMemcpyDeviceToHost));
    }

    // 14. Release.
    const void* const owned[] = {d_positions,     d_split_hashes, d_expand_positions, d_expand_hashes,
                                 owner.positions, owner.hashes,   owner.weights,      d_tt,
                                 d_total,         d_next,         d_metrics};
    for (const void* d_buffer : owned) FastpathFreeIfPresent(d_buffer);

    // 15. Times.
    metrics.wall_s = FastpathSecondsSince(wall_start);
    metrics.wall_nps = FastpathNodesPerSecond(metrics.result, metrics.wall_s);
    metrics.gpu_nps = FastpathNodesPerSecond(metrics.result, metrics.gpu_s);
    return metrics;
}
