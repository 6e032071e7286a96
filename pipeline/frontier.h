// The frontier of a fastpath run: one-ply expansion on the GPU (count, scan, write), the
// GPU root split built on it, and the recursive CPU split.
#pragma once

#include "core/chess.h"

#include <vector>

// Expands a device frontier by one ply. Child j of positions[i] lands at the sum of the
// move counts of positions[0..i-1] plus j, in move-generation order; every child carries
// its key, made from the parent's key (hashes[i], or computed when hashes is null). The
// children are allocated at their exact number and belong to the caller; with no children
// both are null. The input is not freed. *seconds is the GPU time of the whole expansion.
void ExpandFrontierOnce(const HexaBitBoardPosition* positions, const HashKey128b* hashes, uint64 count,
                        int32 threads, HexaBitBoardPosition** child_positions, HashKey128b** child_hashes,
                        uint64* child_count, double* seconds);

// Uploads the root with its key and expands it split_ply times on the GPU; returns the
// frontier (owned by the caller), its size (the perft number at split_ply) and the summed
// GPU seconds of the plies.
void GpuRootSplit(const HexaBitBoardPosition& root, uint32 split_ply, int32 threads, HexaBitBoardPosition** positions,
                  HashKey128b** hashes, uint64* count, double* seconds);

// Appends every position `depth` plies below `position` to `frontier`, depth first, the
// children of each position in generation order. Needs the host tables.
void CpuSplitFrontier(const HexaBitBoardPosition& position, uint32 depth, std::vector<HexaBitBoardPosition>& frontier);

// Positions to reserve before a CPU split: the perft(5) of the start position when that is
// the root and split_ply is at least 5, else 2^min(4 * split_ply, 22).
uint64 CpuSplitReserve(const HexaBitBoardPosition& root, uint32 split_ply);
