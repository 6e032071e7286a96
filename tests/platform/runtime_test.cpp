// Runtime calls of the stand-in: device queries, accounted memory, copies and clears,
// failure injection (HOSTCUDA_FAIL), sticky errors and cudaDeviceReset.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/platform_kernels.h"
#include "tests/platform/test_util.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

using Device = StandInTest;

TEST_F(Device, PassesTheProgramsStartupChecks) {
    // 3 workers and 400 MiB: the workers become the reported multiprocessor count and the MiB the
    // reported global memory.
    Configure({{"HOSTCUDA_WORKERS", "3"}, {"HOSTCUDA_DEVICE_MEMORY_MIB", "400"}});
    int runtime = 0, driver = 0, count = 0;
    EXPECT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
    EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    // Runtime, driver and the compile-time CUDART_VERSION must all report the same version.
    EXPECT_EQ(runtime, 13020);
    EXPECT_EQ(driver, 13020);
    EXPECT_EQ(CUDART_VERSION, 13020);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    cudaDeviceProp prop;
    // Zeroing prop first means every checked field was written by the query.
    std::memset(&prop, 0, sizeof prop);
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_STREQ(prop.name, "Host CUDA stand-in");
    EXPECT_GE(prop.major * 10 + prop.minor, 70);
    EXPECT_EQ(prop.canMapHostMemory, 1);
    EXPECT_EQ(prop.multiProcessorCount, 3);
    EXPECT_EQ(prop.totalGlobalMem, 400 * kMiB);
    EXPECT_EQ(prop.maxThreadsPerMultiProcessor, 1536) << "as a cc 8.6 multiprocessor";
    EXPECT_EQ(prop.regsPerBlock, 65536);
    EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
    // Device 1 does not exist: the query fails and leaves the error pending for cudaGetLastError.
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    // cudaDeviceMapHost is accepted; two scheduling flags at once, or a flag outside the known
    // set, are invalid values.
    EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceMapHost), cudaSuccess);
    EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetDeviceFlags(0x100), cudaErrorInvalidValue);

    size_t stack = 0;
    EXPECT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 1024u);
    // 65,536 bytes for each of 1536 threads on 3 multiprocessors is 288 MiB, within the 400 MiB
    // configured, so the limit is accepted.
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 65536), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 65536u);
    // An unknown limit kind is an invalid value.
    EXPECT_EQ(cudaDeviceSetLimit(static_cast<cudaLimit>(99), 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Clears the errors the refused calls left pending.
    cudaGetLastError();
}

// A plain TEST without the fixture, as it makes no device call: texts and names follow the
// platform's, and the enum values are checked against the platform's numbering.
TEST(Errors, TextsAndNamesAreThePlatforms) {
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidValue), "invalid argument");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorNoDevice), "no CUDA-capable device is detected");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorLaunchFailure), "unspecified launch failure");
    // A number that is no error code gets the generic text rather than failing.
    EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidResourceHandle), "cudaErrorInvalidResourceHandle");
    EXPECT_EQ(cudaErrorInvalidConfiguration, 9);
    EXPECT_EQ(cudaErrorInvalidSymbol, 13);
    EXPECT_EQ(cudaErrorInvalidMemcpyDirection, 21);
    EXPECT_EQ(cudaErrorInsufficientDriver, 35);
    EXPECT_EQ(cudaErrorInvalidDevice, 101);
    EXPECT_EQ(cudaErrorInvalidResourceHandle, 400);
    EXPECT_EQ(cudaErrorIllegalAddress, 700);
    EXPECT_EQ(cudaErrorLaunchFailure, 719);
    EXPECT_EQ(cudaErrorNotSupported, 801);
    EXPECT_EQ(cudaErrorUnknown, 999);
}

using Memory = StandInTest;

TEST_F(Memory, AllocationsAreCountedAgainstTheDeviceSize) {
    // A 64 MiB device: all of it is free before any allocation.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "64"}});
    size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, 64 * kMiB);
    EXPECT_EQ(free, total);

    void* big = nullptr;
    void* small = nullptr;
    ASSERT_EQ(cudaMalloc(&big, 40 * kMiB), cudaSuccess);
    // 100 bytes are charged as 256 and placed on a 256-byte boundary.
    ASSERT_EQ(cudaMalloc(&small, 100), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 256, 0u);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, 24 * kMiB - 256) << "each allocation counts its size rounded up to 256 bytes";

    // too_much starts non-null so the test sees the failed allocation write null into it.
    void* too_much = &free;
    // 24 MiB is 256 bytes more than the 24 MiB - 256 left.
    EXPECT_EQ(cudaMalloc(&too_much, 24 * kMiB), cudaErrorMemoryAllocation);
    EXPECT_EQ(too_much, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    void* rest = nullptr;
    // The exact remainder fits, after which even 1 byte, charged as 256, does not.
    ASSERT_EQ(cudaMalloc(&rest, 24 * kMiB - 256), cudaSuccess) << "exactly the free bytes fit";
    void* one = nullptr;
    EXPECT_EQ(cudaMalloc(&one, 1), cudaErrorMemoryAllocation);
    // Clears the pending out-of-memory error.
    cudaGetLastError();
    EXPECT_EQ(cudaFree(rest), cudaSuccess);
    EXPECT_EQ(cudaFree(big), cudaSuccess);
    EXPECT_EQ(cudaFree(small), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, total);

    void* zero = &free;
    // A zero-byte allocation succeeds with a null pointer, and freeing null succeeds.
    EXPECT_EQ(cudaMalloc(&zero, 0), cudaSuccess);
    EXPECT_EQ(zero, nullptr);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);

    // Within the accounting but more than the host can map (1 PiB): refused, not crashed.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "1099511627776"}});
    void* huge = nullptr;
    EXPECT_EQ(cudaMalloc(&huge, size_t{1} << 50), cudaErrorMemoryAllocation);
    // A size near the size_t maximum would pass that maximum once rounded up to 256 bytes; it too
    // must be refused.
    EXPECT_EQ(cudaMalloc(&huge, ~size_t{0} - 100), cudaErrorMemoryAllocation);
    cudaGetLastError();
}

// Only a pointer returned by cudaMalloc and not yet freed is accepted: a host address, an interior
// pointer and a second free are each invalid values, and the last refusal stays pending.
TEST_F(Memory, FreeRefusesWhatItDidNotAllocate) {
    u64 host_word = 0;
    u64* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    EXPECT_EQ(cudaFree(&host_word), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(p + 1), cudaErrorInvalidValue) << "interior pointer";
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue) << "double free";
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(Memory, CopiesCheckDevicePointersAndDirections) {
    const size_t n = 1000;
    std::vector<u64> host(n), back(n, 0);
    // Every word gets a different value, so a copy that shifts or drops words shows in the
    // comparison.
    for (size_t i = 0; i < n; ++i) host[i] = i * 0x9E3779B97F4A7C15ull;
    u64* a = nullptr;
    u64* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, n * sizeof(u64)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, n * sizeof(u64)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(a, host.data(), n * sizeof(u64), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(b, a, n * sizeof(u64), cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), b, n * sizeof(u64), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, host);
    std::vector<u64> deflt(n, 0);
    // cudaMemcpyDefault takes the direction from the pointers: here device to host.
    ASSERT_EQ(cudaMemcpy(deflt.data(), a, n * sizeof(u64), cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(deflt, host);

    // Past the end of the allocation, into host memory, a bad direction: refused, untouched.
    EXPECT_EQ(cudaMemcpy(a + n - 1, host.data(), 2 * sizeof(u64), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // a + n - 1 with 2 words reaches one word past the allocation's end; starting at b + 1, n
    // words also run one word past.
    EXPECT_EQ(cudaMemcpy(back.data(), b + 1, n * sizeof(u64), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    // deflt is host memory named as the destination of a host-to-device copy.
    EXPECT_EQ(cudaMemcpy(deflt.data(), host.data(), 8, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // A device-to-device copy whose source is host memory.
    EXPECT_EQ(cudaMemcpy(a, deflt.data(), 8, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
    // 7 is no cudaMemcpyKind value, so the direction itself is rejected, with its own error.
    EXPECT_EQ(cudaMemcpy(a, host.data(), 8, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
    // a + n is the allocation's end; the next memset targets host memory.
    EXPECT_EQ(cudaMemset(a + n, 0, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(deflt.data(), 0, 8), cudaErrorInvalidValue);
    // A zero-byte copy succeeds, and the next read shows that a success does not clear the pending
    // error of the refusals.
    EXPECT_EQ(cudaMemcpy(a, host.data(), 0, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    // After cudaFree, a's address is no longer device memory.
    EXPECT_EQ(cudaMemcpy(back.data(), a, 8, cudaMemcpyDeviceToHost), cudaErrorInvalidValue) << "freed";
    cudaGetLastError();
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

// Small allocations arrive filled with 0xA5; large ones read as zero; a large zero memset
// discards whole pages and still clears exactly the range asked for.
TEST_F(Memory, MemsetClearsExactlyItsRange) {
    unsigned char* small = nullptr;
    ASSERT_EQ(cudaMalloc(&small, 4096), cudaSuccess);
    std::vector<unsigned char> s(4096);
    // Reads the new 4096 bytes back before any write; both ends carry the fill pattern.
    ASSERT_EQ(cudaMemcpy(s.data(), small, s.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(s[0], 0xA5);
    EXPECT_EQ(s[4095], 0xA5);
    EXPECT_EQ(cudaFree(small), cudaSuccess);

    // 8 MiB + 123 bytes is not a whole number of pages, and lo = 4093 and hi = n - 5 lie inside
    // pages, so the zero clear has partial pages at both ends.
    const size_t n = 8 * kMiB + 123;
    unsigned char* big = nullptr;
    ASSERT_EQ(cudaMalloc(&big, n), cudaSuccess);
    // Every byte is set to 0xFF first so cleared and uncleared bytes differ.
    ASSERT_EQ(cudaMemset(big, 0xFF, n), cudaSuccess);
    const size_t lo = 4093, hi = n - 5;
    ASSERT_EQ(cudaMemset(big + lo, 0, hi - lo), cudaSuccess);
    std::vector<unsigned char> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), big, n, cudaMemcpyDeviceToHost), cudaSuccess);
    size_t wrong = 0;
    // Each byte must be 0 inside [lo, hi) and still 0xFF outside it.
    for (size_t i = 0; i < n; ++i) wrong += h[i] != ((i >= lo && i < hi) ? 0 : 0xFF);
    EXPECT_EQ(wrong, 0u);
    // A 3-byte memset at the start writes bytes 0 to 2 and leaves byte 3 at 0xFF.
    ASSERT_EQ(cudaMemset(big, 7, 3), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(h.data(), big, 4, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h[0], 7);
    EXPECT_EQ(h[3], 0xFF);
    EXPECT_EQ(cudaFree(big), cudaSuccess);
}

// The default pool of device 0 is a non-null handle that can be trimmed; device 1 has none.
TEST_F(Memory, DefaultPoolCanBeTrimmed) {
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
    EXPECT_NE(pool, nullptr);
    EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetDefaultMemPool(&pool, 1), cudaErrorInvalidDevice);
    cudaGetLastError();
}

// The stack limit reserves local memory for every thread that can be resident: the limit
// rounded up to 16 bytes x 1536 threads x one multiprocessor per worker, counted against
// the device as cudaMemGetInfo shows; a new limit replaces the old reservation, and one that
// does not fit is refused and leaves the old one.
TEST_F(Memory, StackLimitReservesLocalMemoryForEveryResidentThread) {
    // Each row configures workers and device size, sets one stack limit, and checks the result,
    // the limit afterwards and the bytes in use.
    const struct {
        const char* workers;
        const char* device_mib;
        size_t stack;
        cudaError_t result;
        size_t limit_after;
        size_t reserved_after;
    } cases[] = {
        {"1", "1024", 65536, cudaSuccess, 65536, 96 * kMiB},
        {"3", "1024", 65536, cudaSuccess, 65536, 288 * kMiB},
        {"8", "1024", 65536, cudaSuccess, 65536, 768 * kMiB},
        {"8", "767", 65536, cudaErrorMemoryAllocation, 1024, 0},
        {"2", "1024", 1000, cudaSuccess, 1008, 1008 * 1536 * 2},
        {"2", "1024", 1024, cudaSuccess, 1024, 3 * kMiB},
    };
    // 65,536 bytes x 1536 threads is 96 MiB a worker, so 1, 3 and 8 workers reserve 96, 288 and
    // 768 MiB; 768 MiB does not fit in 767, so the limit stays at the uncharged default of 1024.
    // 1000 rounds up to 1008. Setting 1024 explicitly is charged, 1024 x 1536 x 2 = 3 MiB, though
    // the default of the same size is not.
    for (const auto& c : cases) {
        Configure({{"HOSTCUDA_WORKERS", c.workers}, {"HOSTCUDA_DEVICE_MEMORY_MIB", c.device_mib}});
        const std::string where = std::string(c.workers) + " workers, " + c.device_mib + " MiB, stack " +
                                  std::to_string(c.stack);
        EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, c.stack), c.result) << where;
        // Clears a refused row's pending error before the next row.
        cudaGetLastError();
        size_t limit = 0, free = 0, total = 0;
        EXPECT_EQ(cudaDeviceGetLimit(&limit, cudaLimitStackSize), cudaSuccess);
        EXPECT_EQ(limit, c.limit_after) << where;
        ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
        // total - free is only the reservation, as the rows allocate nothing.
        EXPECT_EQ(total - free, c.reserved_after) << where;
    }

    // Allocations and the reservation share the device; a smaller limit gives memory back.
    Configure({{"HOSTCUDA_WORKERS", "2"}, {"HOSTCUDA_DEVICE_MEMORY_MIB", "256"}});
    // 2 workers and 256 MiB: 65,536 reserves 192 MiB and leaves 64 MiB for allocations, so 65 MiB
    // is refused and 64 MiB fits exactly.
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 65536), cudaSuccess);  // 192 MiB
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 65 * kMiB), cudaErrorMemoryAllocation);
    cudaGetLastError();
    ASSERT_EQ(cudaMalloc(&p, 64 * kMiB), cudaSuccess);
    // 65,552 bytes would need 192 MiB + 48 KiB on a full device, so it is refused and the 192 MiB
    // reservation stays.
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 65536 + 16), cudaErrorMemoryAllocation);
    cudaGetLastError();
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 32768), cudaSuccess);  // 96 MiB
    size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    // 32,768 reserves 96 MiB, so 256 - 64 - 96 leaves 96 MiB free.
    EXPECT_EQ(free, 96 * kMiB);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, total) << "the reset restores the default limit, which the stand-in does not charge";
}

// HOSTCUDA_MULTIPROCESSORS is the multiprocessor count the device reports and the stack
// limit charges, whatever the worker count; without it the workers are the multiprocessors.
TEST_F(Memory, MultiprocessorsAreReportedAndChargedApartFromTheWorkers) {
    // The cases pair workers with an unset, a larger, a smaller and a space-padded multiprocessor
    // setting; the reported count and the charge follow that setting, the worker count follows the
    // workers.
    const struct {
        const char* workers;
        const char* multiprocessors;  // null: not set
        int reported;
    } cases[] = {
        {"3", nullptr, 3},
        {"3", "82", 82},
        {"2", "1", 1},
        {"5", " 46 ", 46},
    };
    for (const auto& c : cases) {
        Configure({{"HOSTCUDA_WORKERS", c.workers},
                   {"HOSTCUDA_MULTIPROCESSORS", c.multiprocessors},
                   {"HOSTCUDA_DEVICE_MEMORY_MIB", "2048"}});
        const std::string where = std::string(c.workers) + " workers, multiprocessors " +
                                  (c.multiprocessors ? c.multiprocessors : "unset");
        cudaDeviceProp prop{};
        ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
        EXPECT_EQ(prop.multiProcessorCount, c.reported) << where;
        // WorkerCount still follows HOSTCUDA_WORKERS when the multiprocessor count differs.
        EXPECT_EQ(hostcuda::detail::WorkerCount(), std::atoi(c.workers)) << where;
        ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 4096), cudaSuccess) << where;
        size_t free = 0, total = 0;
        ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
        // 4096 bytes x 1536 threads is 6 MiB a multiprocessor: 82 reported gives 492 MiB, within
        // the 2048 MiB configured.
        EXPECT_EQ(total - free, size_t{4096} * 1536 * size_t(c.reported)) << where;
    }
}

TEST_F(Memory, DeviceResetReleasesEverything) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "32"}, {"HOSTCUDA_WORKERS", "1"}});
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 20 * kMiB), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 1000), cudaSuccess);
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    // 4096 x 1536 x 1 is 6 MiB; with 20 MiB and 1000 bytes (charged 1024) allocated, 6 MiB - 1024
    // is left, so another 20 MiB fails.
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 4096), cudaSuccess);  // reserves 6 MiB
    void* c = nullptr;
    EXPECT_EQ(cudaMalloc(&c, 20 * kMiB), cudaErrorMemoryAllocation);  // leaves a pending error

    // The reset must release the allocations, the event, the limit's reservation and the pending
    // error, as the checks after it show.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reset clears the pending error";
    size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, total);
    // a's address belonged to a released allocation, so freeing it again is refused.
    EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue) << "released by the reset";
    EXPECT_EQ(cudaEventRecord(e, 0), cudaErrorInvalidResourceHandle) << "destroyed by the reset";
    size_t stack = 0;
    EXPECT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 1024u);
    // 30 MiB fits only if the earlier 26 MiB and more is no longer charged.
    ASSERT_EQ(cudaMalloc(&c, 30 * kMiB), cudaSuccess);
    EXPECT_EQ(cudaFree(c), cudaSuccess);
    cudaGetLastError();
}

using FailureInjection = StandInTest;

TEST_F(FailureInjection, TheNthCallOfAKindFails) {
    // Each entry is call:N with an optional error given by name or number; the Nth call of that
    // kind fails with it, or with the call's own default error, and the calls after it work again.
    // A space after a comma is accepted.
    Configure({{"HOSTCUDA_FAIL", "cudaMalloc:3, cudaMemcpy:2:cudaErrorUnknown,cudaEventRecord:1:400,"
                                 "ExclusiveSum:1,cudaMemGetInfo:1:2"}});
    void* p[4] = {};
    EXPECT_EQ(cudaMalloc(&p[0], 64), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[1], 64), cudaSuccess);
    // The third allocation fails, writes null and leaves a pending error; the fourth succeeds.
    EXPECT_EQ(cudaMalloc(&p[2], 64), cudaErrorMemoryAllocation);
    EXPECT_EQ(p[2], nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[3], 64), cudaSuccess);

    u64 h = 1;
    EXPECT_EQ(cudaMemcpy(p[0], &h, 8, cudaMemcpyHostToDevice), cudaSuccess);
    h = 2;
    // The second copy fails with the named error and writes nothing, so the device word stays 1.
    EXPECT_EQ(cudaMemcpy(p[0], &h, 8, cudaMemcpyHostToDevice), cudaErrorUnknown);
    EXPECT_EQ(cudaMemcpy(&h, p[0], 8, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h, 1u) << "the failed copy did nothing";

    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    // 400 is cudaErrorInvalidResourceHandle, as the Errors test checks.
    EXPECT_EQ(cudaEventRecord(e, 0), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(e, 0), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    size_t free = 0, total = 0;
    // The numeric error 2 comes back as cudaErrorMemoryAllocation.
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    cudaGetLastError();
    // p[2] is null after its failed allocation, and freeing null succeeds, so all four frees
    // succeed.
    for (void* q : p) EXPECT_EQ(cudaFree(q), cudaSuccess);
}

// An execution fault of a launch (injected here) is not seen by the launch's own
// cudaGetLastError nor by calls that do not wait for the device; the first call that
// synchronises reports it, and from then on it is sticky, as on the platform: every device
// call reports it until cudaDeviceReset. Kernels launched meanwhile do not run.
TEST_F(FailureInjection, LaunchFailureSurfacesAtTheNextSynchronisingCall) {
    // Each entry wraps one call that waits for the device; the loop checks that each of them
    // reports the pending fault.
    const struct {
        const char* name;
        cudaError_t (*sync)(u64* device);
    } syncs[] = {
        {"cudaDeviceSynchronize", [](u64*) { return cudaDeviceSynchronize(); }},
        {"cudaMemcpy", [](u64* d) {
             u64 h = 0;
             return cudaMemcpy(&h, d, 8, cudaMemcpyDeviceToHost);
         }},
        {"cudaMemcpyToSymbol", [](u64*) {
             const u64 h = 1;
             return cudaMemcpyToSymbol(gTestScalar, &h, 8);
         }},
        {"cudaEventSynchronize", [](u64*) {
             cudaEvent_t e = nullptr;
             cudaEventCreate(&e);
             cudaEventRecord(e, 0);
             return cudaEventSynchronize(e);
         }},
        {"cudaFree", [](u64*) {
             void* p = nullptr;
             cudaMalloc(&p, 8);
             return cudaFree(p);
         }},
    };
    for (const auto& sync : syncs) {
        // Each pass applies the launch:2 setting again before its three launches.
        Configure({{"HOSTCUDA_FAIL", "launch:2"}});
        DeviceArray<u64> ran(2);
        ran.Zero();
        LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        ran.Zero();
        LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "an execution fault is not the launch's error";
        LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr + 1);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        // Allocation, memset and the memory query do not wait for the device, so they still
        // succeed with the fault pending.
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 8), cudaSuccess) << sync.name;
        EXPECT_EQ(cudaMemset(ran.ptr, 0, 8), cudaSuccess) << sync.name;
        size_t free = 0, total = 0;
        EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess) << sync.name;

        // The first waiting call reports the fault; later reads, allocations and synchronises keep
        // reporting it.
        EXPECT_EQ(sync.sync(ran.ptr), cudaErrorLaunchFailure) << sync.name;
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << sync.name << ": sticky, not cleared by reading";
        EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorLaunchFailure) << sync.name;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << sync.name;
        EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "unspecified launch failure");

        // Only the reset clears the fault, and ran's memory goes with it.
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        ran.ptr = nullptr;  // released by the reset
    }
    // After the last pass a fresh launch runs and writes its flag.
    DeviceArray<u64> again(2);
    again.Zero();
    LaunchKernel(SetFlagKernel, dim3(1), dim3(1), again.ptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(again.Download()[0], 1u);
}

// While a fault is pending no later kernel runs. (The stand-in's device memory is the
// host's, so the test reads it without a call that would report the fault.)
TEST_F(FailureInjection, NoKernelRunsAfterAFault) {
    // launch:1 makes the first launch fault; the second must leave ran at 0 because no kernel runs
    // while a fault is pending.
    Configure({{"HOSTCUDA_FAIL", "launch:1"}});
    DeviceArray<u64> ran(1);
    ran.Zero();
    LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr);
    LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr);
    // Neither launch reports the fault itself.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(*ran.ptr, 0u) << "a kernel ran after the fault";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ran.ptr = nullptr;
}

TEST_F(FailureInjection, LaunchWithAConfigurationErrorIsNotSticky) {
    // The injected launch error is a configuration error: the launch reports it, reading clears it
    // and the kernel does not run; the separate cudaDeviceSynchronize:1 entry makes the first
    // synchronise fail.
    Configure({{"HOSTCUDA_FAIL", "launch:1:cudaErrorInvalidConfiguration,cudaDeviceSynchronize:1"}});
    DeviceArray<u64> ran(1);
    ran.Zero();
    LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(ran.Download()[0], 0u) << "the failed launch ran";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << "injected: a kernel fault seen at the sync";
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ran.ptr = nullptr;
}

// Entries without an error fail with each call's own default: no device, initialisation error, set
// on active process, out of memory, unknown; 35 gives cudaErrorInsufficientDriver.
TEST_F(FailureInjection, QueriesFailWithTheirOwnErrors) {
    Configure({{"HOSTCUDA_FAIL", "cudaGetDeviceCount:1,cudaRuntimeGetVersion:1,cudaSetDeviceFlags:1,"
                                 "cudaDeviceSetLimit:1,cudaDeviceReset:1,cudaGetDeviceProperties:1:35"}});
    int n = 0;
    EXPECT_EQ(cudaGetDeviceCount(&n), cudaErrorNoDevice);
    EXPECT_EQ(cudaRuntimeGetVersion(&n), cudaErrorInitializationError);
    EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceMapHost), cudaErrorSetOnActiveProcess);
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 65536), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaDeviceReset(), cudaErrorUnknown);
    cudaDeviceProp prop{};
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaErrorInsufficientDriver);
    // Only the first cudaGetDeviceCount fails; the second reports the one device.
    EXPECT_EQ(cudaGetDeviceCount(&n), cudaSuccess);
    EXPECT_EQ(n, 1);
    cudaGetLastError();
}

// A malformed setting is the user's to mend: its message and exit code 1, not an abort.
TEST(FailureInjectionDeathTest, MalformedSettingsEndTheProcessWithExitCodeOne) {
    // The threadsafe style runs each death statement in a re-executed child, so the setenv and the
    // exit there leave this process untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"HOSTCUDA_FAIL", "cudaMallocc:1", "HOSTCUDA_FAIL: 'cudaMallocc' is not a call of the stand-in"},
        {"HOSTCUDA_FAIL", "cudaMalloc:0", "N must be a whole number from 1"},
        {"HOSTCUDA_DEVICE_MEMORY_MIB", "lots", "HOSTCUDA_DEVICE_MEMORY_MIB='lots'"},
        {"HOSTCUDA_WORKERS", "0", "HOSTCUDA_WORKERS='0'"},
        {"HOSTCUDA_KERNEL_TIMEOUT", "on", "HOSTCUDA_KERNEL_TIMEOUT='on': expected 0 or 1"},
        {"HOSTCUDA_MULTIPROCESSORS", "0", "HOSTCUDA_MULTIPROCESSORS='0': expected a whole number from 1 to 4096"},
        {"HOSTCUDA_MULTIPROCESSORS", "4097", "HOSTCUDA_MULTIPROCESSORS='4097': expected a whole number from 1 to 4096"},
        {"HOSTCUDA_MULTIPROCESSORS", "82x", "HOSTCUDA_MULTIPROCESSORS='82x': expected a whole number from 1 to 4096"},
        {"HOSTCUDA_MULTIPROCESSORS", "", "HOSTCUDA_MULTIPROCESSORS='': expected a whole number from 1 to 4096"},
        {"HOSTCUDA_MULTIPROCESSORS", "-1", "HOSTCUDA_MULTIPROCESSORS='-1': expected a whole number from 1 to 4096"},
    };
    // EXPECT_EXIT requires exit code 1 and matches each message as a regular expression against
    // the child's stderr.
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                setenv(c.name, c.value, 1);
                hostcuda::ReloadConfigForTesting();
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.name << "=" << c.value;
    }
}

// The kernel run-time limit is reported as the setting says, 0 by default.
TEST(DeviceAttributes, KernelTimeoutFollowsTheSetting) {
    // Tries 1, 0 and unset; only a value starting with 1 is expected to report a timeout of 1.
    for (const char* value : {"1", "0", static_cast<const char*>(nullptr)}) {
        if (value) {
            setenv("HOSTCUDA_KERNEL_TIMEOUT", value, 1);
        } else {
            unsetenv("HOSTCUDA_KERNEL_TIMEOUT");
        }
        hostcuda::ReloadConfigForTesting();
        int timeout = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&timeout, cudaDevAttrKernelExecTimeout, 0), cudaSuccess);
        EXPECT_EQ(timeout, value && value[0] == '1' ? 1 : 0) << (value ? value : "unset");
        // Device 1 and a null output are refused for this attribute too.
        EXPECT_EQ(cudaDeviceGetAttribute(&timeout, cudaDevAttrKernelExecTimeout, 1), cudaErrorInvalidDevice);
        EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrKernelExecTimeout, 0), cudaErrorInvalidValue);
        cudaGetLastError();
    }
    // Unsets the variable and reloads so later tests see the default.
    unsetenv("HOSTCUDA_KERNEL_TIMEOUT");
    hostcuda::ReloadConfigForTesting();
}

// cudaFuncGetAttributes: a kernel the stand-in holds no model of has no local memory; the
// registers and block limit follow the register budget (see the Registers tests); the
// binary is cc 8.6's, like the device.
TEST_F(Device, FunctionAttributesOfAKernel) {
    cudaFuncAttributes attributes;
    // Filling with 0xFF makes each checked field prove the query wrote it.
    std::memset(&attributes, 0xFF, sizeof attributes);
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, CountThreadsKernel), cudaSuccess);
    EXPECT_EQ(attributes.localSizeBytes, 0u);
    EXPECT_EQ(attributes.sharedSizeBytes, 0u);
    // 128 registers a thread gives the 512-thread block limit of the Registers arithmetic.
    EXPECT_EQ(attributes.numRegs, 128);
    EXPECT_EQ(attributes.maxThreadsPerBlock, 512);
    EXPECT_EQ(attributes.ptxVersion, 86);
    EXPECT_EQ(attributes.binaryVersion, 86);
    EXPECT_EQ(attributes.maxDynamicSharedSizeBytes, 0);
    EXPECT_EQ(cudaFuncGetAttributes(nullptr, CountThreadsKernel), cudaErrorInvalidValue);
    // A null function is an invalid device function, and the error stays pending.
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, static_cast<const void*>(nullptr)), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
    // The second call fails with cudaErrorInvalidDeviceFunction; the first still succeeds.
    Configure({{"HOSTCUDA_FAIL", "cudaFuncGetAttributes:2"}});
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, CountThreadsKernel), cudaSuccess);
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, CountThreadsKernel), cudaErrorInvalidDeviceFunction);
    cudaGetLastError();
}

}  // namespace

namespace {

// Prints the process's OpenMP wait policy; run by OpenMpTeam.PassiveUnlessTheCallerChooses.
TEST(OpenMpTeam, DISABLED_PrintPolicy) {
    // Disabled so a normal run skips it; the next test runs it alone in a child with
    // --gtest_also_run_disabled_tests.
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("policy=%s\n", policy ? policy : "(unset)");
}

// Thrust's OpenMP team is passive in a process started without a wait policy (the stand-in
// sets it before OpenMP reads it); a policy the caller sets is kept.
TEST(OpenMpTeam, PassiveUnlessTheCallerChooses) {
    const struct {
        const char* env;
        const char* policy;
    } cases[] = {{"env -u OMP_WAIT_POLICY", "passive"}, {"env OMP_WAIT_POLICY=active", "active"}};
    for (const auto& c : cases) {
        // Re-runs this executable through /proc/<pid>/exe under env, either removing
        // OMP_WAIT_POLICY or setting it to active, filtered to the print test.
        const std::string command = std::string(c.env) +
                                    " /proc/" + std::to_string(getpid()) +
                                    "/exe --gtest_also_run_disabled_tests --gtest_filter=OpenMpTeam.DISABLED_PrintPolicy";
        std::FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buffer[4096];
        // Reads all of the child's output up to end of file before pclose.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        // pclose returns 0 only when the child exited with status 0, so a failing child shows its
        // output.
        EXPECT_EQ(pclose(p), 0) << out;
        // The policy line is searched with newlines on both sides, so only a whole line matches.
        EXPECT_NE(out.find(std::string("\npolicy=") + c.policy + "\n"), std::string::npos) << c.env << ": " << out;
    }
}

}  // namespace
