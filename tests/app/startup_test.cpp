// Start-up helpers: CUDA version texts, the driver and compute-capability checks, and the
// host memory figures read from /proc/meminfo.
#include "app/device_info.h"
#include "app/host_memory.h"
#include "app/startup.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

TEST(CheckDriverVersion, OlderDriverFailsWithBothVersions) {
    const struct {
        int driver, runtime;
        const char* message;  // empty: passes
    } cases[] = {
        {13020, 13020, ""},
        {13050, 13020, ""},
        {13010, 13020,
         "Installed NVIDIA driver only supports CUDA 13.1, but this binary requires CUDA runtime 13.2. Update the GPU "
         "driver.\n"},
        {12080, 13000,
         "Installed NVIDIA driver only supports CUDA 12.8, but this binary requires CUDA runtime 13.0. Update the GPU "
         "driver.\n"},
        {0, 13020,
         "Installed NVIDIA driver only supports CUDA unknown, but this binary requires CUDA runtime 13.2. Update the "
         "GPU driver.\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const bool passed = CheckDriverVersion(c.driver, c.runtime);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.driver;
        EXPECT_EQ(passed, c.message[0] == '\0') << c.driver;
    }
}

TEST(CheckGpuFeatures, ComputeCapabilityBeforeMappedHostMemory) {
    const struct {
        int major, minor, can_map;
        const char* message;  // empty: passes
    } cases[] = {
        {8, 6, 1, ""},
        {7, 0, 1, ""},
        {10, 0, 1, ""},
        {6, 1, 1, "GPU 0 compute capability 6.1 is below the supported floor.\n"},
        {6, 1, 0, "GPU 0 compute capability 6.1 is below the supported floor.\n"},
        {7, 5, 0, "GPU 0 does not support mapped host memory.\n"},
    };
    for (const auto& c : cases) {
        cudaDeviceProp properties;
        std::memset(&properties, 0, sizeof properties);
        properties.major = c.major;
        properties.minor = c.minor;
        properties.canMapHostMemory = c.can_map;
        testing::internal::CaptureStderr();
        const bool passed = CheckGpuFeatures(properties);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.major << "." << c.minor;
        EXPECT_EQ(passed, c.message[0] == '\0') << c.major << "." << c.minor;
    }
}

// Runs the start-up checks with the stand-in configured by `fail` (HOSTCUDA_FAIL).
bool StartupWith(const char* fail, int gpus, std::string& err) {
    brixtest::ResetDevice(
        {{"HOSTCUDA_DEVICE_MEMORY_MIB", "3072"}, {"HOSTCUDA_WORKERS", "3"}, {"HOSTCUDA_FAIL", fail}});
    gGpuName.clear();
    gGpuMemoryTotalBytes = 0;
    gGpuMemoryFreeAtStartBytes = 0;
    gGpuSmCount = 0;
    RunOptions options;
    options.gpus = gpus;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool passed = RunStartupChecks(options);
    err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return passed;
}

TEST(RunStartupChecks, RecordsDeviceInformationAndStackLimit) {
    std::string err;
    ASSERT_TRUE(StartupWith(nullptr, 1, err)) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(gGpuName, "Host CUDA stand-in");
    EXPECT_EQ(gGpuMemoryTotalBytes, 3072ull << 20);
    EXPECT_EQ(gGpuMemoryFreeAtStartBytes, 3072ull << 20);
    EXPECT_EQ(gGpuSmCount, 3);
    size_t stack = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 65536u);
    brixtest::ResetDevice({});
}

TEST(RunStartupChecks, FailedChecksLeaveDeviceInformationUnset) {
    const struct {
        const char* fail;
        int gpus;
    } cases[] = {
        {"cudaRuntimeGetVersion:1", 1}, {"cudaDriverGetVersion:1", 1}, {"cudaGetDeviceCount:1", 1},
        {nullptr, 2},                   {"cudaGetDeviceProperties:1", 1}, {"cudaSetDevice:1", 1},
        {"cudaMemGetInfo:1", 1},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(StartupWith(c.fail, c.gpus, err)) << (c.fail ? c.fail : "--gpus 2");
        EXPECT_NE(err, "") << (c.fail ? c.fail : "--gpus 2");
        EXPECT_EQ(gGpuName, "");
        EXPECT_EQ(gGpuMemoryTotalBytes, 0u);
        EXPECT_EQ(gGpuMemoryFreeAtStartBytes, 0u);
        EXPECT_EQ(gGpuSmCount, 0);
    }
    brixtest::ResetDevice({});
}

TEST(RunStartupChecks, StackLimitAndSynchronisationFailuresRaise) {
    const struct {
        const char* fail;
        const char* what;
    } cases[] = {
        {"cudaDeviceSetLimit:1", "cudaDeviceSetLimit(cudaLimitStackSize, 64 * 1024) failed: out of memory"},
        {"cudaDeviceSynchronize:1:cudaErrorIllegalAddress",
         "cudaDeviceSynchronize() failed: an illegal memory access was encountered"},
    };
    for (const auto& c : cases) {
        std::string err;
        try {
            StartupWith(c.fail, 1, err);
            ADD_FAILURE() << "no exception with " << c.fail;
        } catch (const std::runtime_error& e) {
            testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    brixtest::ResetDevice({});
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
