// One-ply frontier expansion kernels: count the children of every position, then write
// every child and its key at its parent's offset plus its move index.
#pragma once

#include "core/chess.h"

// Thread i < count writes the legal-move count of positions[i] into d_child_counts[i].
__global__ void CountOnePlyChildrenKernel(const HexaBitBoardPosition* positions, uint64 count,
                                          uint64* d_child_counts);

// Thread i < count writes the children of positions[i] and their keys from slot
// d_child_offsets[i] on; the parent key comes from hashes[i].
__global__ void ExpandOnePlyHashedKernel(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                         uint64 count, const uint64* d_child_offsets,
                                         HexaBitBoardPosition* child_positions, HashKey128b* child_hashes);

// As ExpandOnePlyHashedKernel, with the parent key computed from scratch.
__global__ void ExpandOnePlyKernel(const HexaBitBoardPosition* positions, uint64 count,
                                   const uint64* d_child_offsets, HexaBitBoardPosition* child_positions,
                                   HashKey128b* child_hashes);
