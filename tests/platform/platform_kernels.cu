// Test kernels of the CUDA stand-in.
#include "tests/platform/platform_kernels.h"

#include <chrono>
#include <functional>
#include <thread>

__device__ u64 gTestTable[kTestTableSize];
__device__ u64 gTestScalar;
u64 hostTestTable[kTestTableSize];

namespace {
void SpinFor(u64 ns) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    while (std::chrono::steady_clock::now() < end) {
    }
}
}  // namespace

__global__ void MarkEveryIndexKernel(u64* marks, u64 total, dim3 grid, dim3 block, LaunchProbe* probe) {
    const bool dims_ok = blockDim.x == block.x && blockDim.y == block.y && blockDim.z == block.z &&
                         gridDim.x == grid.x && gridDim.y == grid.y && gridDim.z == grid.z;
    const bool idx_ok = threadIdx.x < blockDim.x && threadIdx.y < blockDim.y && threadIdx.z < blockDim.z &&
                        blockIdx.x < gridDim.x && blockIdx.y < gridDim.y && blockIdx.z < gridDim.z;
    const u64 block_linear = (u64(blockIdx.z) * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    const u64 thread_linear = (u64(threadIdx.z) * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    const u64 id = block_linear * (u64(blockDim.x) * blockDim.y * blockDim.z) + thread_linear;
    if (!dims_ok || !idx_ok || id >= total) {
        atomicAdd(&probe->bad_index, 1ull);
        return;
    }
    if (!hostcuda::OnDevice()) atomicAdd(&probe->host_threads, 1ull);
    atomicAdd(&marks[id], 1ull);
}

__global__ void SetFlagKernel(u64* ran) { *ran = 1; }

__global__ void CountThreadsKernel(u64* count) { atomicAdd(count, 1ull); }

__global__ void ReadThroughKernel(u64* ran, const u64* p) {
    *ran = 1;
    if (p) (void)*static_cast<const volatile u64*>(p);
}

__global__ void ReadThroughVoidKernel(u64* ran, const void* p) {
    *ran = 1;
    if (p) (void)*static_cast<const volatile u64*>(p);
}

namespace {
// The launch tests run these kernels with blocks of up to 1024 threads: on a GPU they take
// a few registers each, far below the build's cap the stand-in assumes for every kernel.
const bool kSmallKernels = [] {
    hostcuda::SetKernelRegisters(MarkEveryIndexKernel, 32);
    return true;
}();
}  // namespace

__global__ void PersistentSumKernel(const u64* values, u64 count, u64* next, u64* sum, u64* visits, u64* owners,
                                    u64 spin_ns) {
    const u64 me = std::hash<std::thread::id>()(std::this_thread::get_id());
    for (u64 i = atomicAdd(next, 1ull); i < count; i = atomicAdd(next, 1ull)) {
        if (spin_ns) SpinFor(spin_ns);
        atomicAdd(sum, __ldg(&values[i]));
        atomicAdd(&visits[i], 1ull);
        owners[i] = me;
    }
}

__global__ void AtomicAddKernel(u64* counter, u64 iterations) {
    const u64 t = u64(blockIdx.x) * blockDim.x + threadIdx.x;
    for (u64 k = 0; k < iterations; ++k) atomicAdd(counter, t + 1);
}

__global__ void SpinLockKernel(u64* lock, u64* words, u64 iterations) {
    volatile u64* w = words;
    for (u64 k = 0; k < iterations; ++k) {
        while (atomicCAS(lock, 0ull, 1ull) != 0ull) {
        }
        const u64 a = w[0];
        const u64 b = w[1];
        w[0] = a + 1;
        w[1] = b + 2;
        __threadfence();
        atomicExch(lock, 0ull);
    }
}

__global__ void ExchangeKernel(u64* slot, u64* got, u64 iterations) {
    const u64 t = u64(blockIdx.x) * blockDim.x + threadIdx.x;
    for (u64 k = 0; k < iterations; ++k) got[t * iterations + k] = atomicExch(slot, t * iterations + k);
}

__global__ void ReadTestTableKernel(u64* out) {
    for (int i = 0; i < kTestTableSize; ++i) out[i] = __ldg(&gTestTable[i]);
    out[kTestTableSize] = gTestScalar;
}

__global__ void WriteTestTableKernel(u64 base) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < kTestTableSize) gTestTable[i] = base + i;
}

__global__ void SpinKernel(u64 ns) { SpinFor(ns); }

u64& ConversionCount() {
    static u64 count = 0;
    return count;
}

Converted::Converted(Source s) : value(s.value) { ++ConversionCount(); }

__global__ void ConvertedArgsKernel(Converted c, unsigned char narrow, u64* out) {
    out[blockIdx.x * blockDim.x + threadIdx.x] = c.value + narrow;
}
