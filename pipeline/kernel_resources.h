// What the program's kernels need of the device, as cudaFuncGetAttributes reports it: the
// local memory (stack) of a thread and the block size they can launch.
#pragma once

#include "core/chess.h"

#include <vector>

struct KernelResources {
    // The largest local size of every kernel but the runtime-depth solve kernels: the
    // depth-templated solve kernels of every depth and the expansion, merge and prefix
    // kernels.
    uint64 fixed_local_bytes = 0;
    // The largest local size of the runtime-depth solve kernels. Their search recurses once a
    // ply; up to sm_90 the local size covers the kernel's own frame and one level of the
    // recursion, so it bounds the frame a level from above, but from sm_100 on it leaves the
    // recursion's frames out (start-up's kRuntimeDepthLevelMinBytes stands in for them).
    uint64 runtime_local_bytes = 0;
    // The least maxThreadsPerBlock of the kernels launched with --threads threads a block
    // (every kernel of the program).
    int32 max_block_threads = 0;
};

// Host addresses of the solve kernels, for cudaFuncGetAttributes: every depth-templated
// kernel (depths 0 to 10 of the three frontier kinds), and the three runtime-depth ones
// (defined with the kernels, solver/solve_kernels.cu).
std::vector<const void*> FixedDepthSolveKernels();
std::vector<const void*> RuntimeDepthSolveKernels();

// Queries every kernel of the program; a failed query raises a runtime error (CUDA_CHECK).
KernelResources QueryKernelResources();
