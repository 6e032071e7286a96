// Launch shape of the item kernels: one thread per item, `threads` threads per block.
#pragma once

#include "core/chess.h"

// This thread's item index, 64 bits wide; a thread past the item count returns at once.
__device__ __forceinline__ uint64 ItemIndex() {
    return static_cast<uint64>(blockIdx.x) * blockDim.x + threadIdx.x;
}

// ceil(items / threads) blocks, the 64-bit quotient truncated to the grid's x dimension.
inline dim3 ItemGrid(uint64 items, int32 threads) {
    const uint64 perBlock = static_cast<uint64>(threads);
    return dim3(static_cast<uint32>((items + perBlock - 1) / perBlock));
}
