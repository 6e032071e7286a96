// One-ply frontier expansion kernels. Part of the device translation unit.
//
// Child j of parent i goes to slot d_child_offsets[i] + j, in GenerateMovesRt's order; the
// slot ranges of different parents are disjoint because CountMovesRt equals the number of
// moves GenerateMovesRt writes.
#include "pipeline/expand_kernels.h"

#include "core/MoveGeneratorBitboard.h"
#include "pipeline/child_walk.cuh"
#include "pipeline/item_grid.cuh"

namespace {

// Writes every child of `parent` and its key, made move by move from `parentKey`.
__device__ __forceinline__ void WriteChildren(const HexaBitBoardPosition& parent, const HashKey128b& parentKey,
                                              const uint64* d_child_offsets, uint64 i,
                                              HexaBitBoardPosition* child_positions, HashKey128b* child_hashes) {
    const uint64 base = d_child_offsets[i];
    ForEachChild(parent, parentKey, [&](uint32 j, const HexaBitBoardPosition& child, const HashKey128b& key) {
        child_positions[base + j] = child;
        child_hashes[base + j] = key;
    });
}

}  // namespace

__global__ void CountOnePlyChildrenKernel(const HexaBitBoardPosition* positions, uint64 count,
                                          uint64* d_child_counts) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition position = positions[i];
    d_child_counts[i] = CountMovesRt(&position);
}

__global__ void ExpandOnePlyHashedKernel(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                         uint64 count, const uint64* d_child_offsets,
                                         HexaBitBoardPosition* child_positions, HashKey128b* child_hashes) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition position = positions[i];
    WriteChildren(position, hashes[i], d_child_offsets, i, child_positions, child_hashes);
}

__global__ void ExpandOnePlyKernel(const HexaBitBoardPosition* positions, uint64 count,
                                   const uint64* d_child_offsets, HexaBitBoardPosition* child_positions,
                                   HashKey128b* child_hashes) {
    const uint64 i = ItemIndex();
    if (i >= count) return;
    const HexaBitBoardPosition position = positions[i];
    const HashKey128b key = MoveGeneratorBitboard::computeZobristKey128b(&position);
    WriteChildren(position, key, d_child_offsets, i, child_positions, child_hashes);
}
