// Persistent solve kernels and their launchers. Every thread of a modest grid takes the
// next unsolved frontier position from the shared counter d_next until the frontier is
// exhausted, so subtrees of very different sizes balance across the device.
#include "solver/solve_kernels.h"

#include "pipeline/kernel_resources.h"
#include "solver/dfs.cuh"

#include <type_traits>

namespace {

enum class FrontierKind { Plain, Hashed, Weighted };

constexpr uint32 kRuntimeDepth = 0xFFFFFFFFu;

// The work loop shared by all 36 kernels. N is the compile-time depth (0 to 10) or
// kRuntimeDepth, in which case `depth` holds it.
template <FrontierKind K, uint32 N>
__device__ inline void SolveWorkLoop(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                     const uint64* weights, uint64 count, uint32 depth, FastTtEntry* d_tt,
                                     uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                                     uint64* d_total, uint64* d_next, FastDeviceMetrics* d_metrics) {
    for (uint64 idx = atomicAdd(d_next, 1ull); idx < count; idx = atomicAdd(d_next, 1ull)) {
        uint64 n = 1;
        if constexpr (N == 1) {
            n = FastPerftDfsStatic<1>(positions[idx], HashKey128b{0, 0}, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                                      tt_lockless, d_metrics);
        } else if constexpr (N != 0) {
            const HexaBitBoardPosition position = positions[idx];
            HashKey128b key;
            if constexpr (K == FrontierKind::Plain) {
                key = MoveGeneratorBitboard::computeZobristKey128b(&position);
            } else {
                key = hashes[idx];
            }
            if constexpr (N == kRuntimeDepth) {
                n = FastPerftDfs(position, key, depth, d_tt, tt_mask, tt_min_depth, tt_bank_mod, tt_lockless,
                                 d_metrics);
            } else {
                n = FastPerftDfsStatic<N>(position, key, d_tt, tt_mask, tt_min_depth, tt_bank_mod, tt_lockless,
                                          d_metrics);
            }
        }
        if constexpr (K == FrontierKind::Weighted) n *= weights[idx];
        atomicAdd(d_total, n);
        if (d_metrics) FastMetricAdd(&d_metrics->tasks, 1);
    }
}

// Calls f(std::integral_constant<uint32, depth>) for a depth of 0 to 10.
template <uint32 N = 0, typename F>
void WithStaticDepth(uint32 depth, F&& f) {
    if constexpr (N <= kMaxStaticSolveDepth) {
        if (depth == N) {
            f(std::integral_constant<uint32, N>{});
        } else {
            WithStaticDepth<N + 1>(depth, f);
        }
    }
}

}  // namespace

template <uint32 N>
__global__ void FastSolveKernelStatic(const HexaBitBoardPosition* positions, uint64 count, FastTtEntry* d_tt,
                                      uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                                      uint64* d_total, uint64* d_next, FastDeviceMetrics* d_metrics) {
    SolveWorkLoop<FrontierKind::Plain, N>(positions, nullptr, nullptr, count, N, d_tt, tt_mask, tt_min_depth,
                                          tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
}

template <uint32 N>
__global__ void FastSolveKernelStaticHashed(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                            uint64 count, FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth,
                                            uint32 tt_bank_mod, bool tt_lockless, uint64* d_total, uint64* d_next,
                                            FastDeviceMetrics* d_metrics) {
    SolveWorkLoop<FrontierKind::Hashed, N>(positions, hashes, nullptr, count, N, d_tt, tt_mask, tt_min_depth,
                                           tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
}

template <uint32 N>
__global__ void FastSolveKernelStaticWeightedHashed(const HexaBitBoardPosition* positions,
                                                    const HashKey128b* hashes, const uint64* weights, uint64 count,
                                                    FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth,
                                                    uint32 tt_bank_mod, bool tt_lockless, uint64* d_total,
                                                    uint64* d_next, FastDeviceMetrics* d_metrics) {
    SolveWorkLoop<FrontierKind::Weighted, N>(positions, hashes, weights, count, N, d_tt, tt_mask, tt_min_depth,
                                             tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
}

__global__ void FastSolveKernel(const HexaBitBoardPosition* positions, uint64 count, uint32 depth, FastTtEntry* d_tt,
                                uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                                uint64* d_total, uint64* d_next, FastDeviceMetrics* d_metrics) {
    SolveWorkLoop<FrontierKind::Plain, kRuntimeDepth>(positions, nullptr, nullptr, count, depth, d_tt, tt_mask,
                                                      tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next,
                                                      d_metrics);
}

__global__ void FastSolveKernelHashed(const HexaBitBoardPosition* positions, const HashKey128b* hashes, uint64 count,
                                      uint32 depth, FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth,
                                      uint32 tt_bank_mod, bool tt_lockless, uint64* d_total, uint64* d_next,
                                      FastDeviceMetrics* d_metrics) {
    SolveWorkLoop<FrontierKind::Hashed, kRuntimeDepth>(positions, hashes, nullptr, count, depth, d_tt, tt_mask,
                                                       tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next,
                                                       d_metrics);
}

__global__ void FastSolveKernelWeightedHashed(const HexaBitBoardPosition* positions, const HashKey128b* hashes,
                                              const uint64* weights, uint64 count, uint32 depth, FastTtEntry* d_tt,
                                              uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                                              bool tt_lockless, uint64* d_total, uint64* d_next,
                                              FastDeviceMetrics* d_metrics) {
    SolveWorkLoop<FrontierKind::Weighted, kRuntimeDepth>(positions, hashes, weights, count, depth, d_tt, tt_mask,
                                                         tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next,
                                                         d_metrics);
}

void LaunchSolveStatic(uint32 depth, int32 blocks, int32 threads, const HexaBitBoardPosition* positions, uint64 count,
                       FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless,
                       uint64* d_total, uint64* d_next, FastDeviceMetrics* d_metrics) {
    const dim3 grid(static_cast<uint32>(blocks)), block(static_cast<uint32>(threads));
    if (depth > kMaxStaticSolveDepth) {
        LaunchKernel(FastSolveKernel, grid, block, positions, count, depth, d_tt, tt_mask, tt_min_depth, tt_bank_mod,
                     tt_lockless, d_total, d_next, d_metrics);
        return;
    }
    WithStaticDepth(depth, [&](auto n) {
        LaunchKernel(FastSolveKernelStatic<decltype(n)::value>, grid, block, positions, count, d_tt, tt_mask,
                     tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
    });
}

void LaunchSolveStaticHashed(uint32 depth, int32 blocks, int32 threads, const HexaBitBoardPosition* positions,
                             const HashKey128b* hashes, uint64 count, FastTtEntry* d_tt, uint64 tt_mask,
                             uint32 tt_min_depth, uint32 tt_bank_mod, bool tt_lockless, uint64* d_total,
                             uint64* d_next, FastDeviceMetrics* d_metrics) {
    const dim3 grid(static_cast<uint32>(blocks)), block(static_cast<uint32>(threads));
    if (depth > kMaxStaticSolveDepth) {
        LaunchKernel(FastSolveKernelHashed, grid, block, positions, hashes, count, depth, d_tt, tt_mask,
                     tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
        return;
    }
    WithStaticDepth(depth, [&](auto n) {
        LaunchKernel(FastSolveKernelStaticHashed<decltype(n)::value>, grid, block, positions, hashes, count, d_tt,
                     tt_mask, tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
    });
}

void LaunchSolveStaticWeightedHashed(uint32 depth, int32 blocks, int32 threads, const HexaBitBoardPosition* positions,
                                     const HashKey128b* hashes, const uint64* weights, uint64 count,
                                     FastTtEntry* d_tt, uint64 tt_mask, uint32 tt_min_depth, uint32 tt_bank_mod,
                                     bool tt_lockless, uint64* d_total, uint64* d_next,
                                     FastDeviceMetrics* d_metrics) {
    const dim3 grid(static_cast<uint32>(blocks)), block(static_cast<uint32>(threads));
    if (depth > kMaxStaticSolveDepth) {
        LaunchKernel(FastSolveKernelWeightedHashed, grid, block, positions, hashes, weights, count, depth, d_tt,
                     tt_mask, tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next, d_metrics);
        return;
    }
    WithStaticDepth(depth, [&](auto n) {
        LaunchKernel(FastSolveKernelStaticWeightedHashed<decltype(n)::value>, grid, block, positions, hashes,
                     weights, count, d_tt, tt_mask, tt_min_depth, tt_bank_mod, tt_lockless, d_total, d_next,
                     d_metrics);
    });
}

namespace {
template <uint32 N = 0>
void AddFixedDepthSolveKernels(std::vector<const void*>* kernels) {
    if constexpr (N <= kMaxStaticSolveDepth) {
        kernels->push_back(reinterpret_cast<const void*>(FastSolveKernelStatic<N>));
        kernels->push_back(reinterpret_cast<const void*>(FastSolveKernelStaticHashed<N>));
        kernels->push_back(reinterpret_cast<const void*>(FastSolveKernelStaticWeightedHashed<N>));
        AddFixedDepthSolveKernels<N + 1>(kernels);
    }
}
}  // namespace

std::vector<const void*> FixedDepthSolveKernels() {
    std::vector<const void*> kernels;
    AddFixedDepthSolveKernels(&kernels);
    return kernels;
}

std::vector<const void*> RuntimeDepthSolveKernels() {
    return {reinterpret_cast<const void*>(FastSolveKernel), reinterpret_cast<const void*>(FastSolveKernelHashed),
            reinterpret_cast<const void*>(FastSolveKernelWeightedHashed)};
}
