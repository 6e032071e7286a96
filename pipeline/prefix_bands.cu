// Prefix buckets: one more ply over an owner frontier in 2^bits slices by the leading bits
// of the child keys, each slice generated, merged, and solved (or split again) before the
// next. Equal positions have equal keys, so every transposition falls into one bucket.
// Part of the device translation unit.
#include "pipeline/owner_stage.h"
#include "pipeline/item_grid.cuh"

#include "core/MoveGeneratorBitboard.h"
#include "pipeline/child_walk.cuh"
#include "pipeline/cuda_check.h"
#include "pipeline/owner_merge.h"
#include "pipeline/run_record.h"
#include "platform/brix_cub.h"
#include "solver/solve_kernels.h"

#include <thrust/execution_policy.h>
#include <thrust/reduce.h>
#include <thrust/sort.h>

#include <cstdio>
#include <stdexcept>

namespace {


}  // namespace

__global__ void CountWeightedOwnerChildrenForPrefixKernel(const HexaBitBoardPosition* positions,
                                                          const HashKey128b* hashes, uint64 count,
                                                          uint32 prefix_bits, uint32 bucket, uint64* d_child_counts) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition parent = positions[i];
    const HashKey128b parent_key = hashes[i];
    uint64 in_bucket = 0;
    ForEachChild(parent, parent_key, [&](uint32, const HexaBitBoardPosition&, const HashKey128b& key) {
        if (HashPrefixBits(key, prefix_bits) == bucket) ++in_bucket;
    });
    d_child_counts[i] = in_bucket;
}

__global__ void GenerateWeightedOwnerChildrenForPrefixKernel(
    const HexaBitBoardPosition* positions, const HashKey128b* hashes, const uint64* weights,
    const uint64* d_child_offsets, uint64 count, uint32 prefix_bits, uint32 bucket,
    HexaBitBoardPosition* d_child_positions, HashKey128b* d_child_hashes, OwnerValue* d_child_values) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition parent = positions[i];
    const HashKey128b parent_key = hashes[i];
    const uint64 weight = weights[i];
    uint64 slot = d_child_offsets[i];
    ForEachChild(parent, parent_key, [&](uint32, const HexaBitBoardPosition& child, const HashKey128b& key) {
        if (HashPrefixBits(key, prefix_bits) != bucket) return;
        d_child_positions[slot] = child;
        d_child_hashes[slot] = key;
        d_child_values[slot] = OwnerValue{weight, static_cast<uint32>(slot), 0};
        ++slot;
    });
}

void RunOwnerPrefixBands(const HexaBitBoardPosition* positions, const HashKey128b* hashes, const uint64* weights,
                         uint64 count, uint32 prefix_bits, int32 blocks, int32 threads, uint32 depth,
                         FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                         bool tt_lockless, uint64* d_total, uint64* next_index, FastDeviceMetrics* d_metrics,
                         bool release_early, uint64* raw_children, uint64* owners, uint64* max_bucket,
                         double* seconds, uint32 terminal_suffix_cap, int32 continuation_prefix_bits, uint32 level,
                         uint64* continuation_raw_children, uint64* continuation_unique,
                         uint64* continuation_max_bucket, double* continuation_seconds) {
    if (count >= kMaxScanItems) {
        throw std::runtime_error("prefix owner band currently requires owner count to fit CUB's int item count");
    }
    if (prefix_bits < 1 || prefix_bits > 16) {
        throw std::runtime_error("prefix owner band requires --owner-prefix-bits between 1 and 16");
    }
    GpuEventTimer timer;
    timer.Start();

    // Count, offset and scan arrays, shared by every bucket of this call.
    const int32 scan_items = static_cast<int32>(count + 1);
    uint64* d_child_counts = nullptr;
    uint64* d_child_offsets = nullptr;
    void* d_scan_temp = nullptr;
    size_t scan_temp_bytes = 0;
    CUDA_MALLOC(&d_child_counts, scan_items * sizeof(uint64));
    CUDA_MALLOC(&d_child_offsets, scan_items * sizeof(uint64));
    CUDA_CHECK(cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items));
    CUDA_MALLOC(&d_scan_temp, scan_temp_bytes);

    const dim3 grid = ItemGrid(count, threads);
    *raw_children = 0;
    *owners = 0;
    *max_bucket = 0;
    const uint32 buckets = 1u << prefix_bits;

    for (uint32 k = 0; k < buckets; ++k) {
        GpuEventTimer bucket_timer;
        bucket_timer.Start();

        // Count and scan this bucket's children.
        if (count != 0) {
            LaunchKernel(CountWeightedOwnerChildrenForPrefixKernel, grid, dim3(threads), positions, hashes, count,
                         prefix_bits, k, d_child_counts);
        }
        CUDA_CHECK(cudaGetLastError());
        CUDA_CHECK(cudaMemset(d_child_counts + count, 0, sizeof(uint64)));
        CUDA_CHECK(
            cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items));
        uint64 raw_count = 0;
        CUDA_CHECK(cudaMemcpy(&raw_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost));
        if (raw_count == 0) {
            std::printf("Prefix band bucket %u/%u: empty\n", k + 1, buckets);
            std::fflush(stdout);
            continue;
        }
        if (raw_count > kMaxOwnerIndexItems) {
            throw std::runtime_error("prefix owner band bucket requires raw child count to fit uint32 owner indices");
        }

        // Generate the bucket's children with their parents' weights.
        HexaBitBoardPosition* d_child_positions = nullptr;
        HashKey128b* d_child_hashes = nullptr;
        OwnerValue* d_child_values = nullptr;
        CUDA_MALLOC(&d_child_positions, static_cast<size_t>(raw_count * sizeof(HexaBitBoardPosition)));
        CUDA_MALLOC(&d_child_hashes, static_cast<size_t>(raw_count * sizeof(HashKey128b)));
        CUDA_MALLOC(&d_child_values, static_cast<size_t>(raw_count * sizeof(OwnerValue)));
        LaunchKernel(GenerateWeightedOwnerChildrenForPrefixKernel, grid, dim3(threads), positions, hashes, weights,
                     static_cast<const uint64*>(d_child_offsets), count, prefix_bits, k, d_child_positions,
                     d_child_hashes, d_child_values);
        CUDA_CHECK(cudaGetLastError());

        // Merge them into the bucket's owners.
        OwnerValue* d_unique_values = nullptr;
        HashKey128b* d_unique_hashes = nullptr;
        CUDA_MALLOC(&d_unique_values, static_cast<size_t>(raw_count * sizeof(OwnerValue)));
        CUDA_MALLOC(&d_unique_hashes, static_cast<size_t>(raw_count * sizeof(HashKey128b)));
        const uint64 bucket_unique_count =
            MergeOwnerKeys(d_child_hashes, d_child_values, raw_count, d_unique_hashes, d_unique_values);
        if (release_early) {
            cudaFree(d_child_hashes);
            cudaFree(d_child_values);
            d_child_hashes = nullptr;
            d_child_values = nullptr;
        }

        HexaBitBoardPosition* d_bucket_positions = nullptr;
        uint64* d_bucket_weights = nullptr;
        CUDA_MALLOC(&d_bucket_positions, static_cast<size_t>(bucket_unique_count * sizeof(HexaBitBoardPosition)));
        CUDA_MALLOC(&d_bucket_weights, static_cast<size_t>(bucket_unique_count * sizeof(uint64)));
        LaunchKernel(GatherOwnerFrontierKernel, ItemGrid(bucket_unique_count, threads), dim3(threads),
                     static_cast<const HexaBitBoardPosition*>(d_child_positions),
                     static_cast<const OwnerValue*>(d_unique_values), bucket_unique_count, d_bucket_positions,
                     d_bucket_weights);
        CUDA_CHECK(cudaGetLastError());
        CUDA_CHECK(cudaDeviceSynchronize());
        if (release_early) {
            cudaFree(d_child_positions);
            cudaFree(d_unique_values);
            d_child_positions = nullptr;
            d_unique_values = nullptr;
        }

        // Split the bucket again, or solve it.
        if (depth > terminal_suffix_cap) {
            const int32 c = continuation_prefix_bits > 0 ? continuation_prefix_bits : static_cast<int32>(prefix_bits);
            std::printf("Prefix continuation L%u from bucket %u/%u: %llu owners, suffix depth %u -> %u using %d prefix "
                        "bits\n",
                        level + 1, k + 1, buckets, bucket_unique_count, depth, depth - 1, c);
            std::fflush(stdout);
            uint64 sub_raw = 0;
            uint64 sub_owners = 0;
            uint64 sub_max = 0;
            double sub_seconds = 0;
            RunOwnerPrefixBands(d_bucket_positions, d_unique_hashes, d_bucket_weights, bucket_unique_count,
                                static_cast<uint32>(c), blocks, threads, depth - 1, d_tt, tt_mask, tt_min_depth,
                                tt_bank_mod, tt_lockless, d_total, next_index, d_metrics, release_early, &sub_raw,
                                &sub_owners, &sub_max, &sub_seconds, terminal_suffix_cap, c, level + 1,
                                continuation_raw_children, continuation_unique, continuation_max_bucket,
                                continuation_seconds);
            if (continuation_raw_children) *continuation_raw_children += sub_raw;
            if (continuation_unique) *continuation_unique += sub_owners;
            if (continuation_max_bucket && sub_max > *continuation_max_bucket) *continuation_max_bucket = sub_max;
            if (continuation_seconds) *continuation_seconds += sub_seconds;
        } else {
            CUDA_CHECK(cudaMemset(next_index, 0, sizeof(uint64)));
            LaunchSolveStaticWeightedHashed(depth, blocks, threads, d_bucket_positions, d_unique_hashes,
                                            d_bucket_weights, bucket_unique_count, d_tt, tt_mask, tt_min_depth,
                                            tt_bank_mod, tt_lockless, d_total, next_index, d_metrics);
            CUDA_CHECK(cudaGetLastError());
            CUDA_CHECK(cudaDeviceSynchronize());
        }

        *raw_children += raw_count;
        *owners += bucket_unique_count;
        if (raw_count > *max_bucket) *max_bucket = raw_count;
        const double bucket_s = bucket_timer.ElapsedSeconds();
        if (level == 0) {
            std::printf("Prefix band bucket %u/%u: raw %llu -> %llu owners in %.6fs\n", k + 1, buckets, raw_count,
                        bucket_unique_count, bucket_s);
        } else {
            std::printf("Prefix continuation L%u bucket %u/%u: raw %llu -> %llu owners in %.6fs\n", level, k + 1,
                        buckets, raw_count, bucket_unique_count, bucket_s);
        }
        std::fflush(stdout);

        cudaFree(d_bucket_weights);
        cudaFree(d_bucket_positions);
        cudaFree(d_unique_hashes);
        cudaFree(d_unique_values);
        cudaFree(d_child_values);
        cudaFree(d_child_hashes);
        cudaFree(d_child_positions);
    }

    *seconds = timer.ElapsedSeconds();
    cudaFree(d_scan_temp);
    cudaFree(d_child_offsets);
    cudaFree(d_child_counts);
}
