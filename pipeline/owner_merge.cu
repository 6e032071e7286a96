// Owner merge kernels and the owner split and band stages. Part of the device translation
// unit.
//
// The merge keeps, for every distinct key, the raw entry that came first in input order:
// the sort is stable (equal keys keep their input order) and OwnerValueReduce keeps the
// left owner. Only that owner index depends on the order of equal keys; the count does not,
// since equal keys stand for the same position and the weights add up in any order.
#include "pipeline/owner_merge.h"

#include "core/MoveGeneratorBitboard.h"
#include "pipeline/cuda_check.h"
#include "pipeline/child_walk.cuh"
#include "pipeline/expand_kernels.h"
#include "pipeline/item_grid.cuh"
#include "pipeline/run_record.h"
#include "platform/brix_cub.h"

#include <thrust/execution_policy.h>
#include <thrust/reduce.h>
#include <thrust/sort.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {


// Counts the children of every owner and scans the counts: d_child_offsets[count] is the
// total, copied into *raw_child_count. The caller frees the three scratch arrays.
void CountAndScanOwnerChildren(const HexaBitBoardPosition* positions, uint64 count, dim3 grid, int32 threads,
                               uint64*& d_child_counts, uint64*& d_child_offsets, void*& d_scan_temp,
                               uint64* raw_child_count) {
    const int32 scan_items = static_cast<int32>(count + 1);
    size_t scan_temp_bytes = 0;
    CUDA_MALLOC(&d_child_counts, scan_items * sizeof(uint64));
    CUDA_MALLOC(&d_child_offsets, scan_items * sizeof(uint64));
    if (count != 0) {
        LaunchKernel(CountOnePlyChildrenKernel, grid, dim3(threads), positions, count, d_child_counts);
        CUDA_CHECK(cudaGetLastError());
    }
    CUDA_CHECK(cudaMemset(d_child_counts + count, 0, sizeof(uint64)));
    CUDA_CHECK(cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items));
    CUDA_MALLOC(&d_scan_temp, scan_temp_bytes);
    CUDA_CHECK(cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items));
    CUDA_CHECK(cudaMemcpy(raw_child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost));
}

}  // namespace

__global__ void InitOwnerValuesKernel(OwnerValue* d_values, uint64 count) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    d_values[i] = OwnerValue{1, static_cast<uint32>(i), 0};
}

__global__ void GatherOwnerFrontierKernel(const HexaBitBoardPosition* positions, const OwnerValue* d_unique_values,
                                          uint64 owner_count, HexaBitBoardPosition* owner_positions,
                                          uint64* owner_weights) {
    const uint64 i = ItemIndex();
    if (i >= owner_count) return;
    const OwnerValue v = d_unique_values[i];
    owner_positions[i] = positions[v.owner];
    owner_weights[i] = v.weight;
}

__global__ void GenerateWeightedOwnerChildrenKernel(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                                    const uint64* weights, const uint64* d_child_offsets,
                                                    uint64 count, HexaBitBoardPosition* d_child_positions,
                                                    HashKey128b* d_child_hashes, OwnerValue* d_child_values) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition parent = positions[i];
    const HashKey128b parent_key = hashes[i];
    const uint64 weight = weights[i];
    const uint64 base = d_child_offsets[i];
    ForEachChild(parent, parent_key, [&](uint32 j, const HexaBitBoardPosition& child, const HashKey128b& key) {
        d_child_positions[base + j] = child;
        d_child_hashes[base + j] = key;
        d_child_values[base + j] = OwnerValue{weight, static_cast<uint32>(base + j), 0};
    });
}

uint64 MergeOwnerKeys(HashKey128b* keys, OwnerValue* values, uint64 n, HashKey128b* d_unique_hashes,
                      OwnerValue* d_unique_values) {
    try {
        // Stable: among equal keys the first raw entry stays first and becomes the owner.
        thrust::stable_sort_by_key(thrust::device, keys, keys + n, values, HashKey128Less());
        const auto ends = thrust::reduce_by_key(thrust::device, keys, keys + n, values, d_unique_hashes,
                                                d_unique_values, HashKey128Eq(), OwnerValueReduce());
        return static_cast<uint64>(ends.first - d_unique_hashes);
    } catch (const std::bad_alloc& failure) {
        // Thrust's temporary storage did not fit; its size is Thrust's own.
        RaiseWithMemoryHint(failure.what(), "Thrust's temporary storage to merge " + std::to_string(n) + " keys");
        throw;
    }
}

void OwnerSplitFrontier(const HexaBitBoardPosition* positions, HashKey128b* hashes, uint64 count, int32 threads,
                        HexaBitBoardPosition** owner_positions, HashKey128b** owner_hashes, uint64** owner_weights,
                        uint64* owner_count, double* seconds) {
    if (count > kMaxOwnerIndexItems) {
        throw std::runtime_error("owner-split currently requires frontier count to fit uint32 owner indices");
    }
    GpuEventTimer timer;
    timer.Start();

    OwnerValue* d_values = nullptr;
    OwnerValue* d_unique_values = nullptr;
    HashKey128b* d_unique_hashes = nullptr;
    CUDA_MALLOC(&d_values, static_cast<size_t>(count * sizeof(OwnerValue)));
    CUDA_MALLOC(&d_unique_values, static_cast<size_t>(count * sizeof(OwnerValue)));
    CUDA_MALLOC(&d_unique_hashes, static_cast<size_t>(count * sizeof(HashKey128b)));
    const dim3 grid = ItemGrid(count, threads);
    if (count != 0) {
        LaunchKernel(InitOwnerValuesKernel, grid, dim3(threads), d_values, count);
        CUDA_CHECK(cudaGetLastError());
    }

    *owner_hashes = d_unique_hashes;
    *owner_positions = nullptr;
    *owner_weights = nullptr;
    *owner_count = count == 0 ? 0 : MergeOwnerKeys(hashes, d_values, count, d_unique_hashes, d_unique_values);
    if (*owner_count != 0) {
        CUDA_MALLOC(owner_positions, static_cast<size_t>(*owner_count * sizeof(HexaBitBoardPosition)));
        CUDA_MALLOC(owner_weights, static_cast<size_t>(*owner_count * sizeof(uint64)));
        LaunchKernel(GatherOwnerFrontierKernel, ItemGrid(*owner_count, threads), dim3(threads), positions,
                     static_cast<const OwnerValue*>(d_unique_values), *owner_count, *owner_positions, *owner_weights);
        CUDA_CHECK(cudaGetLastError());
    }

    *seconds = timer.ElapsedSeconds();
    cudaFree(d_unique_values);
    cudaFree(d_values);
}

void CountOwnerBandChildren(const HexaBitBoardPosition* positions, uint64 count, int32 threads,
                            uint64* raw_child_count, double* seconds) {
    if (count >= kMaxScanItems) {
        throw std::runtime_error("owner band count currently requires owner count to fit CUB's int item count");
    }
    GpuEventTimer timer;
    timer.Start();
    uint64* d_child_counts = nullptr;
    uint64* d_child_offsets = nullptr;
    void* d_scan_temp = nullptr;
    CountAndScanOwnerChildren(positions, count, ItemGrid(count, threads), threads, d_child_counts, d_child_offsets,
                              d_scan_temp, raw_child_count);
    *seconds = timer.ElapsedSeconds();
    cudaFree(d_scan_temp);
    cudaFree(d_child_offsets);
    cudaFree(d_child_counts);
}

void ExpandOwnerBand(const HexaBitBoardPosition* positions, const HashKey128b* hashes, const uint64* weights,
                     uint64 count, int32 threads, HexaBitBoardPosition** next_positions, HashKey128b** next_hashes,
                     uint64** next_weights, uint64* raw_child_count, uint64* next_count, double* seconds) {
    if (count >= kMaxScanItems) {
        throw std::runtime_error("owner band expansion currently requires owner count to fit CUB's int item count");
    }
    GpuEventTimer timer;
    timer.Start();

    // Count and scan.
    const dim3 grid = ItemGrid(count, threads);
    uint64* d_child_counts = nullptr;
    uint64* d_child_offsets = nullptr;
    void* d_scan_temp = nullptr;
    CountAndScanOwnerChildren(positions, count, grid, threads, d_child_counts, d_child_offsets, d_scan_temp,
                              raw_child_count);
    if (*raw_child_count > kMaxOwnerIndexItems) {
        throw std::runtime_error("owner band expansion currently requires raw child count to fit uint32 owner indices");
    }

    *next_positions = nullptr;
    *next_hashes = nullptr;
    *next_weights = nullptr;
    *next_count = 0;
    HexaBitBoardPosition* d_child_positions = nullptr;
    HashKey128b* d_child_hashes = nullptr;
    OwnerValue* d_child_values = nullptr;
    OwnerValue* d_unique_values = nullptr;
    if (*raw_child_count != 0) {
        // Generate every child with its parent's weight.
        CUDA_MALLOC(&d_child_positions, static_cast<size_t>(*raw_child_count * sizeof(HexaBitBoardPosition)));
        CUDA_MALLOC(&d_child_hashes, static_cast<size_t>(*raw_child_count * sizeof(HashKey128b)));
        CUDA_MALLOC(&d_child_values, static_cast<size_t>(*raw_child_count * sizeof(OwnerValue)));
        LaunchKernel(GenerateWeightedOwnerChildrenKernel, grid, dim3(threads), positions, hashes, weights,
                     static_cast<const uint64*>(d_child_offsets), count, d_child_positions, d_child_hashes,
                     d_child_values);
        CUDA_CHECK(cudaGetLastError());

        // Merge the children into the next owners.
        HashKey128b* d_unique_hashes = nullptr;
        CUDA_MALLOC(&d_unique_values, static_cast<size_t>(*raw_child_count * sizeof(OwnerValue)));
        CUDA_MALLOC(&d_unique_hashes, static_cast<size_t>(*raw_child_count * sizeof(HashKey128b)));
        *next_hashes = d_unique_hashes;
        *next_count = MergeOwnerKeys(d_child_hashes, d_child_values, *raw_child_count, d_unique_hashes, d_unique_values);
        CUDA_MALLOC(next_positions, static_cast<size_t>(*next_count * sizeof(HexaBitBoardPosition)));
        CUDA_MALLOC(next_weights, static_cast<size_t>(*next_count * sizeof(uint64)));
        LaunchKernel(GatherOwnerFrontierKernel, ItemGrid(*next_count, threads), dim3(threads),
                     static_cast<const HexaBitBoardPosition*>(d_child_positions),
                     static_cast<const OwnerValue*>(d_unique_values), *next_count, *next_positions, *next_weights);
        CUDA_CHECK(cudaGetLastError());
    }

    *seconds = timer.ElapsedSeconds();
    cudaFree(d_unique_values);
    cudaFree(d_child_values);
    cudaFree(d_child_hashes);
    cudaFree(d_child_positions);
    cudaFree(d_scan_temp);
    cudaFree(d_child_counts);
    cudaFree(d_child_offsets);
}
