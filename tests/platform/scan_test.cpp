// cub::DeviceScan::ExclusiveSum on the stand-in: the two-call protocol and the sums,
// against a plain loop, over a table of sizes.
#include <random>
#include <vector>

#include "platform/brix_cub.h"
#include "tests/platform/test_util.h"

namespace {

typedef unsigned long long u64;

// Draws each value as a 64-bit Mersenne Twister output mod 219, giving 0 to 218, so the same seed
// always gives the same input. For n above 3, the middle entry is set to 2^40, so every sum past
// it needs more than 32 bits; with n = 100 that is v[50].
std::vector<u64> Counts(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<u64> v(static_cast<size_t>(n));
    for (u64& x : v) x = rng() % 219;  // move counts
    if (n > 3) v[static_cast<size_t>(n) / 2] = u64{1} << 40;  // and one large value
    return v;
}

// Builds the reference: out[i] is the sum of in[0] through in[i-1], and out[0] is 0. For example,
// {1, 2, 3} gives {0, 1, 3}.
std::vector<u64> PlainExclusiveSum(const std::vector<u64>& in) {
    std::vector<u64> out(in.size());
    u64 sum = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        out[i] = sum;
        sum += in[i];
    }
    return out;
}

class ScanSizes : public StandInTest, public ::testing::WithParamInterface<int> {};

TEST_P(ScanSizes, TwoCallsGiveThePlainLoopsSums) {
    const int n = GetParam();
    // The size is the seed, so each size has its own fixed input.
    const std::vector<u64> counts = Counts(n, static_cast<unsigned>(n));
    DeviceArray<u64> in(counts), out(counts.size());

    size_t temp_bytes = 0;
    // With null temporary storage, the call runs no scan and only writes the byte count it needs
    // into temp_bytes.
    ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, in.ptr, out.ptr, n), cudaSuccess);
    ASSERT_GT(temp_bytes, 0u);
    void* temp = nullptr;
    ASSERT_EQ(cudaMalloc(&temp, temp_bytes), cudaSuccess);
    ASSERT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in.ptr, out.ptr, n), cudaSuccess);
    EXPECT_EQ(out.Download(), PlainExclusiveSum(counts));
    // The input array must still hold the counts after an out-of-place scan.
    EXPECT_EQ(in.Download(), counts) << "the input is untouched";

    // In place, as CUB allows.
    ASSERT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in.ptr, in.ptr, n), cudaSuccess);
    // The in-place result is checked against the sums of the original counts, because in now holds
    // the sums.
    EXPECT_EQ(in.Download(), PlainExclusiveSum(counts));
    EXPECT_EQ(cudaFree(temp), cudaSuccess);
}

// The sizes run from 1, just below, at and just above 32768, and up to more than three million.
INSTANTIATE_TEST_SUITE_P(Sizes, ScanSizes,
                         ::testing::Values(1, 2, 3, 100, 32767, 32768, 32769, 100003, 1 << 20, 3000017));

using Scan = StandInTest;

TEST_F(Scan, RefusesShortStorageAndHostPointers) {
    const std::vector<u64> counts = Counts(1000, 1);
    DeviceArray<u64> in(counts), out(counts.size());
    size_t temp_bytes = 0;
    ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, in.ptr, out.ptr, 1000), cudaSuccess);
    void* temp = nullptr;
    ASSERT_EQ(cudaMalloc(&temp, temp_bytes), cudaSuccess);
    // This is one byte less than the reported need.
    size_t short_bytes = temp_bytes - 1;
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp, short_bytes, in.ptr, out.ptr, 1000), cudaErrorInvalidValue);
    // A refused call also leaves its error to be read as the last error.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    // A zero-length scan succeeds with storage sized for 1000.
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in.ptr, out.ptr, 0), cudaSuccess);

    // A host array where device memory belongs is what a GPU meets as an illegal address:
    // a fault of the scan's kernels, reported by the next synchronising call, then sticky.
    std::vector<u64> host_out(1000, 5);
    // The launch itself reports success, and no error is recorded yet.
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in.ptr, host_out.data(), 1000), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(host_out[0], 5u) << "nothing written";
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << "sticky";
    // The reset drops every allocation, so the pointers are cleared and the destructors' cudaFree
    // calls have nothing to free.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    in.ptr = out.ptr = nullptr;
}

TEST_F(Scan, EitherCallCanBeMadeToFail) {
    // As the calls below show, the second ExclusiveSum call, the first real scan after the size
    // query, returns cudaErrorInvalidValue, and later calls run normally.
    Configure({{"HOSTCUDA_FAIL", "ExclusiveSum:2:cudaErrorInvalidValue"}});
    DeviceArray<u64> in(std::vector<u64>{1, 2, 3}), out(3);
    size_t temp_bytes = 0;
    ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, in.ptr, out.ptr, 3), cudaSuccess);
    void* temp = nullptr;
    ASSERT_EQ(cudaMalloc(&temp, temp_bytes), cudaSuccess);
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in.ptr, out.ptr, 3), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    // The third call is not affected and gives the true sums of {1, 2, 3}.
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in.ptr, out.ptr, 3), cudaSuccess);
    EXPECT_EQ(out.Download(), (std::vector<u64>{0, 1, 3}));
    EXPECT_EQ(cudaFree(temp), cudaSuccess);

    // An execution fault of the running call surfaces at the next synchronising call.
    Configure({{"HOSTCUDA_FAIL", "ExclusiveSum:2"}});
    DeviceArray<u64> in2(std::vector<u64>{1, 2, 3}), out2(std::vector<u64>{7, 7, 7});
    ASSERT_EQ(cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, in2.ptr, out2.ptr, 3), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&temp, temp_bytes), cudaSuccess);
    EXPECT_EQ(cub::DeviceScan::ExclusiveSum(temp, temp_bytes, in2.ptr, out2.ptr, 3), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<u64> host(3);
    // 24 bytes is the three u64 entries.
    EXPECT_EQ(cudaMemcpy(host.data(), out2.ptr, 24, cudaMemcpyDeviceToHost), cudaErrorLaunchFailure);
    // Device memory can be read here through the pointer, which shows the faulted scan left the 7s
    // in place.
    EXPECT_EQ(out2.ptr[0], 7u) << "the faulted scan wrote";
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    in2.ptr = out2.ptr = nullptr;
}

}  // namespace
