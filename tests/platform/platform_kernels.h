// Test kernels of the CUDA stand-in (platform_kernels.cu) and the device symbols they use.
#pragma once

#include "platform/brix_cuda.h"

typedef unsigned long long u64;

// Device tables for the symbol tests; hostTestTable is the host copy of gTestTable.
constexpr int kTestTableSize = 64;
extern __device__ u64 gTestTable[kTestTableSize];
extern __device__ u64 gTestScalar;
extern u64 hostTestTable[kTestTableSize];

// Per-launch observations written by the kernels (device memory).
struct LaunchProbe {
    u64 bad_index;     // threads whose index or dims disagree with the launch
    u64 host_threads;  // threads that ran with OnDevice() false
};

// Every thread adds 1 to marks[its global linear index].
__global__ void MarkEveryIndexKernel(u64* marks, u64 total, dim3 grid, dim3 block, LaunchProbe* probe);
// Sets *ran to 1.
__global__ void SetFlagKernel(u64* ran);
// Adds 1 to *count (the register tests set its register count).
__global__ void CountThreadsKernel(u64* count);
// Set *ran to 1 and read *p (a pointer the illegal-address tests choose).
__global__ void ReadThroughKernel(u64* ran, const u64* p);
__global__ void ReadThroughVoidKernel(u64* ran, const void* p);
// Persistent grid: threads pull items from *next until count; item i adds values[i]
// into *sum, 1 into visits[i] and the worker's identity into owners[i].
__global__ void PersistentSumKernel(const u64* values, u64 count, u64* next, u64* sum, u64* visits, u64* owners,
                                    u64 spin_ns);
// Every thread does `iterations` atomicAdd(counter, thread + 1).
__global__ void AtomicAddKernel(u64* counter, u64 iterations);
// Every thread does `iterations` increments of two plain words under a CAS spin lock.
__global__ void SpinLockKernel(u64* lock, u64* words, u64 iterations);
// Thread t exchanges the values t * iterations + k into *slot and records what it got.
__global__ void ExchangeKernel(u64* slot, u64* got, u64 iterations);
// Copies gTestTable and gTestScalar into out[0..kTestTableSize].
__global__ void ReadTestTableKernel(u64* out);
// Writes gTestTable[i] = base + i on the device.
__global__ void WriteTestTableKernel(u64 base);
// Busy-waits for ns nanoseconds (one thread).
__global__ void SpinKernel(u64 ns);

// Argument conversions: a Converted is made from a Source; each conversion is counted.
struct Source {
    u64 value;
};
struct Converted {
    u64 value;
    Converted(Source s);  // counts into ConversionCount()
};
u64& ConversionCount();
// out[thread] = c.value + narrow (c and narrow converted from the launch arguments).
__global__ void ConvertedArgsKernel(Converted c, unsigned char narrow, u64* out);
