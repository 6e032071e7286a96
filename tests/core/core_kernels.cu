// Test kernels over the move generator and their host wrappers.
#include "tests/core/core_kernels.h"

#include "core/MoveGeneratorBitboard.h"
#include "core/tables.h"
#include "pipeline/expand_kernels.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace coretest {
namespace {

using brixtest::Download;
using brixtest::Upload;

__device__ __forceinline__ uint64 ItemIndex() { return static_cast<uint64>(blockIdx.x) * blockDim.x + threadIdx.x; }

__global__ void GenerateMovesTestKernel(const HexaBitBoardPosition* positions, uint64 count, CMove* lists,
                                        uint32* generated, uint32* counted) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition position = positions[i];
    CMove moves[kMaxMoves];
    for (uint32 m = 0; m < kMaxMoves; ++m) moves[m] = CMove();
    generated[i] = GenerateMovesRt(&position, moves);
    counted[i] = CountMovesRt(&position);
    for (uint32 m = 0; m < kMaxMoves; ++m) lists[i * kMaxMoves + m] = moves[m];
}

__global__ void MakeMoveTestKernel(HexaBitBoardPosition* position, HashKey128b* key, CMove move) {
    MakeMoveRt(position, *key, move);
}

__global__ void ZobristTestKernel(const HexaBitBoardPosition* positions, uint64 count, HashKey128b* keys) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition position = positions[i];
    keys[i] = MoveGeneratorBitboard::computeZobristKey128b(&position);
}

constexpr uint32 kThreads = 128;

dim3 Blocks(uint64 items) { return dim3(static_cast<uint32>((items + kThreads - 1) / kThreads)); }

template <typename T>
T* DeviceArray(size_t n) {
    T* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, (n ? n : 1) * sizeof(T)), cudaSuccess);
    return device;
}

}  // namespace

void EnsureDeviceTables() {
    static const bool done = [] {
        InitDeviceTables();
        return true;
    }();
    (void)done;
}

std::vector<DeviceMoveList> DeviceGenerateMoves(const std::vector<HexaBitBoardPosition>& positions) {
    const uint64 n = positions.size();
    HexaBitBoardPosition* d_positions = Upload(positions);
    CMove* d_lists = DeviceArray<CMove>(n * kMaxMoves);
    uint32* d_generated = DeviceArray<uint32>(n);
    uint32* d_counted = DeviceArray<uint32>(n);
    LaunchKernel(GenerateMovesTestKernel, Blocks(n), dim3(kThreads), d_positions, n, d_lists, d_generated, d_counted);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<CMove> lists = Download(d_lists, n * kMaxMoves);
    const std::vector<uint32> generated = Download(d_generated, n);
    const std::vector<uint32> counted = Download(d_counted, n);
    cudaFree(d_positions);
    cudaFree(d_lists);
    cudaFree(d_generated);
    cudaFree(d_counted);

    std::vector<DeviceMoveList> out(n);
    for (uint64 i = 0; i < n; ++i) {
        out[i].list.assign(lists.begin() + i * kMaxMoves, lists.begin() + (i + 1) * kMaxMoves);
        out[i].generated = generated[i];
        out[i].counted = counted[i];
    }
    return out;
}

DeviceMadeMove DeviceMakeMove(const HexaBitBoardPosition& parent, const HashKey128b& parentKey, CMove move) {
    HexaBitBoardPosition* d_position = Upload(std::vector<HexaBitBoardPosition>{parent});
    HashKey128b* d_key = Upload(std::vector<HashKey128b>{parentKey});
    LaunchKernel(MakeMoveTestKernel, dim3(1), dim3(1), d_position, d_key, move);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    DeviceMadeMove out{Download(d_position, 1)[0], Download(d_key, 1)[0]};
    cudaFree(d_position);
    cudaFree(d_key);
    return out;
}

std::vector<HashKey128b> DeviceZobristKeys(const std::vector<HexaBitBoardPosition>& positions) {
    const uint64 n = positions.size();
    HexaBitBoardPosition* d_positions = Upload(positions);
    HashKey128b* d_keys = DeviceArray<HashKey128b>(n);
    LaunchKernel(ZobristTestKernel, Blocks(n), dim3(kThreads), d_positions, n, d_keys);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<HashKey128b> keys = Download(d_keys, n);
    cudaFree(d_positions);
    cudaFree(d_keys);
    return keys;
}

DeviceExpansion DeviceExpandOnePly(const std::vector<HexaBitBoardPosition>& parents,
                                   const std::vector<HashKey128b>& parentKeys) {
    DeviceExpansion out;
    const uint64 n = parents.size();
    HexaBitBoardPosition* d_parents = Upload(parents);
    uint64* d_counts = DeviceArray<uint64>(n);
    LaunchKernel(CountOnePlyChildrenKernel, Blocks(n), dim3(kThreads), d_parents, n, d_counts);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    out.counts = Download(d_counts, n);
    cudaFree(d_counts);

    out.offsets.assign(n + 1, 0);
    for (uint64 i = 0; i < n; ++i) out.offsets[i + 1] = out.offsets[i] + out.counts[i];
    const uint64 total = out.offsets[n];
    uint64* d_offsets = Upload(out.offsets);
    HexaBitBoardPosition* d_children = DeviceArray<HexaBitBoardPosition>(total);
    HashKey128b* d_keys = DeviceArray<HashKey128b>(total);
    if (parentKeys.empty()) {
        LaunchKernel(ExpandOnePlyKernel, Blocks(n), dim3(kThreads), d_parents, n, d_offsets, d_children, d_keys);
    } else {
        HashKey128b* d_parentKeys = Upload(parentKeys);
        LaunchKernel(ExpandOnePlyHashedKernel, Blocks(n), dim3(kThreads), d_parents, d_parentKeys, n, d_offsets,
                     d_children, d_keys);
        cudaFree(d_parentKeys);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    out.children = Download(d_children, total);
    out.keys = Download(d_keys, total);
    cudaFree(d_parents);
    cudaFree(d_offsets);
    cudaFree(d_children);
    cudaFree(d_keys);
    return out;
}

}  // namespace coretest
