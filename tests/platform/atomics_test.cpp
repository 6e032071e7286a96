// 64-bit atomics and intrinsics under contention from every worker. Each test is one that
// a plain read-modify-write would fail: updates would be lost or duplicated.
#include <algorithm>
#include <vector>

#include "tests/platform/platform_kernels.h"
#include "tests/platform/test_util.h"

namespace {

using Atomics = StandInTest;

// Many threads per worker, each hammering the same word.
constexpr unsigned kBlocks = 64;
constexpr unsigned kThreads = 128;
constexpr u64 kAll = u64(kBlocks) * kThreads;

TEST_F(Atomics, AddIsExactUnderContention) {
    DeviceArray<u64> counter(1);
    counter.Zero();
    const u64 iterations = 400;
    LaunchKernel(AtomicAddKernel, dim3(kBlocks), dim3(kThreads), counter.ptr, iterations);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // Thread t adds t + 1 each time: iterations * (1 + ... + kAll).
    EXPECT_EQ(counter.Download()[0], iterations * (kAll * (kAll + 1) / 2));
}

TEST_F(Atomics, CasSpinLockGuardsPlainIncrements) {
    DeviceArray<u64> lock(1), words(2);
    lock.Zero();
    words.Zero();
    const u64 iterations = 25;
    LaunchKernel(SpinLockKernel, dim3(kBlocks), dim3(kThreads), lock.ptr, words.ptr, iterations);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<u64> w = words.Download();
    EXPECT_EQ(w[0], kAll * iterations);
    EXPECT_EQ(w[1], 2 * kAll * iterations);
    EXPECT_EQ(lock.Download()[0], 0u);
}

// The exchanges form one chain: every value put in comes out exactly once (the initial
// value included), except the last one, which stays in the slot.
TEST_F(Atomics, ExchangeLosesAndDuplicatesNothing) {
    const u64 iterations = 50;
    const u64 n = kAll * iterations;
    DeviceArray<u64> slot(std::vector<u64>{n});  // initial value n: not one of 0 .. n - 1
    DeviceArray<u64> got(n);
    LaunchKernel(ExchangeKernel, dim3(kBlocks), dim3(kThreads), slot.ptr, got.ptr, iterations);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<u64> all = got.Download();
    all.push_back(slot.Download()[0]);
    std::sort(all.begin(), all.end());
    u64 misplaced = 0;
    for (u64 i = 0; i <= n; ++i) misplaced += all[i] != i;
    EXPECT_EQ(misplaced, 0u);
}

TEST_F(Atomics, SingleThreadSemantics) {
    u64 word = 5;
    EXPECT_EQ(atomicCAS(&word, 4ull, 9ull), 5u);
    EXPECT_EQ(word, 5u) << "CAS with a wrong expected value must not store";
    EXPECT_EQ(atomicCAS(&word, 5ull, 9ull), 5u);
    EXPECT_EQ(word, 9u);
    EXPECT_EQ(atomicExch(&word, 3ull), 9u);
    EXPECT_EQ(atomicAdd(&word, 0ull), 3u);
    EXPECT_EQ(atomicAdd(&word, ~0ull), 3u);  // wraps like the platform
    EXPECT_EQ(word, 2u);
}

TEST(Intrinsics, BitCountsAndReadOnlyLoads) {
    EXPECT_EQ(__popcll(0ull), 0);
    EXPECT_EQ(__popcll(~0ull), 64);
    EXPECT_EQ(__popcll(0x8000000000000001ull), 2);
    EXPECT_EQ(__clzll(0), 64);
    EXPECT_EQ(__clzll(1), 63);
    EXPECT_EQ(__clzll(-1), 0);
    EXPECT_EQ(__clzll(0x00F0000000000000ll), 8);
    const ulonglong2 pair = make_ulonglong2(1, 2);
    const ulonglong2 loaded = __ldg(&pair);
    EXPECT_EQ(loaded.x, 1u);
    EXPECT_EQ(loaded.y, 2u);
    const long long s = -7;
    EXPECT_EQ(__ldg(&s), -7);
    const unsigned long long u = 1ull << 63;
    EXPECT_EQ(__ldg(&u), 1ull << 63);
    static_assert(sizeof(longlong2) == 16 && alignof(longlong2) == 16, "16-byte vector");
}

}  // namespace
