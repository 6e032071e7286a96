// Start-up helpers: CUDA version texts, the driver and compute-capability checks, and the
// host memory figures read from /proc/meminfo.
#include "app/host_memory.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatCudaVersion, MajorDotMinorOrUnknown) {
    const struct {
        int version;
        const char* text;
    } cases[] = {
        {13020, "13.2"}, {13000, "13.0"}, {13025, "13.2"}, {12080, "12.8"}, {11040, "11.4"},
        {10010, "10.1"}, {9020, "9.2"},   {999, "0.99"},   {1, "0.0"},      {0, "unknown"},
        {-1, "unknown"}, {-13020, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatCudaVersion(c.version), c.text) << c.version;
    }
}

TEST(FormatCudaVersion, BuiltAgainstCuda132) {
    EXPECT_EQ(kBuildCudaRuntimeVersion, 13020);
    EXPECT_EQ(FormatCudaVersion(kBuildCudaRuntimeVersion), "13.2");
}

TEST(DriverSupportsRuntime, EqualOrNewerDriverPasses) {
    EXPECT_TRUE(DriverSupportsRuntime(13020, 13020));
    EXPECT_TRUE(DriverSupportsRuntime(13030, 13020));
    EXPECT_TRUE(DriverSupportsRuntime(14000, 13020));
    EXPECT_FALSE(DriverSupportsRuntime(13010, 13020));
    EXPECT_FALSE(DriverSupportsRuntime(12080, 13020));
    EXPECT_FALSE(DriverSupportsRuntime(0, 13020));
}

TEST(ComputeCapabilitySupported, FloorIsSevenZeroComparedAsAPair) {
    const struct {
        int major, minor;
        bool supported;
    } cases[] = {
        {6, 1, false}, {6, 9, false}, {5, 0, false}, {0, 0, false}, {7, 0, true},
        {7, 5, true},  {8, 0, true},  {8, 6, true},  {9, 0, true},  {12, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeCapabilitySupported(c.major, c.minor), c.supported) << c.major << "." << c.minor;
    }
}

const char kMemInfo[] =
    "MemTotal:       32768000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:   24000000 kB\n"
    "Buffers:          100000 kB\n"
    "SwapTotal:       8388604 kB\n"
    "SwapFree:        4194302 kB\n";

TEST(ParseMemInfo, ReadsAvailableMemoryAndFreeSwapInBytes) {
    HostMemoryStatus status;
    ASSERT_TRUE(ParseMemInfo(kMemInfo, status));
    EXPECT_EQ(status.available_physical_bytes, 24000000ull * 1024);
    EXPECT_EQ(status.available_pagefile_bytes, 4194302ull * 1024);
}

TEST(ParseMemInfo, NoSwapIsZeroBytes) {
    HostMemoryStatus status;
    ASSERT_TRUE(ParseMemInfo("MemAvailable: 5 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n", status));
    EXPECT_EQ(status.available_physical_bytes, 5120u);
    EXPECT_EQ(status.available_pagefile_bytes, 0u);
}

TEST(ParseMemInfo, MissingOrMalformedLinesFailAndLeaveTheStatus) {
    const char* bad[] = {
        "",
        "MemTotal: 100 kB\nSwapFree: 1 kB\n",          // no MemAvailable
        "MemAvailable: 100 kB\n",                      // no SwapFree
        "MemAvailable: x kB\nSwapFree: 1 kB\n",        // not a number
        "MemAvailable: -4 kB\nSwapFree: 1 kB\n",       // negative
        "MemAvailable: 100 MB\nSwapFree: 1 kB\n",      // other unit
        "MemAvailable: 100\nSwapFree: 1 kB\n",         // no unit
        "MemAvailableX: 100 kB\nSwapFree: 1 kB\n",     // other key
        "MemAvailable: 99999999999999999999 kB\nSwapFree: 1 kB\n",  // too large
    };
    for (const char* text : bad) {
        HostMemoryStatus status;
        status.available_physical_bytes = 7;
        status.available_pagefile_bytes = 9;
        EXPECT_FALSE(ParseMemInfo(text, status)) << text;
        EXPECT_EQ(status.available_physical_bytes, 7u) << text;
        EXPECT_EQ(status.available_pagefile_bytes, 9u) << text;
    }
}

TEST(QueryHostMemoryStatus, ReadsThisHost) {
    HostMemoryStatus status;
    ASSERT_TRUE(QueryHostMemoryStatus(status));
    EXPECT_GT(status.available_physical_bytes, 0u);
}

}  // namespace
