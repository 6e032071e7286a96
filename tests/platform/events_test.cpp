// Events measure real elapsed time on the default stream, work included.
#include <chrono>
#include <thread>

#include "tests/platform/platform_kernels.h"
#include "tests/platform/test_util.h"

namespace {

using Events = StandInTest;

// The first pair of records brackets only a 40 ms host sleep, so the measured gap must count wall
// time even when no device work is queued; the 39 ms floor leaves 1 ms of slack and the 5000 ms
// ceiling rejects readings that are far off.
TEST_F(Events, MeasureRealTimeAroundHostWaitsAndKernels) {
    cudaEvent_t start = nullptr, stop = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);

    ASSERT_EQ(cudaEventRecord(start, 0), cudaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(cudaEventRecord(stop, 0), cudaSuccess);
    // Waiting on stop first makes its timestamp final before cudaEventElapsedTime reads it.
    ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    float ms = 0;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 39.0f);
    EXPECT_LT(ms, 5000.0f);

    // A kernel between the two records is inside the measured time.
    ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
    // SpinKernel busy-waits for its argument in nanoseconds: 30,000,000 ns is 30 ms, hence the 29
    // ms floor below.
    LaunchKernel(SpinKernel, dim3(1), dim3(1), u64{30000000});
    ASSERT_EQ(cudaEventRecord(stop), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 29.0f);
    EXPECT_LT(ms, 5000.0f);

    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
}

TEST_F(Events, RefuseUnrecordedDestroyedAndForeignHandles) {
    cudaEvent_t a = nullptr, b = nullptr;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
    float ms = 0;
    ASSERT_EQ(cudaEventRecord(a, 0), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, a, b), cudaErrorInvalidResourceHandle) << "b never recorded";
    EXPECT_EQ(cudaEventSynchronize(b), cudaSuccess) << "an unrecorded event is complete";
    // The address of a host float is passed as a stream handle; any handle other than 0 is
    // refused.
    EXPECT_EQ(cudaEventRecord(b, reinterpret_cast<cudaStream_t>(&ms)), cudaErrorInvalidResourceHandle)
        << "only stream 0 exists";
    EXPECT_EQ(cudaEventElapsedTime(nullptr, a, a), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventDestroy(b), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(b), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(b, 0), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(a), cudaSuccess);
    // The successful destroy of a leaves the pending error alone, so this reads the refusal of the
    // record on the destroyed b.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

}  // namespace
