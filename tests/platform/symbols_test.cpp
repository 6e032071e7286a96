// Device symbols: copies to and from a __device__ array, offsets, its address as a device
// pointer, and independence from the host copy.
#include <numeric>
#include <vector>

#include "tests/platform/platform_kernels.h"
#include "tests/platform/test_util.h"

namespace {

using Symbols = StandInTest;

TEST_F(Symbols, CopiesReachTheDeviceTableNotTheHostCopy) {
    std::vector<u64> table(kTestTableSize);
    // The device table gets 1000, 1001, and so on, while the host copy is set to 7, so the two can
    // be told apart.
    std::iota(table.begin(), table.end(), 1000);
    for (int i = 0; i < kTestTableSize; ++i) hostTestTable[i] = 7;
    ASSERT_EQ(cudaMemcpyToSymbol(gTestTable, table.data(), sizeof(gTestTable)), cudaSuccess);
    const u64 scalar = 0xABCDEFull;
    ASSERT_EQ(cudaMemcpyToSymbol(gTestScalar, &scalar, sizeof(u64), 0, cudaMemcpyHostToDevice), cudaSuccess);

    // The extra last slot receives the scalar.
    DeviceArray<u64> out(kTestTableSize + 1);
    LaunchKernel(ReadTestTableKernel, dim3(1), dim3(1), out.ptr);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<u64> seen = out.Download();
    EXPECT_EQ(std::vector<u64>(seen.begin(), seen.begin() + kTestTableSize), table);
    EXPECT_EQ(seen[kTestTableSize], scalar);
    for (int i = 0; i < kTestTableSize; ++i) EXPECT_EQ(hostTestTable[i], 7u);

    // A kernel's writes are read back with cudaMemcpyFromSymbol; offsets count in bytes.
    LaunchKernel(WriteTestTableKernel, dim3(2), dim3(32), u64{500});
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<u64> back(kTestTableSize);
    ASSERT_EQ(cudaMemcpyFromSymbol(back.data(), gTestTable, sizeof(gTestTable)), cudaSuccess);
    for (int i = 0; i < kTestTableSize; ++i) EXPECT_EQ(back[i], 500u + i);
    const u64 patch[2] = {1, 2};
    // The offset is 80 bytes, so entries 10 and 11 become 1 and 2.
    ASSERT_EQ(cudaMemcpyToSymbol(gTestTable, patch, sizeof patch, 10 * sizeof(u64)), cudaSuccess);
    u64 two[3] = {};
    // Reading 3 entries from byte offset 72 gives entry 9, still 509 from the kernel, then the
    // patched 1 and 2.
    ASSERT_EQ(cudaMemcpyFromSymbol(two, gTestTable, sizeof two, 9 * sizeof(u64), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(two[0], 509u);
    EXPECT_EQ(two[1], 1u);
    EXPECT_EQ(two[2], 2u);
}

TEST_F(Symbols, OutOfRangeAndWrongDirectionsAreRefused) {
    std::vector<u64> table(kTestTableSize + 1, 3);
    EXPECT_EQ(cudaMemcpyToSymbol(gTestTable, table.data(), sizeof(gTestTable) + 8), cudaErrorInvalidValue);
    // Only 8 bytes are left after this offset, so 16 bytes do not fit.
    EXPECT_EQ(cudaMemcpyToSymbol(gTestTable, table.data(), 16, sizeof(gTestTable) - 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(gTestTable, table.data(), 8, 0, cudaMemcpyDeviceToHost),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpyFromSymbol(table.data(), gTestScalar, 8, 0, cudaMemcpyHostToDevice),
              cudaErrorInvalidMemcpyDirection);
    // A host source named as device-to-device is refused as an invalid value rather than a wrong
    // direction.
    EXPECT_EQ(cudaMemcpyToSymbol(gTestTable, table.data(), 8, 0, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue)
        << "a host source named as device memory";
    // The last error is the most recent one, cudaErrorInvalidValue, not the earlier direction
    // errors, and reading it clears it, so the next read gives success.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Symbols, TheSymbolAddressIsADevicePointer) {
    void* address = nullptr;
    // The address works with plain cudaMemcpy and cudaMemset, as the steps below show.
    ASSERT_EQ(cudaGetSymbolAddress(&address, gTestTable), cudaSuccess);
    ASSERT_NE(address, nullptr);
    std::vector<u64> table(kTestTableSize, 0x5555);
    ASSERT_EQ(cudaMemcpy(address, table.data(), sizeof(gTestTable), cudaMemcpyHostToDevice), cudaSuccess);
    // Only entry 1 is zeroed, and entries 0 and 2 keep 0x5555.
    ASSERT_EQ(cudaMemset(static_cast<u64*>(address) + 1, 0, sizeof(u64)), cudaSuccess);
    std::vector<u64> back(kTestTableSize);
    ASSERT_EQ(cudaMemcpyFromSymbol(back.data(), gTestTable, sizeof(gTestTable)), cudaSuccess);
    EXPECT_EQ(back[0], 0x5555u);
    EXPECT_EQ(back[1], 0u);
    EXPECT_EQ(back[2], 0x5555u);
    // Starting one entry in, a full-table copy runs 8 bytes past the symbol's end.
    EXPECT_EQ(cudaMemcpy(static_cast<u64*>(address) + 1, table.data(), sizeof(gTestTable), cudaMemcpyHostToDevice),
              cudaErrorInvalidValue)
        << "one word past the symbol";
    // Device to device, symbol to allocation.
    DeviceArray<u64> copy(kTestTableSize);
    // A symbol can also be the source of a copy into a cudaMalloc allocation.
    ASSERT_EQ(cudaMemcpyFromSymbol(copy.ptr, gTestTable, sizeof(gTestTable), 0, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(copy.Download()[2], 0x5555u);
    // This reads away the error the refused copy above left recorded.
    cudaGetLastError();
}

}  // namespace
