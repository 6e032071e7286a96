// Owner merge: frontier entries with equal 128-bit keys become one owner that carries a
// weight, the number of move sequences it stands for. Sort by key, reduce runs of equal
// keys, gather each run's first position.
#pragma once

#include "core/chess.h"

// Value carried with each key through the merge.
struct OwnerValue {
    uint64 weight;    // raw entries this value stands for
    uint32 owner;     // index of the representing position in the raw positions of the merge
    uint32 reserved;  // always 0
};
static_assert(sizeof(OwnerValue) == 16, "owner value is 16 bytes");

// Key order: high word first, then low.
struct HashKey128Less {
    CUDA_CALLABLE bool operator()(const HashKey128b& a, const HashKey128b& b) const {
        return a.high < b.high || (a.high == b.high && a.low < b.low);
    }
};

struct HashKey128Eq {
    CUDA_CALLABLE bool operator()(const HashKey128b& a, const HashKey128b& b) const {
        return a.low == b.low && a.high == b.high;
    }
};

// Adds the weights; the left operand's owner survives.
struct OwnerValueReduce {
    CUDA_CALLABLE OwnerValue operator()(const OwnerValue& a, const OwnerValue& b) const {
        return OwnerValue{a.weight + b.weight, a.owner, a.reserved};
    }
};

// Bucket of a key: the top prefix_bits bits of its high word; 0 when prefix_bits is 0.
CUDA_CALLABLE uint32 HashPrefixBits(const HashKey128b& hash, uint32 prefix_bits) {
    return prefix_bits == 0 ? 0u : static_cast<uint32>(hash.high >> (64 - prefix_bits));
}

constexpr uint64 kMaxOwnerIndexItems = 0xFFFFFFFFull;  // the 32-bit owner field
constexpr uint64 kMaxScanItems = 0x7FFFFFFFull;        // CUB's int item count

// d_values[i] = {1, i, 0}.
__global__ void InitOwnerValuesKernel(OwnerValue* d_values, uint64 count);

// owner_positions[i] = positions[d_unique_values[i].owner]; owner_weights[i] = its weight.
__global__ void GatherOwnerFrontierKernel(const HexaBitBoardPosition* positions, const OwnerValue* d_unique_values,
                                          uint64 owner_count, HexaBitBoardPosition* owner_positions,
                                          uint64* owner_weights);

// Writes every child of owner i from slot d_child_offsets[i] on, with its key and the value
// {parent weight, own slot, 0}.
__global__ void GenerateWeightedOwnerChildrenKernel(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                                    const uint64* weights, const uint64* d_child_offsets,
                                                    uint64 count, HexaBitBoardPosition* d_child_positions,
                                                    HashKey128b* d_child_hashes, OwnerValue* d_child_values);

// d_child_counts[i] = the children of owner i whose key falls in `bucket`.
__global__ void CountWeightedOwnerChildrenForPrefixKernel(const HexaBitBoardPosition* positions,
                                                          const HashKey128b* hashes, uint64 count,
                                                          uint32 prefix_bits, uint32 bucket, uint64* d_child_counts);

// Writes the children of owner i that fall in `bucket` from slot d_child_offsets[i] on,
// in move order, as GenerateWeightedOwnerChildrenKernel does for every child.
__global__ void GenerateWeightedOwnerChildrenForPrefixKernel(
    const HexaBitBoardPosition* positions, const HashKey128b* hashes, const uint64* weights,
    const uint64* d_child_offsets, uint64 count, uint32 prefix_bits, uint32 bucket,
    HexaBitBoardPosition* d_child_positions, HashKey128b* d_child_hashes, OwnerValue* d_child_values);

// Sorts the n keys in place carrying their values, and merges runs of equal keys into
// d_unique_hashes and d_unique_values; returns the number of runs.
uint64 MergeOwnerKeys(HashKey128b* keys, OwnerValue* values, uint64 n, HashKey128b* d_unique_hashes,
                      OwnerValue* d_unique_values);

// Merges the raw frontier into owners. The raw hashes are sorted in place; the positions are
// not touched. With count 0 the owner positions and weights are null.
void OwnerSplitFrontier(const HexaBitBoardPosition* positions, HashKey128b* hashes, uint64 count, int32 threads,
                        HexaBitBoardPosition** owner_positions, HashKey128b** owner_hashes, uint64** owner_weights,
                        uint64* owner_count, double* seconds);

// Number of children the next band over these owners would have.
void CountOwnerBandChildren(const HexaBitBoardPosition* positions, uint64 count, int32 threads,
                            uint64* raw_child_count, double* seconds);

// Expands the owner frontier by one ply, children inheriting their owner's weight, and
// merges the children into the next owner frontier (all null when there are none).
void ExpandOwnerBand(const HexaBitBoardPosition* positions, const HashKey128b* hashes, const uint64* weights,
                     uint64 count, int32 threads, HexaBitBoardPosition** next_positions, HashKey128b** next_hashes,
                     uint64** next_weights, uint64* raw_child_count, uint64* next_count, double* seconds);
