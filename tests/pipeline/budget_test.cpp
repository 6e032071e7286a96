// Device-memory budget: byte texts, reserve, peak estimates, prefix-bit choice and the
// transposition-table size, retries and drop, driven through the stand-in's device size
// and injected allocation failures.
#include "app/device_info.h"
#include "pipeline/memory_budget.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/platform/test_util.h"

namespace {

constexpr uint64 kMax = std::numeric_limits<uint64>::max();

// Starts without recorded device information (the fixture puts it back afterwards).
class Budget : public StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        gGpuMemoryTotalBytes = 0;
        gGpuMemoryFreeAtStartBytes = 0;
    }
};

TEST(FormatBytes, UnitsAndTwoDecimals) {
    const struct {
        uint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 B"},           {1023, "1023.00 B"},          {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},      {24 * kMiB, "24.00 MiB"},      {12 * kGiB, "12.00 GiB"},
        {1ull << 40, "1.00 TiB"}, {1ull << 50, "1024.00 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

TEST_F(Budget, ReserveIsFourGiBFromFortyEightGiBOfTotalMemory) {
    const struct {
        uint64 total;
        uint64 reserve;
    } cases[] = {{0, 2 * kGiB}, {8 * kGiB, 2 * kGiB}, {48 * kGiB - 1, 2 * kGiB}, {48 * kGiB, 4 * kGiB},
                 {80 * kGiB, 4 * kGiB}};
    for (const auto& c : cases) {
        gGpuMemoryTotalBytes = c.total;
        EXPECT_EQ(VramReserveBytes(), c.reserve) << c.total;
    }
}

TEST(Estimates, ExactValuesAndSaturation) {
    const struct {
        uint64 owners;
        uint64 raw;
        uint64 bucket;
        uint64 flat;
    } cases[] = {
        {0, 0, 16 + 512 * kMiB, 16 + 512 * kMiB},
        {1, 1, 32 + 112 + 512 * kMiB, 32 + 168 + 512 * kMiB},
        {1000, 50000, 16 * 1001 + 112 * 50000 + 512 * kMiB, 16 * 1001 + 168 * 50000 + 512 * kMiB},
        // 112 * 2^57 fits 64 bits, 168 * 2^57 does not.
        {0, 1ull << 57, 16 + 112 * (1ull << 57) + 512 * kMiB, kMax},
        {0, 1ull << 60, kMax, kMax},
        {kMax, 0, kMax, kMax},
        {kMax / 16, 0, kMax, kMax},
        {0, kMax, kMax, kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EstimateOwnerBucketPeak(c.owners, c.raw), c.bucket) << c.owners << " " << c.raw;
        EXPECT_EQ(EstimateFlatBandPeak(c.owners, c.raw), c.flat) << c.owners << " " << c.raw;
    }
}

// With total memory 0 the reserve is 2 GiB; free = reserve + the peak of 0 owners and k
// bucket children lets exactly the bit counts with ceil(raw / 2^bits) <= k fit.
uint64 FreeForBucketOf(uint64 k) { return 2 * kGiB + EstimateOwnerBucketPeak(0, k); }

TEST_F(Budget, ChooseOwnerPrefixBitsTable) {
    const struct {
        uint64 raw;
        int32 requested;
        uint64 free_bytes;
        int32 bits;
        const char* output;
    } cases[] = {
        // Request 0 starts at 5; 5 fits at equality: silent.
        {32 * 1000, 0, FreeForBucketOf(1000), 5, ""},
        {32 * 1000 + 1, 0, FreeForBucketOf(1000), 6,
         "Owner prefix bits auto-raised from 5 to 6 to fit estimated peak 512.05 MiB with reserve 2.00 GiB\n"},
        {128 * 1000, 0, FreeForBucketOf(1000), 7,
         "Owner prefix bits auto-raised from 5 to 7 to fit estimated peak 512.11 MiB with reserve 2.00 GiB\n"},
        {128 * 1000, -3, FreeForBucketOf(1000), 7,
         "Owner prefix bits auto-raised from 5 to 7 to fit estimated peak 512.11 MiB with reserve 2.00 GiB\n"},
        // A request of 8 when 7 would fit: 8 is the answer, silently.
        {128 * 1000, 8, FreeForBucketOf(1000), 8, ""},
        // 16 tries only 16.
        {65536 * 1000, 16, FreeForBucketOf(1000), 16, ""},
        {65536 * 1000 + 1, 16, FreeForBucketOf(1000), 0, ""},
        // 17 returns 0 without estimating, even with plenty of memory.
        {1, 17, kMax, 0, ""},
        // Nothing up to 16 fits.
        {65536ull * 1000 * 1000, 0, FreeForBucketOf(1000), 0, ""},
        // Free at or below the reserve: budget 0, which no estimate meets.
        {0, 0, 2 * kGiB, 0, ""},
        {0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const int32 bits = ChooseOwnerPrefixBits(0, c.raw, c.requested, c.free_bytes);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bits, c.bits) << c.raw << " " << c.requested;
        EXPECT_EQ(out, c.output) << c.raw << " " << c.requested;
    }
}

TEST_F(Budget, ChooseOwnerPrefixBitsCountsTheOwnersAndTheLargerReserve) {
    gGpuMemoryTotalBytes = 48 * kGiB;
    const uint64 fits = 4 * kGiB + EstimateOwnerBucketPeak(5000, 100);
    EXPECT_EQ(ChooseOwnerPrefixBits(5000, 3200, 5, fits), 5);
    EXPECT_EQ(ChooseOwnerPrefixBits(5000, 3200, 5, fits - 1), 6);
    EXPECT_EQ(ChooseOwnerPrefixBits(5001, 3200, 5, EstimateOwnerBucketPeak(5001, 1) + 4 * kGiB - 1), 0);
}

struct TtRun {
    TtAllocation tt;
    std::string out;
};

TtRun SizeTt(const RunOptions& options, uint64 scratch) {
    testing::internal::CaptureStdout();
    TtRun r;
    r.tt = SizeAndAllocateTt(options, scratch);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

void ExpectTable(const TtRun& r, uint64 entries, const std::string& where) {
    EXPECT_NE(r.tt.d_tt, nullptr) << where;
    EXPECT_EQ(r.tt.tt_entries, entries) << where;
    EXPECT_EQ(r.tt.tt_bytes, entries * 24) << where;
    EXPECT_EQ(r.tt.tt_mask, entries - 1) << where;
    EXPECT_EQ(cudaFree(r.tt.d_tt), cudaSuccess) << where;
}

std::string RetryLine(const char* size) {
    return std::string("TT allocation failed; retrying with ") + size + " to preserve scratch/reserve\n";
}

TEST_F(Budget, NoTtAllocatesNothing) {
    Configure({{"HOSTCUDA_FAIL", "cudaMalloc:1"}});
    RunOptions options;
    options.no_tt = true;
    options.tt_gib = 1;
    const TtRun r = SizeTt(options, 0);
    EXPECT_EQ(r.tt.d_tt, nullptr);
    EXPECT_EQ(r.tt.tt_entries | r.tt.tt_bytes | r.tt.tt_mask, 0u);
    EXPECT_EQ(r.out, "");
    // The first cudaMalloc is still the one set to fail: SizeAndAllocateTt made none.
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorMemoryAllocation);
    cudaGetLastError();
}

TEST_F(Budget, ExplicitGibHasNoCap) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "2048"}});
    RunOptions options;
    options.tt_gib = 1;
    const TtRun r = SizeTt(options, 5 * kGiB);  // the scratch plays no part
    ExpectTable(r, 1ull << 25, "tt-gib 1");
    EXPECT_EQ(r.out, "");
}

TEST_F(Budget, ExplicitGibTwentyFourIsTwoToTheThirtyThenHalvedDownToTheDrop) {
    // Every allocation fails: ten halvings from 2^30 to 2^20, each with its line, then the
    // table is dropped without a line.
    Configure({{"HOSTCUDA_FAIL",
                "cudaMalloc:1,cudaMalloc:2,cudaMalloc:3,cudaMalloc:4,cudaMalloc:5,cudaMalloc:6,cudaMalloc:7,"
                "cudaMalloc:8,cudaMalloc:9,cudaMalloc:10,cudaMalloc:11"}});
    RunOptions options;
    options.tt_gib = 24;
    const TtRun r = SizeTt(options, 0);
    EXPECT_EQ(r.tt.d_tt, nullptr);
    EXPECT_EQ(r.tt.tt_entries | r.tt.tt_bytes | r.tt.tt_mask, 0u);
    std::string expected;
    for (const char* size : {"12.00 GiB", "6.00 GiB", "3.00 GiB", "1.50 GiB", "768.00 MiB", "384.00 MiB",
                             "192.00 MiB", "96.00 MiB", "48.00 MiB", "24.00 MiB"}) {
        expected += RetryLine(size);
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Budget, AllocationBeyondTheDeviceIsHalvedUntilItFits) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "100"}});
    RunOptions options;
    options.tt_gib = 1;
    const TtRun r = SizeTt(options, 0);
    ExpectTable(r, 1ull << 22, "100 MiB device");
    EXPECT_EQ(r.out, RetryLine("384.00 MiB") + RetryLine("192.00 MiB") + RetryLine("96.00 MiB"));
}

TEST_F(Budget, FailureAtTwoToTheTwentyOneRetriesOnceAndAtTwoToTheTwentyDrops) {
    // Automatic size on a 3 GiB + 48 MiB device: 48 MiB above reserve and margin -> 2^21.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "3120"}, {"HOSTCUDA_FAIL", "cudaMalloc:1"}});
    RunOptions options;
    TtRun r = SizeTt(options, 0);
    ExpectTable(r, 1ull << 20, "retry at 2^21");
    EXPECT_EQ(r.out, RetryLine("24.00 MiB"));

    // Automatic size on a device smaller than the reserve: target 0 still tries 2^20, and a
    // failure there drops the table silently.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "1024"}, {"HOSTCUDA_FAIL", "cudaMalloc:1"}});
    r = SizeTt(options, 0);
    EXPECT_EQ(r.tt.d_tt, nullptr);
    EXPECT_EQ(r.tt.tt_entries | r.tt.tt_bytes | r.tt.tt_mask, 0u);
    EXPECT_EQ(r.out, "");
}

TEST_F(Budget, AutomaticSizeFromFreeMemoryReserveScratchAndMargin) {
    const struct {
        const char* device_mib;
        uint64 total;  // selects the reserve
        uint64 scratch;
        uint64 entries;
    } cases[] = {
        {"1024", 0, 0, 1ull << 20},                 // nothing above the reserve: target 0
        {"2048", 0, 0, 1ull << 20},                 // free equals the reserve
        {"3272", 0, 0, 1ull << 23},                 // 1224 MiB over the reserve: 200 MiB -> 2^23
        {"3272", 0, 150 * kMiB, 1ull << 21},        // 50 MiB -> 2^21
        {"3272", 0, 1100 * kMiB, 1ull << 22},       // below scratch + 1 GiB: 124 MiB -> 2^22
        {"3272", 0, 1224 * kMiB, 1ull << 20},       // S equals the scratch: target 0
        {"5320", 48 * kGiB, 0, 1ull << 23},         // 4 GiB reserve: 200 MiB -> 2^23
        {"20480", 0, 0, 1ull << 29},                // 17 GiB: capped at 12 GiB
    };
    for (const auto& c : cases) {
        Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", c.device_mib}});
        gGpuMemoryTotalBytes = c.total;
        RunOptions options;
        const TtRun r = SizeTt(options, c.scratch);
        ExpectTable(r, c.entries, std::string(c.device_mib) + " MiB, scratch " + std::to_string(c.scratch));
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Budget, GreedySizeFromFreeAtStart) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "16384"}});
    const struct {
        uint64 free_at_start;
        uint64 scratch;
        uint64 entries;
    } cases[] = {
        {10 * kGiB, 1 * kGiB, 1ull << 27},       // 8 GiB * 70 % = 5.6 GiB -> 2^27 (3 GiB)
        {3 * kGiB / 2, 1 * kGiB, 1ull << 24},    // not above scratch + 1 GiB: 768 MiB * 70 % -> 2^24
        {2 * kGiB, 1 * kGiB, 1ull << 24},        // equal: half again
        {100 * kGiB, 0, 1ull << 29},             // capped at 12 GiB
        {0, 0, 1ull << 20},
    };
    for (const auto& c : cases) {
        gGpuMemoryFreeAtStartBytes = c.free_at_start;
        RunOptions options;
        options.greedy = true;
        const TtRun r = SizeTt(options, c.scratch);
        ExpectTable(r, c.entries, "greedy " + std::to_string(c.free_at_start));
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Budget, QueryFreeVramReportsTheDeviceAndFallsBackOnAFailedQuery) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "256"}});
    EXPECT_EQ(QueryFreeVram(), 256 * kMiB);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64 * kMiB), cudaSuccess);
    EXPECT_EQ(QueryFreeVram(), 192 * kMiB);
    cudaFree(p);

    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "256"}, {"HOSTCUDA_FAIL", "cudaMemGetInfo:1"}});
    gGpuMemoryFreeAtStartBytes = 12345;
    EXPECT_EQ(QueryFreeVram(), 12345u);
    EXPECT_EQ(QueryFreeVram(), 256 * kMiB);

    Configure({{"HOSTCUDA_FAIL", "cudaDeviceSynchronize:1"}});
    try {
        QueryFreeVram();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cudaDeviceSynchronize() failed: ", 0), 0u) << e.what();
    }
}

}  // namespace
