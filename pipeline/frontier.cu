// Frontier expansion and root split. Part of the device translation unit.
#include "pipeline/frontier.h"

#include "core/MoveGeneratorBitboard.h"
#include "pipeline/cuda_check.h"
#include "pipeline/expand_kernels.h"
#include "pipeline/item_grid.cuh"
#include "pipeline/run_record.h"
#include "platform/brix_cub.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The scan's item count is a signed 32-bit int: count + 1 items must fit it.
constexpr uint64 kFrontierMaxScanItems = 0x7FFFFFFFull;


}  // namespace

void ExpandFrontierOnce(const HexaBitBoardPosition* positions, const HashKey128b* hashes, uint64 count,
                        int32 threads, HexaBitBoardPosition** child_positions, HashKey128b** child_hashes,
                        uint64* child_count, double* seconds) {
    // Written as count >= limit rather than count + 1 > limit so that no count wraps past it.
    if (count >= kFrontierMaxScanItems) {
        throw std::runtime_error(
            "GPU frontier expansion currently requires frontier count to fit CUB's int item count");
    }
    GpuEventTimer timer;
    timer.Start();

    uint64* d_child_counts = nullptr;
    uint64* d_child_offsets = nullptr;
    void* d_scan_temp = nullptr;
    const int32 scan_items = static_cast<int32>(count + 1);
    CUDA_MALLOC(&d_child_counts, scan_items * sizeof(uint64));
    CUDA_MALLOC(&d_child_offsets, scan_items * sizeof(uint64));

    // Count pass.
    const dim3 grid = ItemGrid(count, threads);
    const dim3 block(static_cast<uint32>(threads));
    if (count != 0) {
        LaunchKernel(CountOnePlyChildrenKernel, grid, block, positions, count, d_child_counts);
        CUDA_CHECK(cudaGetLastError());
    }
    CUDA_CHECK(cudaMemset(d_child_counts + count, 0, sizeof(uint64)));

    // Offsets, and the total in the last entry.
    size_t scan_temp_bytes = 0;
    CUDA_CHECK(cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items));
    CUDA_MALLOC(&d_scan_temp, scan_temp_bytes);
    CUDA_CHECK(cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items));
    CUDA_CHECK(cudaMemcpy(child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost));

    // Write pass.
    *child_positions = nullptr;
    *child_hashes = nullptr;
    if (*child_count != 0) {
        CUDA_MALLOC(child_positions, static_cast<size_t>(*child_count * sizeof(HexaBitBoardPosition)));
        CUDA_MALLOC(child_hashes, static_cast<size_t>(*child_count * sizeof(HashKey128b)));
        if (hashes != nullptr) {
            LaunchKernel(ExpandOnePlyHashedKernel, grid, block, positions, hashes, count, d_child_offsets,
                         *child_positions, *child_hashes);
        } else {
            LaunchKernel(ExpandOnePlyKernel, grid, block, positions, count, d_child_offsets, *child_positions,
                         *child_hashes);
        }
        CUDA_CHECK(cudaGetLastError());
    }
    *seconds = timer.ElapsedSeconds();

    // On a failure above the scratch stays allocated until the device reset that ends the run.
    cudaFree(d_scan_temp);
    cudaFree(d_child_counts);
    cudaFree(d_child_offsets);
}

void GpuRootSplit(const HexaBitBoardPosition& root, uint32 split_ply, int32 threads, HexaBitBoardPosition** positions,
                  HashKey128b** hashes, uint64* count, double* seconds) {
    HexaBitBoardPosition* current_positions = nullptr;
    HashKey128b* current_hashes = nullptr;
    CUDA_CHECK(cudaMalloc(&current_positions, sizeof(HexaBitBoardPosition)));
    CUDA_CHECK(cudaMalloc(&current_hashes, sizeof(HashKey128b)));
    CUDA_CHECK(cudaMemcpy(current_positions, &root, sizeof(HexaBitBoardPosition), cudaMemcpyHostToDevice));
    const HexaBitBoardPosition root_copy = root;
    const HashKey128b root_hash = MoveGeneratorBitboard::computeZobristKey128b(&root_copy);
    CUDA_CHECK(cudaMemcpy(current_hashes, &root_hash, sizeof(HashKey128b), cudaMemcpyHostToDevice));

    uint64 current_count = 1;
    double total_seconds = 0.0;
    for (uint32 ply = 0; ply < split_ply; ++ply) {
        HexaBitBoardPosition* next_positions = nullptr;
        HashKey128b* next_hashes = nullptr;
        uint64 next_count = 0;
        double ply_seconds = 0.0;
        ExpandFrontierOnce(current_positions, current_hashes, current_count, threads, &next_positions, &next_hashes,
                           &next_count, &ply_seconds);
        cudaFree(current_positions);
        cudaFree(current_hashes);
        current_positions = next_positions;
        current_hashes = next_hashes;
        current_count = next_count;
        total_seconds += ply_seconds;
    }
    *positions = current_positions;
    *hashes = current_hashes;
    *count = current_count;
    *seconds = total_seconds;
}

void CpuSplitFrontier(const HexaBitBoardPosition& position, uint32 depth, std::vector<HexaBitBoardPosition>& frontier) {
    if (depth == 0) {
        frontier.push_back(position);
        return;
    }
    const HexaBitBoardPosition parent = position;
    HexaBitBoardPosition children[kMaxMoves];
    const uint32 n = parent.sideToMove ? MoveGeneratorBitboard::generateChildPositions<1>(&parent, children)
                                       : MoveGeneratorBitboard::generateChildPositions<0>(&parent, children);
    for (uint32 i = 0; i < n; ++i) CpuSplitFrontier(children[i], depth - 1, frontier);
}

uint64 CpuSplitReserve(const HexaBitBoardPosition& root, uint32 split_ply) {
    constexpr uint64 kStartPerft5 = 4865609;
    if (split_ply >= 5 && root.whitePieces == 0xFFFFull && root.sideToMove == 0) return kStartPerft5;
    return 1ull << std::min<uint64>(4ull * split_ply, 22);
}
