// The stack limit of the start-up against the solve kernels' own local sizes, as the device
// reports them: on the host backend the stand-in's model, on a GPU the kernels' machine code.
#include "app/device_info.h"
#include "app/startup.h"
#include "pipeline/kernel_resources.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The default run's limit holds every solve kernel's frame, and is not much more than the
// largest: at most twice it.
TEST(StartupStackLimit, HoldsEverySolveKernelAndAtMostTwiceTheLargest) {
    brixtest::ResetDevice({});
    testing::internal::CaptureStdout();
    const bool passed = RunStartupChecks(RunOptions{});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(passed);
    size_t limit = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&limit, cudaLimitStackSize), cudaSuccess);
    std::vector<const void*> kernels = FixedDepthSolveKernels();
    for (const void* kernel : RuntimeDepthSolveKernels()) kernels.push_back(kernel);
    size_t largest = 0;
    for (size_t i = 0; i < kernels.size(); ++i) {
        cudaFuncAttributes attributes{};
        ASSERT_EQ(cudaFuncGetAttributes(&attributes, kernels[i]), cudaSuccess);
        EXPECT_GE(limit, attributes.localSizeBytes) << "solve kernel " << i;
        largest = std::max(largest, attributes.localSizeBytes);
    }
    EXPECT_GT(largest, 0u);
    EXPECT_LE(limit, 2 * largest);
    brixtest::ResetDevice({});
}

}  // namespace
