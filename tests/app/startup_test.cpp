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

// Runs the start-up checks with `options` on a 3 GiB stand-in of 3 multiprocessors, or on
// the device `vars` set up, with `fail` as HOSTCUDA_FAIL; standard output goes to *out.
bool StartupWith(const RunOptions& options, const char* fail, std::string& err, std::string* out = nullptr,
                 brixtest::EnvVars vars = {{"HOSTCUDA_DEVICE_MEMORY_MIB", "3072"}, {"HOSTCUDA_WORKERS", "3"}}) {
    vars.emplace_back("HOSTCUDA_FAIL", fail);
    brixtest::ResetDevice(vars);
    gGpuName.clear();
    gGpuMemoryTotalBytes = 0;
    gGpuMemoryFreeAtStartBytes = 0;
    gGpuSmCount = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool passed = RunStartupChecks(options);
    err = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return passed;
}

bool StartupWith(const char* fail, int gpus, std::string& err) {
    RunOptions options;
    options.gpus = gpus;
    return StartupWith(options, fail, err);
}

size_t StackLimit() {
    size_t stack = 0;
    EXPECT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    return stack;
}

// The stand-in's model of the kernels (the sm_86 code's figures): the deepest depth-templated
// solve kernel, the weighted one of depth 10, has the largest frame, 8,312 bytes; the
// runtime-depth kernels 1,656 bytes (their own frame and one level of the search); every
// kernel counts the build's cap of 128 registers, so blocks of 512 threads at most.
TEST(QueryKernelResources, TheStandInsModelOfTheKernels) {
    brixtest::ResetDevice({});
    const KernelResources kernels = QueryKernelResources();
    EXPECT_EQ(kernels.fixed_local_bytes, 8312u);
    EXPECT_EQ(kernels.runtime_local_bytes, 1656u);
    EXPECT_EQ(kernels.max_block_threads, 512);
}

TEST(RunStartupChecks, RecordsDeviceInformationAndStackLimit) {
    std::string err, out;
    ASSERT_TRUE(StartupWith(RunOptions{}, nullptr, err, &out)) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(gGpuName, "Host CUDA stand-in");
    EXPECT_EQ(gGpuSmCount, 3);
    // The largest frame and the margin, rounded to 16 bytes by the device; the free memory at
    // start is what the reservation leaves.
    EXPECT_EQ(StackLimit(), 9344u);
    const uint64 reserved = 9344ull * 1536 * 3;
    EXPECT_EQ(gGpuMemoryTotalBytes, 3072ull << 20);
    EXPECT_EQ(gGpuMemoryFreeAtStartBytes, (3072ull << 20) - reserved);
    EXPECT_NE(out.find("GPU 0: Host CUDA stand-in, cc 8.6, SMs 3, memory total 3.00 GiB, free 2.96 GiB, map-host "
                       "yes\nDevice stack: 9.12 KiB a thread, 41.06 MiB reserved for 4,608 resident threads\n"),
              std::string::npos)
        << out;
    brixtest::ResetDevice({});
}

// The runtime-depth kernels' frame a level is their local size, but never less than the
// least a level takes: from sm_100 on the compiler reports 64 bytes for them (figures of the
// CUDA build's sm_120 and sm_86 code).
TEST(DeviceStackBytes, ARuntimeDepthLevelTakesAtLeastItsLeastFrame) {
    const struct {
        uint64 fixed, runtime;
        uint32 depth;
        uint64 limit;
    } cases[] = {
        {7096, 64, 0, 7096 + 1024},
        {7096, 64, 4, 7096 + 1024},
        {7096, 64, 11, 1536 * 11 + 1024},
        {8312, 1656, 11, 1656 * 11 + 1024},
        {8312, 1656, 5, 8312 + 1024},
    };
    for (const auto& c : cases) {
        KernelResources kernels;
        kernels.fixed_local_bytes = c.fixed;
        kernels.runtime_local_bytes = c.runtime;
        EXPECT_EQ(DeviceStackBytes(kernels, c.depth), c.limit) << c.fixed << " " << c.runtime << " " << c.depth;
    }
}

// The limit follows the deepest remaining depth of the runtime-depth kernels in the run:
// the largest depth (the single run's, or the suites' up to --max-depth) less the split ply,
// when --dynamic-depth launches them or the depth-templated kernels stop short (above 10);
// else the largest fixed frame decides.
TEST(RunStartupChecks, StackLimitFollowsTheRuntimeDepthKernelsDeepestDepth) {
    const struct {
        const char* name;
        bool verify;
        int depth, max_depth, launch_depth;
        bool dynamic;
        size_t limit;  // asked for; the device rounds it up to 16 bytes
    } cases[] = {
        {"default run", false, 3, 6, -1, false, 8312 + 1024},
        {"--verify", true, 3, 6, -1, false, 8312 + 1024},
        {"--verify --dynamic-depth: 1 ply below the split", true, 3, 6, -1, true, 8312 + 1024},
        {"depth 9 --dynamic-depth: 4 plies", false, 9, 6, -1, true, 8312 + 1024},
        {"depth 11 --dynamic-depth: 6 plies", false, 11, 6, -1, true, 1656 * 6 + 1024},
        {"--verify --max-depth 12 --dynamic-depth: 7 plies", true, 3, 12, -1, true, 1656 * 7 + 1024},
        {"--verify --max-depth 12 --dynamic-depth --launch-depth 1: 11", true, 3, 12, 1, true, 1656 * 11 + 1024},
        {"--verify --max-depth 12 --launch-depth 1: 11, beyond the templates", true, 3, 12, 1, false,
         1656 * 11 + 1024},
        {"--verify --max-depth 12 --launch-depth 2: 10, templated", true, 3, 12, 2, false, 8312 + 1024},
        {"depth 16: 11 plies beyond the templates", false, 16, 6, -1, false, 1656 * 11 + 1024},
        {"depth 15: 10 plies, templated", false, 15, 6, -1, false, 8312 + 1024},
        {"depth 4 --dynamic-depth: within the split", false, 4, 6, -1, true, 8312 + 1024},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.verify = c.verify;
        options.depth = c.depth;
        options.max_depth = c.max_depth;
        options.launch_depth = c.launch_depth;
        options.static_depth = !c.dynamic;
        std::string err;
        ASSERT_TRUE(StartupWith(options, nullptr, err)) << c.name << ": " << err;
        EXPECT_EQ(StackLimit(), (c.limit + 15) / 16 * 16) << c.name;
    }
    brixtest::ResetDevice({});
}

// A 16 GB card of 82 multiprocessors (15 GiB usable): the 64 KiB limit of old reserves
// 7.7 GiB and leaves less than CPW position 2's depth-5 split of --verify needs (193,690,690
// positions of 48 bytes and their 16-byte keys); the limit of --verify leaves room for it.
TEST(RunStartupChecks, ASixteenGigabyteCardHoldsTheWidestSplitOfVerify) {
    const uint64 split_bytes = 193690690ull * (48 + 16);
    RunOptions options;
    options.verify = true;
    std::string err;
    ASSERT_TRUE(StartupWith(options, nullptr, err, nullptr,
                            {{"HOSTCUDA_DEVICE_MEMORY_MIB", "15360"}, {"HOSTCUDA_MULTIPROCESSORS", "82"}}))
        << err;
    EXPECT_GT(gGpuMemoryFreeAtStartBytes, split_bytes);
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 64 * 1024), cudaSuccess);
    size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_LT(free, split_bytes);
    brixtest::ResetDevice({});
}

TEST(CheckBlockThreads, MoreThanTheKernelsLaunchIsRefusedNamingTheLimit) {
    const struct {
        int threads, limit;
        const char* message;  // empty: passes
    } cases[] = {
        {512, 512, ""},
        {32, 512, ""},
        {1024, 1024, ""},
        {544, 512, "--threads 544 is more than the 512 threads a block that the kernels can launch on this GPU\n"},
        {1024, 896, "--threads 1024 is more than the 896 threads a block that the kernels can launch on this GPU\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const bool passed = CheckBlockThreads(c.threads, c.limit);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.threads;
        EXPECT_EQ(passed, c.message[0] == '\0') << c.threads;
    }
}

// The block check comes before the stack limit and the device information: a refused
// --threads leaves both as they were.
TEST(RunStartupChecks, ABlockTheKernelsCannotLaunchIsRefused) {
    for (int threads : {544, 1024}) {
        RunOptions options;
        options.kernel_threads = threads;
        std::string err, out;
        EXPECT_FALSE(StartupWith(options, nullptr, err, &out)) << threads;
        EXPECT_EQ(err, "--threads " + std::to_string(threads) +
                           " is more than the 512 threads a block that the kernels can launch on this GPU\n");
        EXPECT_EQ(out.find("GPU 0:"), std::string::npos) << out;
        EXPECT_EQ(gGpuSmCount, 0);
        EXPECT_EQ(StackLimit(), 1024u) << "the limit of a fresh context";
    }
    RunOptions options;
    options.kernel_threads = 512;
    std::string err;
    EXPECT_TRUE(StartupWith(options, nullptr, err)) << err;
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
        {"cudaFuncGetAttributes:7", "cudaFuncGetAttributes(&attributes, kernel) failed: invalid device function"},
        {"cudaDeviceSetLimit:1", "cudaDeviceSetLimit(cudaLimitStackSize, stack_bytes) failed: out of memory"},
        {"cudaMemGetInfo:2", "cudaMemGetInfo(&free_bytes, &total_bytes) failed: invalid argument"},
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
