// The phase timer's failure semantics, and a run whose GPU time reads as 0.
#include "app/device_info.h"
#include "pipeline/fastpath.h"
#include "pipeline/run_record.h"
#include "tests/pipeline/pipeline_test_util.h"

#include <string>

namespace {

using coretest::kSuites;
using pipetest::FromFen;

using GpuEventTimerTest = pipetest::PipelineTest;

TEST_F(GpuEventTimerTest, ReadsZeroSecondsWhenItsEventsFail) {
    // The event calls are not checked: a failed one leaves the millisecond value at 0.
    for (const char* failure : {"cudaEventElapsedTime:1", "cudaEventCreate:1,cudaEventCreate:2",
                                "cudaEventRecord:2"}) {
        Inject(failure);
        GpuEventTimer timer;
        timer.Start();
        EXPECT_EQ(timer.ElapsedSeconds(), 0.0) << failure;
    }
}

TEST_F(GpuEventTimerTest, ARunWithoutMeasuredGpuTimeHasZeroGpuNodesPerSecond) {
    // A CPU split has no GPU split time; with the route's timer reading 0 the run's GPU time
    // is 0, and its rate 0 rather than infinite.
    Inject("cudaEventElapsedTime:1");
    RunOptions options;
    options.launch_depth = 2;
    options.gpu_root_split = false;
    FastpathMetrics m{};
    std::string error;
    testing::internal::CaptureStdout();
    try {
        m = RunFastpath(options, FromFen(kSuites[1].fen), 4);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "");
    EXPECT_EQ(m.result, 4085603u);
    EXPECT_EQ(m.gpu_s, 0.0);
    EXPECT_EQ(m.gpu_nps, 0.0);
    EXPECT_GT(m.wall_s, 0.0);
    EXPECT_EQ(m.wall_nps, 4085603.0 / m.wall_s);
}

}  // namespace
